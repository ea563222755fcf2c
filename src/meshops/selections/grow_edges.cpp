// Ring growth of edge selections. Small frontiers walk their endpoints'
// edge lists; a frontier of 1/32 of the edges or more switches to flat
// sweeps over a point mask and an edge mask, which the pool can share out.
#include <cstring>

#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kEdgeGrain = 16384;
constexpr uint64_t kPointGrain = 8192;

// Several threads may store 1 into one byte; relaxed atomics make that a
// well-defined race with one outcome.
inline void Mark(uint8_t* b) { __atomic_store_n(b, uint8_t{1}, __ATOMIC_RELAXED); }

struct EdgeGrowth {
  const EdgeTopology* t;
  uint64_t edges;   // E
  uint64_t points;  // P
  uint8_t* selected;
  uint8_t* reached = nullptr;  // E bytes, dense path only
  uint8_t* touched = nullptr;  // P bytes, dense path only
  HeapScope* scope;
};

// One list-driven ring; false when the frontier cannot grow.
bool Sparse_ring(EdgeGrowth& s, const IntArray& frontier, IntArray* next) {
  const uint32_t* pts = Topo(s.t->edges);
  const uint32_t* poff = Topo(s.t->point_edge_offsets);
  const uint32_t* pedges = Topo(s.t->point_edges);
  for (uint64_t i = 0; i < frontier.count; ++i) {
    const uint32_t e = static_cast<uint32_t>(frontier.data[i]);
    for (int side = 0; side < 2; ++side) {
      const uint32_t p = pts[2 * e + side];
      if (p >= s.points) continue;
      for (uint32_t k = poff[p]; k < poff[p + 1]; ++k) {
        const uint32_t f = pedges[k];
        if (f >= s.edges || s.selected[f]) continue;
        s.selected[f] = 1;
        if (!IntArray_push(next, static_cast<int32_t>(f))) return false;
      }
    }
  }
  return true;
}

// One ring as sweeps: endpoints of the frontier -> touched points -> their
// unselected edges reached -> reached edges selected. The new frontier is
// the reached mask, ascending.
bool Dense_ring(EdgeGrowth& s, const IntArray& frontier, IntArray* next) {
  if (!s.reached) {
    s.reached = s.scope->calloc_array<uint8_t>(s.edges);
    s.touched = s.scope->calloc_array<uint8_t>(s.points ? s.points : 1);
    if (!s.reached || !s.touched) return false;
  }
  const uint32_t* pts = Topo(s.t->edges);
  const uint32_t* poff = Topo(s.t->point_edge_offsets);
  const uint32_t* pedges = Topo(s.t->point_edges);
  const uint32_t* seeds = reinterpret_cast<const uint32_t*>(frontier.data);
  const uint64_t points = s.points;
  uint8_t* touched = s.touched;
  uint8_t* reached = s.reached;
  const uint8_t* selected = s.selected;
  Parallel_for(0, frontier.count, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t a = pts[2 * seeds[i]], b = pts[2 * seeds[i] + 1];
      if (a < points) Mark(touched + a);
      if (b < points) Mark(touched + b);
    }
  });
  const uint64_t edges = s.edges;
  Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      if (!touched[p]) continue;
      touched[p] = 0;
      for (uint32_t k = poff[p]; k < poff[p + 1]; ++k) {
        const uint32_t e = pedges[k];
        if (e < edges && !selected[e]) Mark(reached + e);
      }
    }
  });
  *next = MeshOps_mask_indices(reached, edges);
  uint8_t* sel = s.selected;
  Parallel_for(0, edges, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Eight bytes a step: the two masks are both bytes, so the compiler
    // cannot rule out that they overlap and would go byte by byte.
    uint64_t e = lo;
    for (; e + 8 <= hi; e += 8) {
      uint64_t a, b;
      std::memcpy(&a, sel + e, 8);
      std::memcpy(&b, reached + e, 8);
      if (!b) continue;
      a |= b;
      std::memcpy(sel + e, &a, 8);
      std::memset(reached + e, 0, 8);
    }
    for (; e < hi; ++e) {
      sel[e] |= reached[e];
      reached[e] = 0;
    }
  });
  return true;
}

}  // namespace

IntArray MeshOps_expand_edge_rings(const EdgeTopology* t, const IntArray* list, int32_t rings) {
  if (!t || t->edge_count == 0 || !t->edges.data || !t->point_edge_offsets.data) return IntArray{};
  HeapScope scope;
  EdgeGrowth s{t, t->edge_count, t->point_count, nullptr, nullptr, nullptr, &scope};
  s.selected = scope.calloc_array<uint8_t>(s.edges);
  if (!s.selected) return IntArray{};
  IntArray frontier{}, next{};
  bool ok = true;
  const IdList ids = Select_ids(list);
  for (uint64_t i = 0; i < ids.count && ok; ++i) {
    const uint32_t e = ids.ids[i];
    if (e >= s.edges || s.selected[e]) continue;
    s.selected[e] = 1;
    ok = IntArray_push(&frontier, static_cast<int32_t>(e)) != 0;
  }
  for (int32_t r = 0; ok && r < rings && frontier.count > 0; ++r) {
    PodArray_free(AsPod(&next));
    ok = 32 * frontier.count < s.edges ? Sparse_ring(s, frontier, &next) : Dense_ring(s, frontier, &next);
    const IntArray swap = frontier;
    frontier = next;
    next = swap;
  }
  PodArray_free(AsPod(&frontier));
  PodArray_free(AsPod(&next));
  return ok ? MeshOps_mask_indices(s.selected, s.edges) : IntArray{};
}

IntArray MeshOps_expand_edges(Geometry* g, const IntArray* list, int32_t rings) {
  if (!g) return IntArray{};
  return MeshOps_expand_edge_rings(Geometry_edge_topology(g), list, rings);
}

}  // namespace brim

// Ring growth of edge selections. Small frontiers walk their endpoints'
// edge lists; a frontier of 1/32 of the edges or more switches to flat
// sweeps over edge and point masks, which the pool shares out.
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kEdgeGrain = 16384;
constexpr uint64_t kPointChunk = 8192;  // a multiple of 64: whole words of touched bits

inline uint64_t Touched(const uint64_t* bits, uint32_t p) { return (bits[p >> 6] >> (p & 63)) & 1; }

// Zeroes n bytes on the pool.
void Clear(uint8_t* bytes, uint64_t n) {
  Parallel_for(0, n, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { std::memset(bytes + lo, 0, hi - lo); });
}

struct EdgeGrowth {
  const EdgeTopology* t;
  uint64_t edges;   // E
  uint64_t points;  // P
  HeapScope* scope;
  uint8_t* selected = nullptr;  // non-zero: selected
  uint8_t* reached = nullptr;   // E bytes, swept rings only
  uint64_t* touched = nullptr;  // a bit per point, swept rings only
  uint64_t touched_words = 0;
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

// One ring as sweeps, each writing only memory of its own range, given the
// frontier as an edge mask:
//   per point, whether one of its edges is in the frontier (bits, so the
//   scattered reads of the next sweep stay in cache);
//   per edge, reached when unselected with a touched endpoint;
//   the reached edges, ascending, as the new frontier; and into the
//   selection. `reached` then holds the new frontier's mask.
// Marking points from the frontier's edges instead would have many threads
// storing into the same cache lines.
bool Dense_ring(EdgeGrowth& s, const uint8_t* frontier, IntArray* next) {
  const uint32_t* pts = Topo(s.t->edges);
  const uint32_t* poff = Topo(s.t->point_edge_offsets);
  const uint32_t* pedges = Topo(s.t->point_edges);
  const uint64_t points = s.points, edges = s.edges;
  uint64_t* touched = s.touched;
  uint8_t* reached = s.reached;
  uint8_t* selected = s.selected;
  // Chunks of whole words, so every word has one writer.
  Parallel_for_chunks(0, points, kPointChunk, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t w = lo; w < hi; w += 64) {
      uint64_t word = 0;
      const uint64_t end = hi - w < 64 ? hi : w + 64;
      for (uint64_t p = w; p < end; ++p) {
        uint8_t hit = 0;
        for (uint32_t k = poff[p]; k < poff[p + 1]; ++k) hit |= pedges[k] < edges ? frontier[pedges[k]] : 0;
        word |= static_cast<uint64_t>(hit != 0) << (p - w);
      }
      touched[w >> 6] = word;
    }
  });
  Parallel_for(0, edges, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t a = pts[2 * e], b = pts[2 * e + 1];
      const uint64_t hit = (a < points ? Touched(touched, a) : 0) | (b < points ? Touched(touched, b) : 0);
      reached[e] = static_cast<uint8_t>(hit & (selected[e] == 0));
    }
  });
  *next = MeshOps_mask_indices(reached, edges);
  Parallel_for(0, edges, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Eight bytes a step: the two masks are both bytes, so the compiler
    // cannot rule out that they overlap and would go byte by byte.
    uint64_t e = lo;
    for (; e + 8 <= hi; e += 8) {
      uint64_t a, b;
      std::memcpy(&a, selected + e, 8);
      std::memcpy(&b, reached + e, 8);
      a |= b;
      std::memcpy(selected + e, &a, 8);
    }
    for (; e < hi; ++e) selected[e] |= reached[e];
  });
  return true;
}

}  // namespace

IntArray MeshOps_expand_edge_rings(const EdgeTopology* t, const IntArray* list, int32_t rings) {
  if (!t || t->edge_count == 0 || !t->edges.data || !t->point_edge_offsets.data) return IntArray{};
  HeapScope scope;
  EdgeGrowth s{t, t->edge_count, t->point_count, &scope};
  s.selected = scope.alloc_array<uint8_t>(s.edges);
  if (!s.selected) return IntArray{};
  Clear(s.selected, s.edges);

  // Seeds: marked on the pool (same-value byte stores), then counted. The
  // frontier's order only steers list-driven rings; a frontier swept from
  // the start needs no list at all, since it is exactly the selection.
  const IdList ids = Select_ids(list);
  uint8_t* selected = s.selected;
  const uint64_t edges = s.edges;
  Parallel_for_from(kEdgeGrain, 0, ids.count, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (ids.ids[i] < edges) __atomic_store_n(selected + ids.ids[i], uint8_t{1}, __ATOMIC_RELAXED);
    }
  });
  uint64_t f = Select_count(selected, edges);
  if (rings <= 0 || f == 0) return MeshOps_mask_indices(selected, edges);

  IntArray frontier{}, next{};
  bool ok = true;
  const uint8_t* frontier_mask = nullptr;  // the frontier as a mask, when it is one
  if (32 * f < edges) {
    // In list order, once each: 2 marks "listed" and still reads selected.
    ok = PodArray_reserve(AsPod(&frontier), f) != 0;
    for (uint64_t i = 0; i < ids.count && ok; ++i) {
      const uint32_t e = ids.ids[i];
      if (e >= edges || selected[e] != 1) continue;
      selected[e] = 2;
      frontier.data[frontier.count++] = static_cast<int32_t>(e);
    }
  } else {
    frontier_mask = selected;
  }
  for (int32_t r = 0; ok && r < rings && f > 0; ++r) {
    PodArray_free(AsPod(&next));
    if (32 * f < edges) {
      ok = Sparse_ring(s, frontier, &next);
      frontier_mask = nullptr;
    } else {
      if (!s.reached) {
        s.touched_words = (s.points + 63) / 64;
        s.reached = scope.alloc_array<uint8_t>(edges);
        s.touched = scope.alloc_array<uint64_t>(s.touched_words ? s.touched_words : 1);
        if (!s.reached || !s.touched) {
          ok = false;
          break;
        }
      }
      if (!frontier_mask) {
        // A list-driven ring came before: its frontier into a mask.
        Clear(s.reached, edges);
        for (uint64_t i = 0; i < frontier.count; ++i) s.reached[frontier.data[i]] = 1;
      }
      // The frontier mask is read only by the ring's first sweep, before
      // `reached` or the selection change, so either may serve.
      ok = Dense_ring(s, frontier_mask ? frontier_mask : s.reached, &next);
      frontier_mask = s.reached;
    }
    const IntArray swap = frontier;
    frontier = next;
    next = swap;
    f = frontier.count;
  }
  PodArray_free(AsPod(&frontier));
  PodArray_free(AsPod(&next));
  return ok ? MeshOps_mask_indices(selected, edges) : IntArray{};
}

IntArray MeshOps_expand_edges(Geometry* g, const IntArray* list, int32_t rings) {
  if (!g) return IntArray{};
  return MeshOps_expand_edge_rings(Geometry_edge_topology(g), list, rings);
}

}  // namespace brim

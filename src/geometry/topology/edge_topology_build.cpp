// Edge topology builds: the shared driver, the per-point lists and the flat
// edge lookup.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Work items per task of the per-face, per-edge and per-point loops.
constexpr uint64_t kFacesPerTask = 32768;
constexpr uint64_t kEdgesPerTask = 65536;
constexpr uint64_t kPointsPerTask = 65536;

int Fail(EdgeTopology* t) {
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return 0;
}

struct FaceSizes {
  uint64_t sum;
  bool triangles;
  bool short_faces;
};

// face_corner_offsets from the face sizes; corner_edges sized to their sum.
// Corners of faces under 2 corners get no edge. Sets *all_triangles.
int Fill_face_corners(const TopologySource& m, EdgeTopology* t, bool* all_triangles) {
  if (!PodArray_resize(AsPod(&t->face_corner_offsets), m.face_count + 1)) return 0;
  uint32_t* fco = U32(t->face_corner_offsets);
  // Each face's size goes to its own slot first; a scan then makes offsets.
  const FaceSizes all = Parallel_reduce_ordered(
      0, m.face_count, kFacesPerTask, FaceSizes{0, true, false},
      [&](uint64_t lo, uint64_t hi) {
        FaceSizes r{0, true, false};
        for (uint64_t f = lo; f < hi; ++f) {
          const uint32_t n = TopologySource_face_size(m, f);
          fco[f] = n;
          r.sum += n;
          r.triangles &= n == 3;
          r.short_faces |= n < 2;
        }
        return r;
      },
      [](const FaceSizes& a, const FaceSizes& b) {
        return FaceSizes{a.sum + b.sum, a.triangles && b.triangles, a.short_faces || b.short_faces};
      });
  // Overlapping offsets can name a corner more than once; the sum must
  // still fit the 32-bit corner numbering.
  if (all.sum > UINT32_MAX) return 0;
  fco[m.face_count] = Parallel_exclusive_scan(fco, m.face_count, kFacesPerTask);
  *all_triangles = all.triangles;
  if (!PodArray_resize(AsPod(&t->corner_edges), all.sum)) return 0;
  if (all.short_faces) {
    uint32_t* ce = U32(t->corner_edges);
    for (uint64_t f = 0; f < m.face_count; ++f) {
      if (fco[f + 1] - fco[f] < 2) {
        for (uint32_t c = fco[f]; c < fco[f + 1]; ++c) ce[c] = kNoEdge;
      }
    }
  }
  return 1;
}

// Adds one to a counter and returns its old value. Loops on the pool share
// the counters, so there the add is atomic; run inline it need not be.
template <bool kShared>
inline uint32_t Bump(uint32_t* counter) {
  if constexpr (kShared) {
    return std::atomic_ref<uint32_t>(*counter).fetch_add(1, std::memory_order_relaxed);
  } else {
    return (*counter)++;
  }
}

// For each face, each corner on a point below the point count: the face
// goes to that point's list at its cursor, or, without a list, the point's
// count grows.
template <bool kShared, bool kTriangles>
void Walk_point_faces(const TopologySource& m, const uint32_t* fco, uint32_t* counts, uint32_t* list) {
  Parallel_for(0, m.face_count, kFacesPerTask, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t n = kTriangles ? 3 : fco[f + 1] - fco[f];
      const uint32_t* p = m.corner_points + m.face_offsets[f];
      for (uint32_t k = 0; k < n; ++k) {
        if (p[k] >= m.point_count) continue;
        const uint32_t at = Bump<kShared>(counts + p[k]);
        if (list) list[at] = static_cast<uint32_t>(f);
      }
    }
  });
}

// The same for the two ends of every edge.
template <bool kShared>
void Walk_point_edges(const uint32_t* pairs, uint64_t edges, uint64_t points, uint32_t* counts, uint32_t* list) {
  Parallel_for(0, edges, kEdgesPerTask, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      for (int end = 0; end < 2; ++end) {
        const uint32_t p = pairs[2 * e + end];
        if (p >= points) continue;
        const uint32_t at = Bump<kShared>(counts + p);
        if (list) list[at] = static_cast<uint32_t>(e);
      }
    }
  });
}

template <bool kShared>
void Walk_point_faces(const TopologySource& m, const uint32_t* fco, bool triangles, uint32_t* counts, uint32_t* list) {
  if (triangles) {
    Walk_point_faces<kShared, true>(m, fco, counts, list);
  } else {
    Walk_point_faces<kShared, false>(m, fco, counts, list);
  }
}

// Per-point counts (already in offsets[0, points)) become offsets with the
// total at the end; the list is sized to it and `cursors` gets a copy of
// the offsets. 0 when the total passes the 32-bit numbering or memory ran out.
int Offsets_from_counts(IntArray* offsets, uint64_t points, uint64_t total_bound, uint32_t* cursors, IntArray* list) {
  uint32_t* off = U32(*offsets);
  if (total_bound > UINT32_MAX) {
    const uint64_t total = Parallel_reduce_ordered(
        0, points, kPointsPerTask, uint64_t{0},
        [&](uint64_t lo, uint64_t hi) {
          uint64_t sum = 0;
          for (uint64_t p = lo; p < hi; ++p) sum += off[p];
          return sum;
        },
        [](uint64_t a, uint64_t b) { return a + b; });
    if (total > UINT32_MAX) return 0;
  }
  off[points] = Parallel_exclusive_scan(off, points, kPointsPerTask);
  if (!PodArray_resize(AsPod(list), off[points])) return 0;
  Parallel_memcpy(cursors, off, points * sizeof(uint32_t));
  return 1;
}

// Sorts n <= 8 entries with a fixed network of min/max steps: no branches
// to mispredict on the short, shuffled lists of edges around a point.
inline void Sort_up_to_8(uint32_t* list, uint32_t n) {
  uint32_t v[8];
  for (uint32_t i = 0; i < 8; ++i) v[i] = i < n ? list[i] : UINT32_MAX;
  auto step = [&](int a, int b) {
    const uint32_t lo = std::min(v[a], v[b]);
    const uint32_t hi = std::max(v[a], v[b]);
    v[a] = lo;
    v[b] = hi;
  };
  // Batcher's odd-even merge sort of 8.
  step(0, 1), step(2, 3), step(4, 5), step(6, 7);
  step(0, 2), step(1, 3), step(4, 6), step(5, 7);
  step(1, 2), step(5, 6);
  step(0, 4), step(1, 5), step(2, 6), step(3, 7);
  step(2, 4), step(3, 5);
  step(1, 2), step(3, 4), step(5, 6);
  for (uint32_t i = 0; i < n; ++i) list[i] = v[i];
}

// Lists filled through shared cursors hold the right entries in an order
// that depends on the workers; putting each back in increasing order gives
// the face (or edge) order of the serial walk.
void Sort_lists(const IntArray& offsets, uint64_t points, IntArray* list) {
  const uint32_t* off = U32(offsets);
  uint32_t* entries = U32(*list);
  Parallel_for(0, points, kPointsPerTask, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      uint32_t* first = entries + off[p];
      uint32_t* last = entries + off[p + 1];
      if (last - first <= 8) {
        Sort_up_to_8(first, static_cast<uint32_t>(last - first));
      } else if (!std::is_sorted(first, last)) {
        std::sort(first, last);
      }
    }
  });
}

// One walk over the faces for both per-point lists, for corner edges that
// carry the first-corner mark: every corner adds its face to its point, and
// each edge's first corner adds the edge to its two ends (twice to one point
// when both ends are that point). Without lists it only counts; filling, it
// also clears the marks.
template <bool kShared, bool kTriangles, bool kFill>
void Walk_points(const TopologySource& m, const uint32_t* fco, uint32_t* corner_edges, uint32_t* face_counts,
                 uint32_t* edge_counts, uint32_t* face_list, uint32_t* edge_list) {
  Parallel_for(0, m.face_count, kFacesPerTask, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t n = kTriangles ? 3 : fco[f + 1] - fco[f];
      const uint32_t* p = m.corner_points + m.face_offsets[f];
      for (uint32_t k = 0; k < n; ++k) {
        if (p[k] >= m.point_count) continue;
        const uint32_t at = Bump<kShared>(face_counts + p[k]);
        if (kFill) face_list[at] = static_cast<uint32_t>(f);
      }
      if (n < 2) continue;
      uint32_t* ce = corner_edges + fco[f];
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t word = ce[k];
        if (!(word & kFirstCorner)) continue;
        const uint32_t e = word & ~kFirstCorner;
        if (kFill) ce[k] = e;
        for (const uint32_t q : {p[k], p[k + 1 == n ? 0 : k + 1]}) {
          if (q >= m.point_count) continue;
          const uint32_t at = Bump<kShared>(edge_counts + q);
          if (kFill) edge_list[at] = e;
        }
      }
    }
  });
}

template <bool kShared, bool kFill>
void Walk_points(const TopologySource& m, const uint32_t* fco, bool triangles, uint32_t* corner_edges,
                 uint32_t* face_counts, uint32_t* edge_counts, uint32_t* face_list, uint32_t* edge_list) {
  if (triangles) {
    Walk_points<kShared, true, kFill>(m, fco, corner_edges, face_counts, edge_counts, face_list, edge_list);
  } else {
    Walk_points<kShared, false, kFill>(m, fco, corner_edges, face_counts, edge_counts, face_list, edge_list);
  }
}

// How the edge pass left the record for the per-point lists.
struct EdgePass {
  bool has_faces;
  bool all_triangles;
  bool bucketed_lookup;  // the lookup is built already
  bool marked;           // corner_edges carry first-corner marks
  bool edges_in_corner_order;  // edges are numbered by first appearance
};

template <bool kShared>
int Build_point_lists(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, const EdgePass& pass) {
  const uint64_t points = m.point_count;
  if (!Heap_reserve_doubling(&s->point_cursors, &s->point_cursors_capacity, 2 * points) ||
      !PodArray_resize(AsPod(&t->point_face_offsets), points + 1) ||
      !PodArray_resize(AsPod(&t->point_edge_offsets), points + 1)) {
    return 0;
  }
  uint32_t* face_cursors = s->point_cursors;
  uint32_t* edge_cursors = s->point_cursors + points;
  const uint32_t* fco = U32(t->face_corner_offsets);
  uint32_t* ce = U32(t->corner_edges);
  const uint32_t* pairs = U32(t->edges);
  const uint64_t edges = t->edge_count;
  uint32_t* pf = U32(t->point_face_offsets);
  uint32_t* pe = U32(t->point_edge_offsets);
  Parallel_for(0, points, kPointsPerTask, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::memset(pf + lo, 0, (hi - lo) * sizeof(uint32_t));
    std::memset(pe + lo, 0, (hi - lo) * sizeof(uint32_t));
  });

  if (pass.marked) {
    Walk_points<kShared, false>(m, fco, pass.all_triangles, ce, pf, pe, nullptr, nullptr);
  } else {
    Walk_point_faces<kShared>(m, fco, pass.all_triangles, pf, nullptr);
    Walk_point_edges<kShared>(pairs, edges, points, pe, nullptr);
  }
  if (!Offsets_from_counts(&t->point_face_offsets, points, fco[m.face_count], face_cursors, &t->point_faces) ||
      !Offsets_from_counts(&t->point_edge_offsets, points, 2 * edges, edge_cursors, &t->point_edges)) {
    return 0;
  }
  if (pass.marked) {
    Walk_points<kShared, true>(m, fco, pass.all_triangles, ce, face_cursors, edge_cursors, U32(t->point_faces),
                               U32(t->point_edges));
  } else {
    Walk_point_faces<kShared>(m, fco, pass.all_triangles, face_cursors, U32(t->point_faces));
    Walk_point_edges<kShared>(pairs, edges, points, edge_cursors, U32(t->point_edges));
  }
  // A walk in corner order meets edges in increasing order only when they
  // were numbered by first appearance.
  if (kShared) Sort_lists(t->point_face_offsets, points, &t->point_faces);
  if (kShared || (pass.marked && !pass.edges_in_corner_order)) {
    Sort_lists(t->point_edge_offsets, points, &t->point_edges);
  }
  return 1;
}

// point_face_* and point_edge_*; points past the point count get no list.
int Build_point_lists(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, const EdgePass& pass) {
  const bool shared = !Parallel_is_serial() && Parallel_thread_count() > 1;
  return shared ? Build_point_lists<true>(m, t, s, pass) : Build_point_lists<false>(m, t, s, pass);
}

// Open addressing at most half full: a power-of-two slot count of at
// least twice the edges, keys split into two u32 tables.
int Build_flat_lookup(EdgeTopology* t) {
  const uint64_t edges = t->edge_count;
  uint64_t size = 1;
  while (size < 2 * edges) size <<= 1;
  if (size - 1 > UINT32_MAX) return 0;
  if (!PodArray_resize(AsPod(&t->lookup_keys_a), size) || !PodArray_resize(AsPod(&t->lookup_keys_b), size) ||
      !PodArray_resize(AsPod(&t->lookup_values), size)) {
    return 0;
  }
  uint32_t* ka = U32(t->lookup_keys_a);
  uint32_t* kb = U32(t->lookup_keys_b);
  uint32_t* values = U32(t->lookup_values);
  std::memset(values, 0, size * sizeof(uint32_t));
  // Empty slots hold no key, but copies and hashes of the record read them.
  std::memset(ka, 0, size * sizeof(uint32_t));
  std::memset(kb, 0, size * sizeof(uint32_t));
  const uint64_t mask = size - 1;
  const uint32_t* pairs = U32(t->edges);
  for (uint64_t e = 0; e < edges; ++e) {
    const uint32_t a = pairs[2 * e];
    const uint32_t b = pairs[2 * e + 1];
    uint64_t slot = EdgeTopology_fmix64(EdgeTopology_key(a, b)) & mask;
    while (values[slot] != 0) slot = (slot + 1) & mask;
    ka[slot] = a;
    kb[slot] = b;
    values[slot] = static_cast<uint32_t>(e + 1);
  }
  t->lookup_mask = static_cast<uint32_t>(mask);
  return 1;
}

// Counts, face corners and edges: parallel path when it applies, else the
// serial one. With mark_first, each edge's first corner is marked in
// corner_edges where the numbering leaves room for it (see *pass). 1 done
// (also for a mesh without faces or corners), 0 failure.
int Build_edges(const TopologySource& m, EdgeTopology* t, int with_edge_faces, int with_lookup, bool mark_first,
                EdgePass* pass) {
  t->point_count = static_cast<uint32_t>(m.point_count);
  t->face_count = static_cast<uint32_t>(m.face_count);
  t->corner_count = static_cast<uint32_t>(m.corner_count);
  *pass = EdgePass{m.face_count != 0 && m.corner_count != 0, false, false, false, true};
  if (!pass->has_faces) return 1;
  if (!Fill_face_corners(m, t, &pass->all_triangles)) return 0;
  const uint64_t corners = U32(t->face_corner_offsets)[m.face_count];
  pass->marked = mark_first && corners <= kMaxMarkedCorners;
  TopologyScratch* s = TopologyScratch_get();
  const int parallel =
      EdgeTopology_build_buckets(m, t, s, pass->all_triangles, with_edge_faces, with_lookup, pass->marked);
  if (parallel < 0) return 0;
  if (parallel > 0) {
    pass->bucketed_lookup = with_lookup && t->lookup_mask == kEdgeLookupBucketed;
    pass->edges_in_corner_order = false;
    return 1;
  }
  return EdgeTopology_build_serial(m, t, s, pass->all_triangles, pass->marked);
}

}  // namespace

TopologySource TopologySource_of(const Geometry* g) {
  TopologySource m;
  m.face_offsets = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  m.corner_points = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  m.face_count = Geometry_face_count(g);
  m.corner_count = g->corner_points.data ? g->corner_points.count : 0;
  m.point_count = Geometry_point_count(g);
  return m;
}

int EdgeTopology_build(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  PodArray_free(AsPod(&t->point_neighbor_offsets));
  PodArray_free(AsPod(&t->point_neighbors));
  const TopologySource m = TopologySource_of(g);
  EdgePass pass;
  if (!Build_edges(m, t, 1, 1, true, &pass)) return Fail(t);
  if (!pass.has_faces) return 1;
  if (!Build_point_lists(m, t, TopologyScratch_get(), pass)) return Fail(t);
  if (!pass.bucketed_lookup && !Build_flat_lookup(t)) return Fail(t);
  return 1;
}

int EdgeTopology_build_with(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup) {
  if (!g || !t) return 0;
  EdgePass pass;
  if (!Build_edges(TopologySource_of(g), t, with_edge_faces, with_lookup, false, &pass)) return Fail(t);
  return 1;
}

int EdgeTopology_rebuild(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return EdgeTopology_build_with(g, t, 1, 0);
}

}  // namespace brim

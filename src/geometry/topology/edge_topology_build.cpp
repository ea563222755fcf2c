// Edge topology builds: the shared driver, the per-point lists and the flat
// edge lookup.
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

int Fail(EdgeTopology* t) {
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return 0;
}

// face_corner_offsets from the face sizes; corner_edges sized to their sum.
// Corners of faces under 2 corners get no edge. Sets *all_triangles.
int Fill_face_corners(const TopologySource& m, EdgeTopology* t, bool* all_triangles) {
  if (!PodArray_resize(AsPod(&t->face_corner_offsets), m.face_count + 1)) return 0;
  uint32_t* fco = U32(t->face_corner_offsets);
  uint64_t sum = 0;
  bool triangles = true;
  bool short_faces = false;
  fco[0] = 0;
  for (uint64_t f = 0; f < m.face_count; ++f) {
    const uint32_t n = TopologySource_face_size(m, f);
    triangles &= n == 3;
    short_faces |= n < 2;
    sum += n;
    // Overlapping offsets can name a corner more than once; the sum must
    // still fit the 32-bit corner numbering.
    if (sum > UINT32_MAX) return 0;
    fco[f + 1] = static_cast<uint32_t>(sum);
  }
  *all_triangles = triangles;
  if (!PodArray_resize(AsPod(&t->corner_edges), sum)) return 0;
  if (short_faces) {
    uint32_t* ce = U32(t->corner_edges);
    for (uint64_t f = 0; f < m.face_count; ++f) {
      if (fco[f + 1] - fco[f] < 2) {
        for (uint32_t c = fco[f]; c < fco[f + 1]; ++c) ce[c] = kNoEdge;
      }
    }
  }
  return 1;
}

// Offsets from per-point counts; the counts become each point's cursor.
int Offsets_from_counts(uint32_t* counts, uint64_t points, IntArray* offsets, IntArray* list) {
  if (!PodArray_resize(AsPod(offsets), points + 1)) return 0;
  uint32_t* off = U32(*offsets);
  uint64_t total = 0;
  for (uint64_t p = 0; p < points; ++p) {
    off[p] = static_cast<uint32_t>(total);
    const uint32_t c = counts[p];
    counts[p] = static_cast<uint32_t>(total);
    total += c;
    if (total > UINT32_MAX) return 0;
  }
  off[points] = static_cast<uint32_t>(total);
  return PodArray_resize(AsPod(list), total);
}

template <bool kTriangles>
void Walk_point_faces(const TopologySource& m, const uint32_t* fco, uint32_t* counts, uint32_t* list) {
  for (uint64_t f = 0; f < m.face_count; ++f) {
    const uint32_t n = kTriangles ? 3 : fco[f + 1] - fco[f];
    const uint32_t* p = m.corner_points + m.face_offsets[f];
    for (uint32_t k = 0; k < n; ++k) {
      if (p[k] >= m.point_count) continue;
      if (list) {
        list[counts[p[k]]++] = static_cast<uint32_t>(f);
      } else {
        counts[p[k]]++;
      }
    }
  }
}

// point_face_* and point_edge_*; points past the point count get no list.
int Build_point_lists(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, bool all_triangles) {
  const uint64_t points = m.point_count;
  if (!Heap_reserve_doubling(&s->point_face_counts, &s->point_face_counts_capacity, points) ||
      !Heap_reserve_doubling(&s->point_edge_counts, &s->point_edge_counts_capacity, points)) {
    return 0;
  }
  uint32_t* pf = s->point_face_counts;
  uint32_t* pe = s->point_edge_counts;
  if (points) {
    std::memset(pf, 0, points * sizeof(uint32_t));
    std::memset(pe, 0, points * sizeof(uint32_t));
  }
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint32_t* pairs = U32(t->edges);
  const uint64_t ends = 2 * uint64_t{t->edge_count};

  if (all_triangles) {
    Walk_point_faces<true>(m, fco, pf, nullptr);
  } else {
    Walk_point_faces<false>(m, fco, pf, nullptr);
  }
  for (uint64_t i = 0; i < ends; ++i) {
    if (pairs[i] < points) pe[pairs[i]]++;
  }

  if (!Offsets_from_counts(pf, points, &t->point_face_offsets, &t->point_faces) ||
      !Offsets_from_counts(pe, points, &t->point_edge_offsets, &t->point_edges)) {
    return 0;
  }
  if (all_triangles) {
    Walk_point_faces<true>(m, fco, pf, U32(t->point_faces));
  } else {
    Walk_point_faces<false>(m, fco, pf, U32(t->point_faces));
  }
  uint32_t* point_edges = U32(t->point_edges);
  for (uint64_t i = 0; i < ends; ++i) {
    if (pairs[i] < points) point_edges[pe[pairs[i]]++] = static_cast<uint32_t>(i / 2);
  }
  return 1;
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
// serial one. 1 done (also for a mesh without faces or corners), 0 failure.
int Build_edges(const Geometry* g, const TopologySource& m, EdgeTopology* t, int with_edge_faces, int with_lookup,
                bool* bucketed, bool* all_triangles, bool* has_faces) {
  t->point_count = static_cast<uint32_t>(m.point_count);
  t->face_count = static_cast<uint32_t>(m.face_count);
  t->corner_count = static_cast<uint32_t>(m.corner_count);
  *bucketed = false;
  *has_faces = m.face_count != 0 && m.corner_count != 0;
  if (!*has_faces) return 1;
  if (!Fill_face_corners(m, t, all_triangles)) return 0;
  const int parallel = EdgeTopology_build_parallel(g, t, with_edge_faces, with_lookup);
  if (parallel < 0) return 0;
  if (parallel > 0) {
    *bucketed = with_lookup && t->lookup_mask == kEdgeLookupBucketed;
    return 1;
  }
  return EdgeTopology_build_serial(m, t, TopologyScratch_get(), *all_triangles);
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
  bool bucketed = false;
  bool triangles = false;
  bool has_faces = false;
  if (!Build_edges(g, m, t, 1, 1, &bucketed, &triangles, &has_faces)) return Fail(t);
  if (!has_faces) return 1;
  if (!Build_point_lists(m, t, TopologyScratch_get(), triangles)) return Fail(t);
  if (!bucketed && !Build_flat_lookup(t)) return Fail(t);
  return 1;
}

int EdgeTopology_build_with(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup) {
  if (!g || !t) return 0;
  const TopologySource m = TopologySource_of(g);
  bool bucketed = false;
  bool triangles = false;
  bool has_faces = false;
  if (!Build_edges(g, m, t, with_edge_faces, with_lookup, &bucketed, &triangles, &has_faces)) return Fail(t);
  return 1;
}

int EdgeTopology_rebuild(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return EdgeTopology_build_with(g, t, 1, 0);
}

}  // namespace brim

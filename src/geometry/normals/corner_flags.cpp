// What the corner flags say: the cached smooth / mixed / flat summary, and
// hard flags per edge over an edge topology.
#include "geometry/normals/normals.h"
#include "runtime/heap/heap.h"

namespace brim {

int MeshOps_edge_hard_flags_build(const Geometry* g, const EdgeTopology* t, EdgeHardFlags* out) {
  if (!out) return 0;
  *out = EdgeHardFlags{};
  if (!g || !t) return 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  const uint64_t edges = t->edge_count;
  const uint64_t points = VectorArray_length(&g->positions);
  if (t->face_count != faces || t->point_count != points || !t->edges.data || t->edges.count < 2 * edges ||
      !t->edge_face_offsets.data || t->edge_face_offsets.count < edges + 1 || !t->edge_faces.data ||
      !t->point_face_offsets.data || t->point_face_offsets.count < points + 1 || !t->point_faces.data ||
      !t->face_corner_offsets.data || t->face_corner_offsets.count < faces + 1 || !t->corner_edges.data ||
      !g->corner_flags.data || g->corner_flags.count != corners) {
    return 0;
  }
  const uint32_t* fco = reinterpret_cast<const uint32_t*>(t->face_corner_offsets.data);
  const uint32_t* corner_edges = reinterpret_cast<const uint32_t*>(t->corner_edges.data);
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (fco[f + 1] < fco[f] || fco[f + 1] - fco[f] != n || fco[f + 1] > t->corner_edges.count) return 0;
  }
  uint8_t* bytes = static_cast<uint8_t*>(Heap_calloc(edges ? edges : 1, 1));
  if (!bytes) return 0;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    for (uint32_t i = 0; i < n; ++i) {
      if (g->corner_flags.data[s + i] == 0) continue;
      const uint32_t e = corner_edges[fco[f] + i];
      if (e < edges) bytes[e] = 1;
    }
  }
  *out = EdgeHardFlags{bytes, edges};
  return 1;
}

void MeshOps_edge_hard_flags_free(EdgeHardFlags* flags) {
  if (!flags) return;
  Heap_free(flags->bytes);
  *flags = EdgeHardFlags{};
}

uint32_t Geometry_corner_flags_summary(const Geometry* g) {
  if (!g) return 0;
  const uint32_t cached = __atomic_load_n(&g->corner_flag_summary, __ATOMIC_ACQUIRE);
  if (cached != 0) return cached;
  const uint64_t corners = g->corner_points.count;
  uint32_t summary = 1;
  if (corners > 0 && g->corner_flags.data && g->corner_flags.count == corners) {
    uint64_t set = 0;
    for (uint64_t c = 0; c < corners; ++c) set += g->corner_flags.data[c] != 0;
    summary = set == 0 ? 1 : set == corners ? 3 : 2;
  }
  // Concurrent readers store the same value.
  __atomic_store_n(&const_cast<Geometry*>(g)->corner_flag_summary, summary, __ATOMIC_RELEASE);
  return summary;
}

}  // namespace brim

// The open border of a mesh as edge, face and point lists.
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Open edges of a topology, in edge order.
IntArray Open_edges(const EdgeTopology* t) {
  IntArray out{};
  if (!t || !t->edge_face_offsets.data) return out;
  const uint32_t* off = Topo(t->edge_face_offsets);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (off[e + 1] - off[e] == 1 && !Select_push(&out, e)) return IntArray{};
  }
  return out;
}

// Marks, for each open edge, its faces (faces = true) or its endpoints,
// and lists the marks ascending.
IntArray Open_border(Geometry* g, bool faces) {
  const uint64_t n = faces ? Geometry_face_count(g) : Geometry_point_count(g);
  if (n == 0) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t) return IntArray{};
  IntArray open = Open_edges(t);
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(n, 1));
  if (!mask) {
    PodArray_free(AsPod(&open));
    return IntArray{};
  }
  const uint32_t* eoff = Topo(t->edge_face_offsets);
  const uint32_t* efaces = Topo(t->edge_faces);
  const uint32_t* pts = Topo(t->edges);
  for (uint64_t i = 0; i < open.count; ++i) {
    const uint32_t e = static_cast<uint32_t>(open.data[i]);
    if (faces) {
      for (uint32_t k = eoff[e]; k < eoff[e + 1]; ++k) {
        if (efaces[k] < n) mask[efaces[k]] = 1;
      }
    } else {
      if (pts[2 * e] < n) mask[pts[2 * e]] = 1;
      if (pts[2 * e + 1] < n) mask[pts[2 * e + 1]] = 1;
    }
  }
  IntArray out = Select_mask_serial(mask, n);
  Heap_free(mask);
  PodArray_free(AsPod(&open));
  return out;
}

}  // namespace

IntArray MeshOps_boundary_edges(Geometry* g) {
  if (!g) return IntArray{};
  if (const EdgeTopology* cached = MeshOps_current_topology(g)) return Open_edges(cached);
  // A throwaway build: a list query should not leave a topology behind.
  EdgeTopology t;
  EdgeTopology_init(&t);
  IntArray out{};
  if (EdgeTopology_build_with(g, &t, 1, 0)) out = Open_edges(&t);
  EdgeTopology_free(&t);
  return out;
}

IntArray MeshOps_boundary_faces(Geometry* g) { return g ? Open_border(g, true) : IntArray{}; }
IntArray MeshOps_boundary_vertices(Geometry* g) { return g ? Open_border(g, false) : IntArray{}; }

}  // namespace brim

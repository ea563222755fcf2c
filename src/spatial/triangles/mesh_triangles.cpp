// MeshTriangles_build and the view's life cycle.
#include "spatial/triangles/mesh_triangles.h"

#include "geometry/frame/meshops_frame.h"
#include "geometry/triangulate/triangulate.h"

namespace brim {

namespace {

// n - 2 per face of n >= 3 corners: what every method yields, so a shorter
// result can only come from a failed allocation.
uint64_t ExpectedTriangles(const Geometry* g) {
  uint64_t total = 0;
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n >= 3) total += n - 2;
  }
  return total;
}

}  // namespace

void MeshTriangles_init(MeshTriangles* t) {
  if (!t) return;
  t->corners = IntArray{nullptr, 0, 0};
  t->faces = IntArray{nullptr, 0, 0};
}

void MeshTriangles_free(MeshTriangles* t) {
  if (!t) return;
  PodArray_free(AsPod(&t->corners));
  PodArray_free(AsPod(&t->faces));
}

int MeshTriangles_build(const Geometry* g, uint32_t method, MeshTriangles* t) {
  if (!g || !t) return 0;
  IntArray corners = MeshOps_triangle_corner_indices(g, method, nullptr);
  IntArray faces = MeshOps_triangle_face_indices(g, method, nullptr);
  if (corners.count % 3 != 0 || corners.count / 3 != faces.count || faces.count != ExpectedTriangles(g)) {
    PodArray_free(AsPod(&corners));
    PodArray_free(AsPod(&faces));
    return 0;
  }
  MeshTriangles_free(t);
  t->corners = corners;
  t->faces = faces;
  return 1;
}

}  // namespace brim

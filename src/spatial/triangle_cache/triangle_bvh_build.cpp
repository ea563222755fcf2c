// A triangle hierarchy over a mesh for a caller that keeps it itself.
#include "geometry/triangulate/triangulate.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"

namespace brim {

void Geometry_build_triangle_bvh(const Geometry* g, Bvh* tree, const BvhBuildOptions* options, uint32_t method) {
  if (!g || !tree) return;
  IntArray indices = MeshOps_triangle_vertex_indices(g, method, nullptr);
  // The build reads every named point unchecked.
  if (!Triangle_indices_in_range(&indices, Geometry_point_count(g))) {
    PodArray_free(AsPod(&indices));
    Bvh_clear(tree);
    return;
  }
  Bvh_build_triangles_owned(tree, &g->positions, &indices, options);
  IntArray faces = MeshOps_triangle_face_indices(g, method, nullptr);
  Bvh_set_primitive_remap(tree, &faces);
}

}  // namespace brim

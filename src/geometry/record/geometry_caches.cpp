// Dropping the derived data of a Geometry.
#include <cstddef>
#include <cstring>

#include "geometry/record/geometry.h"

namespace brim {

namespace {

constexpr size_t kBlockStart = offsetof(Geometry, face_areas);
constexpr size_t kBlockEnd = offsetof(Geometry, fan_corner_total) + sizeof(uint64_t);

void Free_triangle_arrays(Geometry* g) {
  PodArray_free(AsPod(&g->tri_points));
  PodArray_free(AsPod(&g->tri_corners));
  PodArray_free(AsPod(&g->tri_adjacency));
  PodArray_free(AsPod(&g->tri_records));
}

// The hull, the triangle cache's objects and the k-d tree: whatever owns
// heap objects rather than plain arrays.
void Free_cache_objects(Geometry* g) {
  Geometry_destroy(g->hull);
  g->hull = nullptr;
  if (const GeometryIndexOps* ops = g->index_ops) {
    ops->free_bvh(g->tri_bvh);
    ops->free_kdtree(g->point_kdtree);
  }
  g->tri_bvh = nullptr;
  g->point_kdtree = nullptr;
}

}  // namespace

void Geometry_release_caches(Geometry* g) {
  if (!g) return;
  Free_cache_objects(g);
  PodArray_free(AsPod(&g->face_areas));
  IndexLists_free(&g->shell_faces);
  PodArray_free(AsPod(&g->face_shell));
  PodArray_free(AsPod(&g->shell_values));
  Free_triangle_arrays(g);
  std::memset(reinterpret_cast<char*>(g) + kBlockStart, 0, kBlockEnd - kBlockStart);
}

void Geometry_release_spatial_caches(Geometry* g) {
  if (!g) return;
  Free_cache_objects(g);
  PodArray_free(AsPod(&g->face_areas));
  PodArray_free(AsPod(&g->shell_values));
  Free_triangle_arrays(g);
  g->hull_position_key = 0;
  g->shell_position_key = 0;
  g->tri_face_count = 0;
  g->tri_corner_count = 0;
  g->tri_point_count = 0;
  g->tri_topology_key = 0;
  g->tri_position_key = 0;
  g->tri_valid = 0;
  g->kdtree_valid = 0;
  g->kdtree_point_count = 0;
  g->kdtree_position_key = 0;
}

void Geometry_invalidate(Geometry* g) {
  if (!g) return;
  Geometry_release_caches(g);
  if (g->topology_valid) {
    EdgeTopology* t = &g->topology;
    PodArray_free(AsPod(&t->point_neighbor_offsets));
    PodArray_free(AsPod(&t->point_neighbors));
    t->point_count = 0;
    t->face_count = 0;
    t->corner_count = 0;
    t->edge_count = 0;
    g->topology_valid = 0;
  }
}


}  // namespace brim

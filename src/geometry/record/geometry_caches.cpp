// The derived data of a Geometry: dropping it, the face-kind summary computed
// on first use, and the keys that tell the keyed caches their source changed.
#include <cstddef>
#include <cstring>

#include "geometry/record/geometry.h"
#include "runtime/hash/hash.h"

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

int Geometry_face_kind(Geometry* g) {
  if (!g) return 0;
  const uint32_t cached = Geometry_flag_load(&g->face_kind);
  if (cached != 0) return static_cast<int>(cached);

  uint32_t kind = 1;
  uint64_t fan = 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t n = off[f + 1] > off[f] ? off[f + 1] - off[f] : 0;
    if (n > 2) fan += 3ull * n - 6;
    if (n > 4) {
      kind = 3;
    } else if (kind == 1 && (n == 4 || n < 3)) {
      kind = 2;
    }
  }
  // Readers may race here: all of them store the same values, and the kind
  // is published after the total it vouches for.
  __atomic_store_n(&g->fan_corner_total, fan, __ATOMIC_RELAXED);
  Geometry_flag_publish(&g->face_kind, kind);
  return static_cast<int>(kind);
}

uint64_t Geometry_topology_key(const Geometry* g) {
  if (!g) return 0;
  const uint64_t offsets = PodArray_hash(AsPod(&g->face_offsets));
  const uint64_t corners = PodArray_hash(AsPod(&g->corner_points));
  return Hash_fold(offsets ^ kHashK2, corners ^ kHashK1);
}

uint64_t Geometry_position_hash(const Geometry* g) { return g ? VectorArray_hash(&g->positions) : 0; }

}  // namespace brim

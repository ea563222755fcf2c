// Resting instances on a mesh: the posed box's lowest point along the rest
// axis at the closest surface point, plus the offset.
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/projection/projection.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {
// Sets instances on a mesh by finding the closest surface point of every position in one batch,
// then writing normal, optional rotation and position for the listed ones. The index list, the
// bounds table and the hit batch are all checked before the first write, so a failure changes
// nothing. Because hits come from the positions before the call, listing an instance twice reuses
// the same hit.
constexpr float kUnlimited = -1.0f;
const Vec3 kUp{0.0f, 1.0f, 0.0f};
}  // namespace

int Instancing_rest_on_geometry(Instancing* inst, const Geometry* geometry, Vec3 up, float offset, int32_t align,
                                const IntArray* list) {
  if (!inst || !Instancing_is_valid(inst)) return 0;
  PointsRecord& p = inst->points;
  const uint64_t m = list ? list->count : p.count;
  if (list)
    for (uint64_t k = 0; k < m; ++k)
      if (static_cast<uint32_t>(list->data[k]) >= p.count) return 0;
  const Vec3 rest_up = Vec3_normalize_or_up(up, kUp);
  HeapScope scope;
  Bounds* table = nullptr;
  if (inst->object_count != 0) {
    table = scope.alloc_array<Bounds>(inst->object_count);
    if (!table || !Instancing_object_bounds_table(inst, table)) return 0;
  }
  Bvh tree;
  if (!Instancing_build_surface_bvh(geometry, &tree)) return 0;
  ClosestHits hits = Bvh_closest_points(&tree, &p.positions, kUnlimited);
  const bool short_batch = hits.count < p.count && !Bvh_is_empty(&tree);
  if (!short_batch) {
    for (uint64_t k = 0; k < m; ++k) {
      const uint64_t i = list ? static_cast<uint32_t>(list->data[k]) : k;
      // An empty tree passes the batch check with fewer hits than instances, so the index is
      // tested before found is read.
      if (i >= hits.count || !hits.found.data[i]) continue;
      const Vec3 q = VectorArray_get(&hits.point, i);
      const Vec3 nrm = VectorArray_get(&hits.direction, i);
      VectorArray_set(&p.normals, i, nrm);
      Vec3 a = rest_up;
      if (align) {
        // The rotation must be stored before the posed box below reads it; otherwise the lift
        // would be measured for the old orientation.
        VectorArray_set(&p.rotations, i, Euler_from_normal(nrm, rest_up));
        a = Vec3_normalize_or_up(nrm, rest_up);
      }
      const Bounds B = Instancing_posed_box(Instancing_object_box(inst, i, table, inst->object_count),
                                            VectorArray_get(&p.rotations, i), VectorArray_get(&p.scales, i));
      // The low support is relative to the instance's origin: an unrotated unit cube on +Y has
      // -0.5, so offset 0 lifts its centre 0.5 above the hit.
      const float lift = offset - Bounds_support_low(B, a);
      VectorArray_set(&p.positions, i, Vec3{q.x + lift * a.x, q.y + lift * a.y, q.z + lift * a.z});
    }
  }
  ClosestHits_free(&hits);
  Bvh_free(&tree);
  if (short_batch) return 0;
  Instancing_touch(inst);
  Instancing_touch_orientation(inst);
  return 1;
}

}  // namespace brim

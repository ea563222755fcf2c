// Projection of every instance onto the closest point of a mesh.
#include "instancing/projection/projection.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {
constexpr uint64_t kProjectGrain = 256;
// Bvh_closest_points reads a negative limit as unlimited.
constexpr float kUnlimited = -1.0f;
}  // namespace

int Instancing_project_onto_geometry(Instancing* inst, const Geometry* geometry, float offset, int32_t align, Vec3 up) {
  if (!inst || !Instancing_is_valid(inst)) return 0;
  Bvh tree;
  if (!Instancing_build_surface_bvh(geometry, &tree)) return 0;
  PointsRecord& p = inst->points;
  ClosestHits hits = Bvh_closest_points(&tree, &p.positions, kUnlimited);
  // An empty tree finds nothing; a short batch from a real tree means the
  // hits could not be allocated.
  if (hits.count < p.count && !Bvh_is_empty(&tree)) {
    ClosestHits_free(&hits);
    Bvh_free(&tree);
    return 0;
  }
  const uint64_t n = p.count < hits.count ? p.count : hits.count;
  Parallel_for(0, n, kProjectGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!hits.found.data[i]) continue;
      const Vec3 q = VectorArray_get(&hits.point, i);
      const Vec3 nrm = VectorArray_get(&hits.direction, i);
      // Minus on purpose: a positive offset sinks the instance behind the
      // face, the side its normal points away from.
      VectorArray_set(&p.positions, i, Vec3{q.x - offset * nrm.x, q.y - offset * nrm.y, q.z - offset * nrm.z});
      VectorArray_set(&p.normals, i, nrm);
      if (align) VectorArray_set(&p.rotations, i, Euler_from_normal(nrm, up));
    }
  });
  ClosestHits_free(&hits);
  Bvh_free(&tree);
  Instancing_touch(inst);
  // Normals (and with align rotations) changed as well.
  Instancing_touch_orientation(inst);
  return 1;
}

}  // namespace brim

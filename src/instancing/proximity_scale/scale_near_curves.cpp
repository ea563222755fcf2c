// Scaling by the distance to a curve set, through the curve projection.
#include <algorithm>

#include "curves/projection/curve_projection.h"
#include "instancing/proximity_scale/proximity_scale.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint64_t kCurveScaleGrain = 256;
}  // namespace

int Instancing_scale_near_curves(Instancing* inst, Curves* curves, float radius, float strength, float fade) {
  if (!inst || !Instancing_is_valid(inst)) return 0;
  if (!(radius > 0.0f) || !curves || Curves_point_count(curves) == 0 || Curves_curve_count(curves) == 0) return 1;
  CurveProjection proj;
  CurveProjection_init(&proj);
  if (!Curves_project_points(curves, &inst->points.positions, 0, &proj)) {
    // Nothing is scaled: a half-made projection must not pass for distances.
    CurveProjection_free(&proj);
    return 0;
  }
  // Bounding by both counts keeps the loop inside the shorter array; instances beyond it stay
  // unscaled.
  const uint64_t n = std::min<uint64_t>(inst->points.count, proj.distances.count);
  const float* distance = proj.distances.data;
  float* sx = inst->points.scales.x.data;
  float* sy = inst->points.scales.y.data;
  float* sz = inst->points.scales.z.data;
  const float r2 = radius * radius;
  Parallel_for(0, n, kCurveScaleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float l = distance[i];
      // The falloff expects a squared distance. Radius 2, distance 1, strength 1 and fade 0 give 1
      // - 1 / 2 = 0.5, so the scales grow by 1.5.
      Instancing_scale_falloff(sx, sy, sz, i, radius, r2, strength, fade, l * l);
    }
  });
  // distance points into the projection, so it is released only after the loop has finished.
  CurveProjection_free(&proj);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_scale_by_curve_proximity(Instancing* inst, Curves* curves, float radius, float strength, float fade) {
  // Null curves fail here with 0, whereas Instancing_scale_near_curves called directly on a valid
  // set treats them as nothing to do and returns 1.
  if (!inst || !curves) return 0;
  return Instancing_scale_near_curves(inst, curves, radius, strength, fade);
}

}  // namespace brim

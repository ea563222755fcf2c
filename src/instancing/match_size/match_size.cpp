// Match size of an instance set.
#include <cmath>
#include <utility>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/match_size/instancing_match_size.h"

namespace brim {

namespace {

// Allowed sideways part of a stretched local axis, relative to the stretch but never to less than
// 1.
constexpr double kShearTolerance = 2e-6;

// The box over positions and scales that may be the record's own or the
// candidates of a fit.
int PointsBounds(const Instancing* inst, const VectorArray* positions, const VectorArray* scales, float lo[3],
                 float hi[3]) {
  const PointsRecord& p = inst->points;
  bool any = false;
  double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  for (uint64_t i = 0; i < p.count; ++i) {
    // Disabled instances and those with source -1 add nothing to the box. Any other source outside
    // the table leaves g null below and fails the call.
    if (!BitArray_get(&p.enabled, i) || inst->source_index.data[i] == -1) continue;
    const int32_t s = inst->source_index.data[i];
    const Geometry* g = (s >= 0 && uint64_t(s) < inst->object_count) ? inst->objects[s].geometry : nullptr;
    if (!g || !MatchSize_points_valid(&g->positions)) return 0;
    const Mat4 R = Mat4_euler_degrees(VectorArray_get(&p.rotations, i));
    const Vec3 k = VectorArray_get(scales, i), t = VectorArray_get(positions, i);
    for (uint64_t v = 0; v < VectorArray_length(&g->positions); ++v) {
      const Vec3 q = VectorArray_get(&g->positions, v);
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return 0;
      const double a[3] = {double(k.x) * q.x, double(k.y) * q.y, double(k.z) * q.z};
      const double o[3] = {t.x, t.y, t.z};
      for (int r = 0; r < 3; ++r) {
        // The matrix is column-major, so row r is read at r, 4 + r and 8 + r. The sum stays in
        // double and is rounded once to float.
        const float w = static_cast<float>(double(R.m[r]) * a[0] + double(R.m[4 + r]) * a[1] +
                                           double(R.m[8 + r]) * a[2] + o[r]);
        // Catches a point that overflows float even though its inputs were finite.
        if (!std::isfinite(w)) return 0;
        if (!any || w < mn[r]) mn[r] = w;
        if (!any || w > mx[r]) mx[r] = w;
      }
      any = true;
    }
  }
  // Objects with zero points never set any, so a set made only of those has no box.
  if (!any) return 0;
  for (int r = 0; r < 3; ++r) {
    lo[r] = float(mn[r]);
    hi[r] = float(mx[r]);
  }
  return 1;
}

}  // namespace

Mat4 Mat4_euler_degrees(Vec3 d) { return Mat4_euler(d.x * kDegToRad, d.y * kDegToRad, d.z * kDegToRad); }

// Covers the lengths and storage that the loops here index without further checks.
int Instancing_arrays_usable(const Instancing* inst) {
  if (!inst) return 0;
  const PointsRecord& p = inst->points;
  const uint64_t n = p.count;
  for (const VectorArray* v : {&p.positions, &p.rotations, &p.scales, &p.normals})
    if (!MatchSize_points_valid(v) || VectorArray_length(v) != n) return 0;
  // Mask words hold 16 bits, rounded up: 17 instances need 2 words.
  if (p.enabled.bit_count != n || (n && (!p.enabled.words || p.enabled.word_capacity < (n + 15) / 16))) return 0;
  if (inst->source_index.count != n || (n && (!inst->source_index.data || inst->source_index.capacity < n))) return 0;
  return 1;
}

int Instancing_object_points_bounds(const Instancing* inst, float out_min[3], float out_max[3]) {
  if (!out_min || !out_max || !Instancing_arrays_usable(inst) || !Instancing_validate(inst) || inst->points.count == 0)
    return 0;
  return PointsBounds(inst, &inst->points.positions, &inst->points.scales, out_min, out_max);
}

int Instancing_match_size(Instancing* inst, const MatchSizeOptions* options) {
  if (!Instancing_arrays_usable(inst) || !Instancing_validate(inst)) return 0;
  MatchSizeResult plan;
  if (inst->points.count == 0) {
    // There is no box to measure, so the solver only judges the options against a zero box and the
    // plan is dropped.
    const float zero[3] = {0, 0, 0};
    return MatchSize_solve(options, zero, zero, &plan);
  }
  float lo[3], hi[3];
  if (!Instancing_object_points_bounds(inst, lo, hi) || !MatchSize_solve(options, lo, hi, &plan)) return 0;
  // Holds the candidate arrays. Its destructor releases them on each early return, and after the
  // final swap it releases the record's former arrays instead.
  struct Copies {
    VectorArray positions, scales;
    Copies() {
      VectorArray_init(&positions);
      VectorArray_init(&scales);
    }
    ~Copies() {
      VectorArray_free(&positions);
      VectorArray_free(&scales);
    }
  } c;
  PointsRecord& p = inst->points;
  if (!VectorArray_copy(&p.positions, &c.positions) || !VectorArray_copy(&p.scales, &c.scales)) return 0;
  // Only the copies are moved, so a failure further down leaves the record as it was.
  if (!MatchSize_apply(&c.positions, plan.scale, plan.translate)) return 0;
  const double S[3] = {plan.scale[0], plan.scale[1], plan.scale[2]};
  // Runs over every instance, disabled ones and those without object included, so a turned
  // instance that is not part of the box can still fail the fit.
  for (uint64_t i = 0; i < p.count; ++i) {
    const Mat4 R = Mat4_euler_degrees(VectorArray_get(&p.rotations, i));
    Vec3 s = VectorArray_get(&c.scales, i);
    float* sk[3] = {&s.x, &s.y, &s.z};
    for (int j = 0; j < 3; ++j) {
      const double col[3] = {R.m[4 * j], R.m[4 * j + 1], R.m[4 * j + 2]};
      // w is the stretch along local axis j, the squared parts of its unit column weighted by S.
      // With S = (2, 1, 1) and a quarter turn about z, local x lies along world y and gets w = 1.
      // At 45 degrees w is 1.5 and the sideways part is 0.5 * 0.707 = 0.354, far over the
      // tolerance, so the call fails. A uniform S passes at any angle. An axis with scale 0 skips
      // the test, having no extent to shear.
      const double w = col[0] * col[0] * S[0] + col[1] * col[1] * S[1] + col[2] * col[2] * S[2];
      // The map must stretch this local axis along itself only.
      if (!(*sk[j] == 0.0f))
        for (int k = 0; k < 3; ++k)
          if (!(std::fabs((S[k] - w) * col[k]) <= std::fmax(1.0, std::fabs(w)) * kShearTolerance)) return 0;
      const float v = static_cast<float>(double(*sk[j]) * w);
      if (!std::isfinite(v)) return 0;
      *sk[j] = v;
    }
    VectorArray_set(&c.scales, i, s);
  }
  // Measures the candidates once more, not for the box itself but to make sure that every placed
  // point is still finite before anything is committed.
  if (!PointsBounds(inst, &c.positions, &c.scales, lo, hi)) return 0;
  // Nothing after this point can fail, so positions and scales change together.
  std::swap(p.positions, c.positions);
  std::swap(p.scales, c.scales);
  Instancing_touch(inst);
  Instancing_touch_orientation(inst);
  return 1;
}

}  // namespace brim

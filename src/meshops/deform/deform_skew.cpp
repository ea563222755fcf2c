// Skew: the two cross coordinates slide along a direction in proportion to
// the height along the axis above the pivot.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using namespace deform;

struct SkewContext {
  float* a;
  float* u;
  float* v;
  float* nu;  // null unless normals are carried
  float* nv;
  float* na;
  float s0;
  float length;
  float inv_length;
  float tan_angle;
  float cos_dir;
  float sin_dir;
  float pivot_a;
  uint32_t clamp;
  uint32_t normals;
};

template <class T>
void SkewStep(const SkewContext& c, uint64_t i) {
  T t = (Load(c.a + i, T{}) - Splat<T>(c.s0)) * Splat<T>(c.inv_length);
  if (c.clamp) t = Clamp01(t);
  const T d = ((t * Splat<T>(c.length) + Splat<T>(c.s0)) - Splat<T>(c.pivot_a)) * Splat<T>(c.tan_angle);
  Store(c.u + i, Load(c.u + i, T{}) + d * Splat<T>(c.cos_dir));
  Store(c.v + i, Load(c.v + i, T{}) + d * Splat<T>(c.sin_dir));
  if (!c.normals) return;
  T nu = Load(c.nu + i, T{}), nv = Load(c.nv + i, T{});
  T na = Load(c.na + i, T{}) - (nu * Splat<T>(c.cos_dir) + nv * Splat<T>(c.sin_dir)) * Splat<T>(c.tan_angle);
  NormalizeIfLong(&nu, &nv, &na);
  Store(c.nu + i, nu);
  Store(c.nv + i, nv);
  Store(c.na + i, na);
}

}  // namespace

void MeshOps_skew_apply(Geometry* g, int32_t axis_in, float angle_degrees, float direction_degrees,
                        const DeformOptions* options, float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  const uint32_t axis = Axis(axis_in);
  uint32_t u, v;
  OtherAxes(axis, &u, &v);
  // Past 90 degrees the shear runs off to infinity.
  const float limited = angle_degrees < -89.9f ? -89.9f : (angle_degrees > 89.9f ? 89.9f : angle_degrees);
  const float alpha = limited * kDegrees;
  if (!(std::fabs(alpha) >= 1e-8f)) return;
  const float beta = direction_degrees * kDegrees;
  Frame f;
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  const bool carry = NormalsPerPoint(g);
  SkewContext c{Component(&g->positions, axis),
                Component(&g->positions, u),
                Component(&g->positions, v),
                carry ? Component(&g->normals, u) : nullptr,
                carry ? Component(&g->normals, v) : nullptr,
                carry ? Component(&g->normals, axis) : nullptr,
                f.s0,
                f.length,
                f.inv_length,
                std::tan(alpha),
                std::cos(beta),
                std::sin(beta),
                pivot[axis],
                options && options->clamp_to_range ? 1u : 0u,
                carry ? 1u : 0u};
  Parallel_for(0, f.n, kDeformGrain, [&c](uint32_t, uint64_t lo, uint64_t hi) {
    ForLanes(lo, hi, [&c](uint64_t i, auto lane) { SkewStep<decltype(lane)>(c, i); });
  });
  FinishNormals(g, carry, 0);
}

}  // namespace brim

// Twist: the cross section turns about the pivot line by an angle that
// grows linearly along the range.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using namespace deform;

struct TwistContext {
  float* a;
  float* u;
  float* v;
  float* nu;  // null unless normals are carried
  float* nv;
  float s0;
  float inv_length;
  float angle;
  float pivot_u;
  float pivot_v;
  uint32_t clamp;
  uint32_t normals;
};

template <class T>
void TwistStep(const TwistContext& c, uint64_t i) {
  T t = (Load(c.a + i, T{}) - Splat<T>(c.s0)) * Splat<T>(c.inv_length);
  if (c.clamp) t = Clamp01(t);
  T s, co;
  SinCos(t * Splat<T>(c.angle), &s, &co);
  const T du = Load(c.u + i, T{}) - Splat<T>(c.pivot_u);
  const T dv = Load(c.v + i, T{}) - Splat<T>(c.pivot_v);
  Store(c.u + i, Splat<T>(c.pivot_u) + du * co - dv * s);
  Store(c.v + i, Splat<T>(c.pivot_v) + du * s + dv * co);
  if (!c.normals) return;
  const T nu = Load(c.nu + i, T{}), nv = Load(c.nv + i, T{});
  Store(c.nu + i, nu * co - nv * s);
  Store(c.nv + i, nu * s + nv * co);
}

}  // namespace

void MeshOps_twist_apply(Geometry* g, int32_t axis_in, float angle_degrees, const DeformOptions* options,
                         float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  const float phi = angle_degrees * kDegrees;
  if (!(std::fabs(phi) >= 1e-8f)) return;
  const uint32_t axis = Axis(axis_in);
  uint32_t u, v;
  OtherAxes(axis, &u, &v);
  Frame f;
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  const bool carry = NormalsPerPoint(g);
  TwistContext c{Component(&g->positions, axis),
                 Component(&g->positions, u),
                 Component(&g->positions, v),
                 carry ? Component(&g->normals, u) : nullptr,
                 carry ? Component(&g->normals, v) : nullptr,
                 f.s0,
                 f.inv_length,
                 phi,
                 pivot[u],
                 pivot[v],
                 options && options->clamp_to_range ? 1u : 0u,
                 carry ? 1u : 0u};
  Parallel_for(0, f.n, kDeformGrain, [&c](uint32_t, uint64_t lo, uint64_t hi) {
    ForLanes(lo, hi, [&c](uint64_t i, auto lane) { TwistStep<decltype(lane)>(c, i); });
  });
  FinishNormals(g, carry, 0);
}

}  // namespace brim

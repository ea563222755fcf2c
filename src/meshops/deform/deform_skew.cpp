// Skew: the two cross coordinates slide along a direction in proportion to
// the height along the axis above the pivot.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"

namespace brim {

namespace {

using namespace deform;

// Shears a mesh sideways along an axis. The entry point limits the angle, opens the cross section
// and stores the tangent and direction, then SkewStep moves the points one or eight at a time.
// Normals are transformed in the same step when there is one per point, and recomputed afterwards
// otherwise.
struct SkewContext {
  CrossSection s;
  float tan_angle;
  float cos_dir;
  float sin_dir;
  float pivot_a;
};

template <class T>
void SkewStep(const SkewContext& c, uint64_t i) {
  const CrossSection& s = c.s;
  const T t = RangeParameter<T>(s.a, i, s.frame.s0, s.frame.inv_length, s.clamp);
  // Going back from t to a coordinate lets the clamp act on the height: with range 0 to 2, pivot 0
  // and tangent 1, a point at 3 slides by 2 when clamped and by 3 when not.
  const T d =
      ((t * Splat<T>(s.frame.length) + Splat<T>(s.frame.s0)) - Splat<T>(c.pivot_a)) * Splat<T>(c.tan_angle);
  Store(s.u + i, Load(s.u + i, T{}) + d * Splat<T>(c.cos_dir));
  Store(s.v + i, Load(s.v + i, T{}) + d * Splat<T>(c.sin_dir));
  if (!s.normals) return;
  const T nu = Load(s.nu + i, T{}), nv = Load(s.nv + i, T{});
  // A shear acts on normals by its inverse transpose: the cross parts stay and the axis part takes
  // the correction, which changes the length, hence the rescaling.
  const T na =
      Load(s.na + i, T{}) - (nu * Splat<T>(c.cos_dir) + nv * Splat<T>(c.sin_dir)) * Splat<T>(c.tan_angle);
  StoreNormalIfLong(s.nu, s.nv, s.na, i, nu, nv, na);
}

}  // namespace

void MeshOps_skew_apply(Geometry* g, int32_t axis_in, float angle_degrees, float direction_degrees,
                        const DeformOptions* options, float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  // Past 90 degrees the shear runs off to infinity.
  const float limited = angle_degrees < -89.9f ? -89.9f : (angle_degrees > 89.9f ? 89.9f : angle_degrees);
  const float alpha = limited * kDegrees;
  // A NaN angle leaves here too, before the pivot can be written.
  if (!(std::fabs(alpha) >= 1e-8f)) return;
  const float beta = direction_degrees * kDegrees;
  SkewContext c{};
  if (!CrossSection_begin(g, axis_in, options, pivot, use_centre, &c.s)) return;
  c.tan_angle = std::tan(alpha);
  c.cos_dir = std::cos(beta);
  c.sin_dir = std::sin(beta);
  // Read only after CrossSection_begin, which may have just replaced the pivot.
  c.pivot_a = pivot[c.s.axis];
  ForEachPoint(c.s.frame.n, [&c](uint64_t i, auto lane) { SkewStep<decltype(lane)>(c, i); });
  FinishNormals(g, c.s.normals != 0, 0);
}

}  // namespace brim

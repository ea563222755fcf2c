// Twist: the cross section turns about the pivot line by an angle that
// grows linearly along the range.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"

namespace brim {

namespace {

using namespace deform;

// Rotates each cross section about the pivot line by its place in the range times the full angle.
// The entry point converts the angle and opens the cross section, then TwistStep turns positions
// and, where they ride along, normals.
struct TwistContext {
  CrossSection s;
  float angle;
  float pivot_u;
  float pivot_v;
};

template <class T>
void TwistStep(const TwistContext& c, uint64_t i) {
  const CrossSection& s = c.s;
  const T t = RangeParameter<T>(s.a, i, s.frame.s0, s.frame.inv_length, s.clamp);
  T sn, co;
  // Halfway along a 90 degree twist the turn is 45 degrees. Without the clamp it keeps growing
  // past the range ends.
  SinCos(t * Splat<T>(c.angle), &sn, &co);
  // Both offsets are taken before either store, because each new coordinate needs both old ones.
  const T du = Load(s.u + i, T{}) - Splat<T>(c.pivot_u);
  const T dv = Load(s.v + i, T{}) - Splat<T>(c.pivot_v);
  Store(s.u + i, Splat<T>(c.pivot_u) + du * co - dv * sn);
  Store(s.v + i, Splat<T>(c.pivot_v) + du * sn + dv * co);
  if (!s.normals) return;
  // A rotation keeps length, so no rescaling follows.
  const T nu = Load(s.nu + i, T{}), nv = Load(s.nv + i, T{});
  Store(s.nu + i, nu * co - nv * sn);
  Store(s.nv + i, nu * sn + nv * co);
}

}  // namespace

void MeshOps_twist_apply(Geometry* g, int32_t axis_in, float angle_degrees, const DeformOptions* options,
                         float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  const float phi = angle_degrees * kDegrees;
  if (!(std::fabs(phi) >= 1e-8f)) return;
  TwistContext c{};
  if (!CrossSection_begin(g, axis_in, options, pivot, use_centre, &c.s)) return;
  c.angle = phi;
  // The pivot is final only once CrossSection_begin has run.
  c.pivot_u = pivot[c.s.first];
  c.pivot_v = pivot[c.s.second];
  ForEachPoint(c.s.frame.n, [&c](uint64_t i, auto lane) { TwistStep<decltype(lane)>(c, i); });
  FinishNormals(g, c.s.normals != 0, 0);
}

}  // namespace brim

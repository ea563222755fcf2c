// Bend: points turn about a neutral arc whose angle grows with t, so the
// pivot line keeps its length along the range.
#include <cmath>

#include "curves/deformers/axis_frame_internal.h"

namespace brim {

void Curves_bend_ex(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, DeformRange range, Vec3 pivot,
                    int32_t auto_pivot, int32_t per_curve, int32_t mirror, Vec3 reference) {
  if (!c) return;
  const int32_t a = AxisFrame_axis(bend_axis);
  int32_t e = AxisFrame_axis(direction_axis);
  if (e == a) e = a == 2 ? 1 : a + 1;
  const AxisDeformer d{a, e, angle, kDegToRad, 1};
  AxisFrame_run(
      c, d, range, pivot, auto_pivot, per_curve, mirror, reference, [](float theta) { return std::fabs(theta) < 1e-8f; },
      [&](float* p[3], uint64_t first, uint64_t end, const AxisRange& r, float theta_max, Vec3 q) {
        const float radius = (1.0f / r.inv) / theta_max;
        const float qe = AxisFrame_get(q, e);
        for (uint64_t i = first; i < end; ++i) {
          const float theta = r.param(p[a][i]) * theta_max;
          const float rr = p[e][i] - qe + radius;
          p[e][i] = rr * std::cos(theta) - radius + qe;
          p[a][i] = rr * std::sin(theta) + r.rs;
        }
      });
}

}  // namespace brim

// Twist, taper and warp: the other three members of the axis frame.
#include <cmath>

#include "curves/deformers/axis_frame_internal.h"

namespace brim {

namespace {

// Twists points about an axis, scales them across it, or shifts them by a sine, in place. Each
// entry point drops a null set and some amounts that change nothing, packs its axes and amount
// into an AxisDeformer, and hands AxisFrame_run two lambdas. The first tells when an amount is too
// small to matter; the second moves points first to end, given the range, the amount and the
// pivot.
constexpr float kTwoPi = 6.2831855f;

// The two cross axes of a deformation axis, in order.
void Cross_axes(int32_t a, int32_t* u, int32_t* v) {
  *u = a == 0 ? 1 : 0;
  *v = a == 2 ? 1 : 2;
}

}  // namespace

void Curves_twist_ex(Curves* c, int32_t axis, float angle, DeformRange range, Vec3 pivot, int32_t auto_pivot,
                     int32_t per_curve, int32_t mirror, Vec3 reference) {
  if (!c) return;
  const int32_t a = AxisFrame_axis(axis);
  int32_t u, v;
  Cross_axes(a, &u, &v);
  const AxisDeformer d{a, u, angle, kDegToRad, 1};
  AxisFrame_run(
      c, d, range, pivot, auto_pivot, per_curve, mirror, reference, [](float theta) { return std::fabs(theta) < 1e-8f; },
      [&](float* p[3], uint64_t first, uint64_t end, const AxisRange& r, float theta_max, Vec3 q) {
        const float qu = AxisFrame_get(q, u), qv = AxisFrame_get(q, v);
        for (uint64_t i = first; i < end; ++i) {
          const float theta = r.param(p[a][i]) * theta_max;
          const float cs = std::cos(theta), sn = std::sin(theta);
          // Both offsets are taken before either coordinate is written, since each result needs
          // both old values. A quarter turn takes (1, 0) to (0, 1), so positive angles turn u
          // towards v; for axis 1 that is x towards z.
          const float du = p[u][i] - qu, dv = p[v][i] - qv;
          p[u][i] = qu + cs * du - sn * dv;
          p[v][i] = qv + sn * du + cs * dv;
        }
      });
}

// The amount handed round is k - 1, so the mirror sign flips the change of
// scale: the mirrored side of a taper to 1.5 tapers to 0.5.
void Curves_taper_ex(Curves* c, int32_t axis, float end_scale, DeformRange range, Vec3 pivot, int32_t auto_pivot,
                     int32_t per_curve, int32_t mirror, Vec3 reference) {
  if (!c) return;
  const float change = end_scale - 1.0f;
  if (!per_curve && std::fabs(change) < 1e-8f && !mirror) return;
  const int32_t a = AxisFrame_axis(axis);
  int32_t u, v;
  Cross_axes(a, &u, &v);
  const AxisDeformer d{a, u, change, 1.0f, 0};
  AxisFrame_run(
      c, d, range, pivot, auto_pivot, per_curve, mirror, reference, [](float g) { return std::fabs(g) < 1e-8f; },
      [&](float* p[3], uint64_t first, uint64_t end, const AxisRange& r, float g, Vec3 q) {
        const float qu = AxisFrame_get(q, u), qv = AxisFrame_get(q, v);
        for (uint64_t i = first; i < end; ++i) {
          // g is the change of scale, so param 0 leaves a point where it is. An end scale of 1.5
          // gives g 0.5, and param 0.5 then gives s 1.25.
          const float s = r.param(p[a][i]) * g + 1.0f;
          p[u][i] = (p[u][i] - qu) * s + qu;
          p[v][i] = (p[v][i] - qv) * s + qv;
        }
      });
}

void Curves_warp_ex(Curves* c, int32_t axis, int32_t displace_axis, float amplitude, float frequency, float phase,
                    DeformRange range, Vec3 pivot, int32_t auto_pivot, int32_t per_curve, int32_t mirror,
                    Vec3 reference) {
  if (!c) return;
  if (!per_curve && (std::fabs(amplitude) < 1e-12f || frequency == 0.0f)) return;
  const int32_t a = AxisFrame_axis(axis);
  const int32_t b = AxisFrame_axis(displace_axis);
  const AxisDeformer d{a, b, amplitude, 1.0f, 1};
  AxisFrame_run(
      c, d, range, pivot, auto_pivot, per_curve, mirror, reference,
      [&](float amp) { return std::fabs(amp) < 1e-12f || frequency == 0.0f; },
      [&](float* p[3], uint64_t first, uint64_t end, const AxisRange& r, float amp, Vec3) {
        // When b equals a, the sine reads the coordinate before the sum is stored, so a point
        // moves by its old position. Frequency 1, phase 0 and param 0.25 give a shift of the full
        // amp.
        for (uint64_t i = first; i < end; ++i)
          p[b][i] += amp * std::sin(kTwoPi * frequency * r.param(p[a][i]) + kTwoPi * phase);
      });
}

}  // namespace brim

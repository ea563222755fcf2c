// Pin nudges: the offsets computed for pinned points, spread over a short
// arc length around each sample so the cable bends instead of kinking.
#include <cmath>

#include "cables/wrap_holds/cable_wrap_holds.h"

namespace brim {
namespace {

// Example: a largest radius of 0.005 gives 0.02, so the 0.03 floor applies, while 0.01 gives a
// reach of 0.04.
constexpr float kNudgeRadiusReach = 4.0f;
constexpr float kNudgeMinReach = 0.03f;

// Runs from 0 to 1 for x in 0..1 with zero slope at both ends, so a nudge fades in and out without
// a corner. Halfway out the weight is 0.5.
inline float Smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }

}  // namespace

void CableWrap_apply_nudges(Curves* curves, const CableWrapCurves* view, const CableWrapHolds* holds) {
  float* X = curves->positions.x.data;
  float* Y = curves->positions.y.data;
  float* Z = curves->positions.z.data;
  const float* arc = view->arc_length;
  for (uint64_t i = 0; i < holds->count; ++i) {
    const uint32_t n = holds->samples[i];
    if (n == 0) continue;
    const uint32_t c = holds->curve[i];
    const float a = std::fmax(kNudgeRadiusReach * view->largest_radius[c], kNudgeMinReach);
    const float* sa = holds->sample_arc + holds->first[i];
    const float* so = holds->sample_offset + 3 * uint64_t(holds->first[i]);
    // The samples need not be sorted by arc, so their range is found by a scan.
    float b0 = sa[0], b1 = sa[0];
    for (uint32_t k = 1; k < n; ++k) {
      b0 = std::fmin(b0, sa[k]);
      b1 = std::fmax(b1, sa[k]);
    }
    const uint32_t lo = uint32_t(curves->offsets.data[c]), hi = uint32_t(curves->offsets.data[c + 1]);
    uint32_t p = lo, e = hi;
    while (p < e) {
      // Bisects for the first point at or past b0 - a, which relies on arc lengths that never
      // decrease along a curve.
      const uint32_t m = p + (e - p) / 2;
      if (arc[m] < b0 - a)
        p = m + 1;
      else
        e = m;
    }
    for (; p < hi && arc[p] <= b1 + a; ++p) {
      float best = 0.0f, w_best = 0.0f;
      int64_t chosen = -1;
      for (uint32_t k = 0; k < n; ++k) {
        const float d = std::fabs(arc[p] - sa[k]);
        if (!(d < a)) continue;
        const float w = 1.0f - Smoothstep(d / a);
        const float* o = so + 3 * k;
        const float m = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) * w;
        // Within one item the strongest weighted sample wins rather than the sum, so close samples
        // do not stack up. Separate items still add to each other.
        if (m > best) {
          best = m;
          w_best = w;
          chosen = k;
        }
      }
      if (chosen < 0) continue;
      const float* o = so + 3 * chosen;
      X[p] += o[0] * w_best;
      Y[p] += o[1] * w_best;
      Z[p] += o[2] * w_best;
    }
  }
}

}  // namespace brim

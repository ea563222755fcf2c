// The axis interval a deformer works over.
#include "meshops/deform/deform.h"

namespace brim {

namespace {

// Turns start and end fractions of a box side into coordinates, plus the inverse length that maps
// a coordinate to its place in the range.
inline float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

float MeshOps_deform_range(const Bounds& box, uint32_t axis, const DeformRangeOptions* options, float* start,
                           float* end, float* inverse) {
  const int k = axis < 3 ? static_cast<int>(axis) : 2;
  const float lo0 = Bounds_get(box, k);
  const float hi0 = Bounds_get(box, 3 + k);
  const float extent = hi0 - lo0;
  const float span = extent > 1e-20f ? extent : 1e-20f;
  float s = lo0, e = lo0 + span;
  if (options) {
    // The fractions are sorted, so only reverse flips the direction. On a side from 2 to 6, 0.25
    // and 0.75 give 3 to 5 with inverse 0.5; reversed, 5 to 3 with -0.5.
    const float f0 = Clamp01(options->start), f1 = Clamp01(options->end);
    const float a = (f0 < f1 ? f0 : f1) * span;
    const float b = (f0 < f1 ? f1 : f0) * span;
    if (options->reverse) {
      s = hi0 - a;
      e = hi0 - b;
    } else {
      s = lo0 + a;
      e = lo0 + b;
    }
  }
  float d = e - s;
  // A vanishing interval keeps its direction: 0 counts as upward.
  if (!(d >= 1e-20f || d <= -1e-20f)) d = d < 0.0f ? -1e-20f : 1e-20f;
  const float inv = 1.0f / d;
  if (start) *start = s;
  if (end) *end = e;
  if (inverse) *inverse = inv;
  return inv;
}

}  // namespace brim

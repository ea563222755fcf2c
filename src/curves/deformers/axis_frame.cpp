// The shared pieces of the axis deformers: curve boxes and per-curve
// amounts with their mirror signs.
#include <cmath>

#include "curves/deformers/axis_frame_internal.h"

namespace brim {

// Grows the box from the first point rather than from zero, so a curve far from the origin gets a
// box that does not reach back to it. A null set, an empty or reversed range, or an end past the
// point count leaves both corners zero.
void Curves_range_bounds(const Curves* c, uint64_t first, uint64_t end, Vec3* min, Vec3* max) {
  Vec3 lo{0, 0, 0}, hi{0, 0, 0};
  if (c && first < end && end <= Curves_point_count(c)) {
    const float* x = c->positions.x.data;
    const float* y = c->positions.y.data;
    const float* z = c->positions.z.data;
    lo = hi = Vec3{x[first], y[first], z[first]};
    for (uint64_t i = first + 1; i < end; ++i) {
      lo = Vec3{std::fmin(lo.x, x[i]), std::fmin(lo.y, y[i]), std::fmin(lo.z, z[i])};
      hi = Vec3{std::fmax(hi.x, x[i]), std::fmax(hi.y, y[i]), std::fmax(hi.z, z[i])};
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
}

int Curves_axis_amounts(const Curves* c, float amount, int32_t mirror, Vec3 reference, int32_t axis,
                        FloatArray* out) {
  if (!out) return 0;
  const uint64_t m = Curves_curve_count(c);
  if (!FloatArray_resize_fill(out, m, amount)) return 0;
  if (!mirror) return 1;
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t first = 0, end = 0;
    // A curve without points keeps the positive amount from the fill, as it has no box to compare.
    if (!Curves_point_range(c, i, &first, &end) || first == end) continue;
    Vec3 lo, hi;
    Curves_range_bounds(c, first, end, &lo, &hi);
    // With a box from 0 to 2 on the axis and a reference of 3, the centre 1 lies below and the
    // amount is negated; a centre exactly on the reference keeps it positive.
    out->data[i] = AxisFrame_sign(lo, hi, reference, AxisFrame_axis(axis)) * amount;
  }
  return 1;
}

}  // namespace brim

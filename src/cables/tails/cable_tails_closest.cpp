// Closest point on one cable, windowed around a hint.
#include <algorithm>

#include "cables/ends_grid/cable_ends_grid.h"
#include "cables/tails/cable_tails.h"

namespace brim {

// Projects q onto each segment in the window, clamps to the segment's ends and keeps the nearest
// result, starting from the curve's first point. The hint lets successive queries along a cable
// search only nearby segments.
CableWrapClosest CableWrap_closest_on_cable(const CableWrapCurves* view, uint64_t curve, const float q[3],
                                            int64_t* hint) {
  const Curves* c = view->curves;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  const int64_t first = c->offsets.data[curve], end = c->offsets.data[curve + 1];
  CableWrapClosest best{};
  // An empty curve yields a zero point and radius and leaves the hint as it was.
  if (end <= first) return best;
  best.p[0] = x[first], best.p[1] = y[first], best.p[2] = z[first];
  best.radius = CableEndsGrid_radius(c, uint64_t(first));
  float bx = q[0] - best.p[0], by = q[1] - best.p[1], bz = q[2] - best.p[2];
  float best_d2 = bx * bx + by * by + bz * bz;
  int64_t lo = first, hi = end;  // segments (j, j + 1) with j >= lo and j + 1 < hi
  // A hint of 20 on a long curve covers segments 14 to 25. The bounds are fixed here, so updating
  // the hint inside the loop does not shift the window.
  if (hint && *hint >= 0) lo = std::max(first, *hint - 6), hi = std::min(end, *hint + 7);
  for (int64_t j = lo; j + 1 < hi; ++j) {
    const float ax = x[j], ay = y[j], az = z[j];
    const float ex = x[j + 1] - ax, ey = y[j + 1] - ay, ez = z[j + 1] - az;
    const float len2 = ex * ex + ey * ey + ez * ez;
    float t = 0.0f;
    if (len2 > 1e-20f) {
      t = ((q[0] - ax) * ex + (q[1] - ay) * ey + (q[2] - az) * ez) / len2;
      t = std::clamp(t, 0.0f, 1.0f);
    }
    const float kx = ax + ex * t, ky = ay + ey * t, kz = az + ez * t;
    const float dx = q[0] - kx, dy = q[1] - ky, dz = q[2] - kz;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Ties keep the earlier answer, and the hint stays unchanged if no segment beats the first
    // point.
    if (d2 < best_d2) {
      best_d2 = d2;
      best.p[0] = kx, best.p[1] = ky, best.p[2] = kz;
      const float ra = CableEndsGrid_radius(c, uint64_t(j)), rb = CableEndsGrid_radius(c, uint64_t(j + 1));
      best.radius = ra + t * (rb - ra);
      if (hint) *hint = j;
    }
  }
  return best;
}

}  // namespace brim

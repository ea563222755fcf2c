// Brute-force distances of the trace tests: a point to a segment, and to a
// closed loop of x, y pairs.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace brim::trace_test {

inline double Segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  const double t = l2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / l2, 0.0, 1.0);
  return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

inline double Loop_distance(double px, double py, const std::vector<double>& xy) {
  const size_t n = xy.size() / 2;
  double best = INFINITY;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    best = std::min(best, Segment_distance(px, py, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]));
  }
  return best;
}

}  // namespace brim::trace_test

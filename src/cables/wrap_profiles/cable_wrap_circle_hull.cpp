// Convex hull of circles: each circle becomes 24 points, those well inside
// the extreme points' quadrilateral are left out, then the monotone chain
// over the rest sorted by x and y.
#include <algorithm>
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

struct HullPoint {
  float x, y;
};

// Positive for a left turn o -> a -> b.
inline float Turn(const HullPoint& o, const HullPoint& a, const HullPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The 24 directions, computed once.
struct CircleTable {
  float cs[kCableWrapCirclePoints], sn[kCableWrapCirclePoints];
  CircleTable() {
    for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j) {
      const float a = float(j) * (6.28318530718f / float(kCableWrapCirclePoints));
      cs[j] = std::cos(a);
      sn[j] = std::sin(a);
    }
  }
};

// Points a section hull takes on the stack before the heap.
constexpr uint64_t kStackPoints = 512;

}  // namespace

uint32_t CableWrap_circle_hull(const float* x, const float* y, const float* radius, uint32_t count,
                               const float* extra, uint32_t extra_count, float** out_hull) {
  *out_hull = nullptr;
  const uint64_t n = uint64_t(count) * kCableWrapCirclePoints + extra_count;
  if (n <= 2) return 0;
  HullPoint stack_points[kStackPoints];
  HullPoint* pts = n <= kStackPoints ? stack_points : static_cast<HullPoint*>(Heap_alloc(n * sizeof(HullPoint)));
  if (pts == nullptr) return 0;
  static const CircleTable table;
  uint64_t m = 0;
  for (uint32_t c = 0; c < count; ++c)
    for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j)
      pts[m++] = {x[c] + radius[c] * table.cs[j], y[c] + radius[c] * table.sn[j]};
  for (uint32_t e = 0; e < extra_count; ++e) pts[m++] = {extra[2 * e], extra[2 * e + 1]};
  // Points well inside the quadrilateral of the extreme points cannot be
  // hull vertices: leave them out before sorting. The margin keeps every
  // point whose side a rounding could flip.
  HullPoint lo_x = pts[0], hi_x = pts[0], lo_y = pts[0], hi_y = pts[0];
  for (uint64_t i = 1; i < n; ++i) {
    const HullPoint& p = pts[i];
    if (p.x < lo_x.x) lo_x = p;
    if (p.x > hi_x.x) hi_x = p;
    if (p.y < lo_y.y) lo_y = p;
    if (p.y > hi_y.y) hi_y = p;
  }
  const float span = std::max(hi_x.x - lo_x.x, hi_y.y - lo_y.y);
  const float margin = span * span * 1e-4f;
  if (margin > 0.0f) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const HullPoint p = pts[i];
      const bool inside = Turn(lo_x, lo_y, p) > margin && Turn(lo_y, hi_x, p) > margin &&
                          Turn(hi_x, hi_y, p) > margin && Turn(hi_y, lo_x, p) > margin;
      if (!inside) pts[kept++] = p;
    }
    m = kept;
  }
  HullPoint* hull = static_cast<HullPoint*>(Heap_alloc((2 * m + 1) * sizeof(HullPoint)));
  if (hull == nullptr) {
    if (pts != stack_points) Heap_free(pts);
    return 0;
  }
  std::sort(pts, pts + m, [](const HullPoint& a, const HullPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  uint64_t k = 0;
  for (uint64_t i = 0; i < m; ++i) {
    while (k >= 2 && Turn(hull[k - 2], hull[k - 1], pts[i]) <= 0.0f) --k;
    hull[k++] = pts[i];
  }
  for (uint64_t i = m - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Turn(hull[k - 2], hull[k - 1], pts[i]) <= 0.0f) --k;
    hull[k++] = pts[i];
  }
  if (pts != stack_points) Heap_free(pts);
  --k;  // the last point repeats the first
  *out_hull = reinterpret_cast<float*>(hull);
  return uint32_t(k);
}

}  // namespace brim

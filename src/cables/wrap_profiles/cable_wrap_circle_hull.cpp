// Convex hull of circles: each circle becomes 24 points, then the monotone
// chain over all points sorted by x and y.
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

}  // namespace

uint32_t CableWrap_circle_hull(const float* x, const float* y, const float* radius, uint32_t count,
                               const float* extra, uint32_t extra_count, float** out_hull) {
  *out_hull = nullptr;
  const uint64_t n = uint64_t(count) * kCableWrapCirclePoints + extra_count;
  if (n <= 2) return 0;
  HullPoint* pts = static_cast<HullPoint*>(Heap_alloc(n * sizeof(HullPoint)));
  HullPoint* hull = static_cast<HullPoint*>(Heap_alloc(2 * n * sizeof(HullPoint)));
  if (pts == nullptr || hull == nullptr) {
    Heap_free(pts);
    Heap_free(hull);
    return 0;
  }
  float cs[kCableWrapCirclePoints], sn[kCableWrapCirclePoints];
  for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j) {
    const float a = float(j) * (6.28318530718f / float(kCableWrapCirclePoints));
    cs[j] = std::cos(a);
    sn[j] = std::sin(a);
  }
  uint64_t m = 0;
  for (uint32_t c = 0; c < count; ++c)
    for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j) pts[m++] = {x[c] + radius[c] * cs[j], y[c] + radius[c] * sn[j]};
  for (uint32_t e = 0; e < extra_count; ++e) pts[m++] = {extra[2 * e], extra[2 * e + 1]};
  std::sort(pts, pts + n, [](const HullPoint& a, const HullPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    while (k >= 2 && Turn(hull[k - 2], hull[k - 1], pts[i]) <= 0.0f) --k;
    hull[k++] = pts[i];
  }
  for (uint64_t i = n - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Turn(hull[k - 2], hull[k - 1], pts[i]) <= 0.0f) --k;
    hull[k++] = pts[i];
  }
  Heap_free(pts);
  --k;  // the last point repeats the first
  *out_hull = reinterpret_cast<float*>(hull);
  return uint32_t(k);
}

}  // namespace brim

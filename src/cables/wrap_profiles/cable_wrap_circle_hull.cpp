// Convex hull of circles: each circle becomes 24 points, those well inside
// the extreme points' octagon are left out, then the monotone chain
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
  // Points well inside the octagon of the extreme points (along x, y and
  // both diagonals) cannot be hull vertices: leave them out before sorting.
  // The margin keeps every point whose side a rounding could flip.
  HullPoint e[8] = {pts[0], pts[0], pts[0], pts[0], pts[0], pts[0], pts[0], pts[0]};
  for (uint64_t i = 1; i < n; ++i) {
    const HullPoint& p = pts[i];
    if (p.x < e[0].x) e[0] = p;                  // left
    if (p.x + p.y < e[1].x + e[1].y) e[1] = p;  // lower left
    if (p.y < e[2].y) e[2] = p;                  // bottom
    if (p.x - p.y > e[3].x - e[3].y) e[3] = p;  // lower right
    if (p.x > e[4].x) e[4] = p;                  // right
    if (p.x + p.y > e[5].x + e[5].y) e[5] = p;  // upper right
    if (p.y > e[6].y) e[6] = p;                  // top
    if (p.x - p.y < e[7].x - e[7].y) e[7] = p;  // upper left
  }
  const float span = std::max(e[4].x - e[0].x, e[6].y - e[2].y);
  const float margin = span * span * 1e-4f;
  if (margin > 0.0f) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const HullPoint p = pts[i];
      bool inside = true;
      for (int k = 0; k < 8 && inside; ++k) {
        const HullPoint& a = e[k];
        const HullPoint& b = e[(k + 1) & 7];
        // A repeated extreme gives no edge; the others bound the octagon.
        if (a.x == b.x && a.y == b.y) continue;
        inside = Turn(a, b, p) > margin;
      }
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

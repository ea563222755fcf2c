// Convex hull of circles: each circle becomes 24 points, those well inside
// the extreme points' octagon are left out, then the monotone chain over
// the rest sorted by x and y.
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
  // The extreme points along x, y and both diagonals: on a circle they are
  // its points 0, 3, 6, ... 21 (the directions are multiples of 45
  // degrees), so they come before any point is made. Their octagon lies in
  // the hull; points well inside it cannot be hull vertices and are left
  // out, whole circles at once where the circle's bound allows. The margin
  // keeps every point whose side a rounding could flip.
  HullPoint e[8];
  bool first = true;
  auto extreme = [&](const HullPoint& p) {
    if (first) {
      for (HullPoint& q : e) q = p;
      first = false;
      return;
    }
    if (p.x < e[0].x) e[0] = p;                  // left
    if (p.x + p.y < e[1].x + e[1].y) e[1] = p;  // lower left
    if (p.y < e[2].y) e[2] = p;                  // bottom
    if (p.x - p.y > e[3].x - e[3].y) e[3] = p;  // lower right
    if (p.x > e[4].x) e[4] = p;                  // right
    if (p.x + p.y > e[5].x + e[5].y) e[5] = p;  // upper right
    if (p.y > e[6].y) e[6] = p;                  // top
    if (p.x - p.y < e[7].x - e[7].y) e[7] = p;  // upper left
  };
  constexpr uint32_t kStep = kCableWrapCirclePoints / 8;
  for (uint32_t c = 0; c < count; ++c)
    for (uint32_t j = 0; j < kCableWrapCirclePoints; j += kStep)
      extreme({x[c] + radius[c] * table.cs[j], y[c] + radius[c] * table.sn[j]});
  for (uint32_t k = 0; k < extra_count; ++k) extreme({extra[2 * k], extra[2 * k + 1]});
  const float span = std::max(e[4].x - e[0].x, e[6].y - e[2].y);
  const float margin = span * span * 1e-4f;
  // Edge k as A y - B x + C > margin for points on its inner side; a
  // repeated extreme gives no edge. Without a margin nothing is left out.
  float A[8], B[8], C[8], L[8];
  int edges = 0;
  if (margin > 0.0f)
    for (int k = 0; k < 8; ++k) {
      const HullPoint& a = e[k];
      const HullPoint& b = e[(k + 1) & 7];
      if (a.x == b.x && a.y == b.y) continue;
      A[edges] = b.x - a.x;
      B[edges] = b.y - a.y;
      C[edges] = B[edges] * a.x - A[edges] * a.y;
      L[edges] = std::sqrt(A[edges] * A[edges] + B[edges] * B[edges]);
      ++edges;
    }
  auto depth = [&](float px, float py) {
    float least = 3e38f;
    for (int k = 0; k < edges; ++k) least = std::min(least, A[k] * py - B[k] * px + C[k]);
    return edges ? least : -1.0f;
  };
  uint64_t m = 0;
  for (uint32_t c = 0; c < count; ++c) {
    if (edges) {
      float least = 3e38f;
      for (int k = 0; k < edges; ++k)
        least = std::min(least, A[k] * y[c] - B[k] * x[c] + C[k] - 1.0001f * radius[c] * L[k]);
      if (least > margin) continue;
    }
    for (uint32_t j = 0; j < kCableWrapCirclePoints; ++j) {
      const HullPoint p = {x[c] + radius[c] * table.cs[j], y[c] + radius[c] * table.sn[j]};
      pts[m] = p;
      m += depth(p.x, p.y) > margin ? 0 : 1;
    }
  }
  for (uint32_t k = 0; k < extra_count; ++k) {
    const HullPoint p = {extra[2 * k], extra[2 * k + 1]};
    pts[m] = p;
    m += depth(p.x, p.y) > margin ? 0 : 1;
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

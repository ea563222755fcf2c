// The planar polygon routines of the settling solver.
#include <cmath>
#include <cstring>

#include "instancing/settle_supports/settle_supports.h"

namespace brim {

namespace {
// Turns at most this far from straight are dropped from a hull.
constexpr float kHullTurn = 1e-9f;
// Slack of the edge test of the containment check, in length units squared.
constexpr float kContainSlack = 1e-6f;
// Vertices this far outside a half plane still count as inside.
constexpr float kClipSlack = 1e-7f;

float Cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
}  // namespace

float Polygon2_area(const Vec2* points, int32_t n) {
  if (n < 3) return 0.0f;
  float twice = 0.0f;
  for (int32_t i = 2; i < n; ++i) twice += Cross(points[0], points[i - 1], points[i]);
  return std::fabs(twice) * 0.5f;
}

bool Point2_compare_xy(Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

int32_t Polygon2_convex_hull(Vec2* points, int32_t n, Vec2* out) {
  if (n < 3) return 0;
  // Insertion sort: stable, and it cannot run off the array when a NaN
  // makes the order inconsistent (a library sort may).
  for (int32_t i = 1; i < n; ++i) {
    const Vec2 v = points[i];
    int32_t j = i;
    while (j > 0 && Point2_compare_xy(v, points[j - 1])) {
      points[j] = points[j - 1];
      --j;
    }
    points[j] = v;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 2 && Cross(out[k - 2], out[k - 1], points[i]) <= kHullTurn) --k;
    out[k++] = points[i];
  }
  for (int32_t i = n - 2, lower = k + 1; i >= 0; --i) {
    while (k >= lower && Cross(out[k - 2], out[k - 1], points[i]) <= kHullTurn) --k;
    out[k++] = points[i];
  }
  return k - 1;
}

bool Polygon2_contains_with_margin(const Vec2* polygon, int32_t n, Vec2 point, float margin) {
  if (n < 3) return false;
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 a = polygon[i], b = polygon[i + 1 == n ? 0 : i + 1];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float length = std::sqrt(ex * ex + ey * ey);
    const float side = ex * (point.y - a.y) - ey * (point.x - a.x);
    // Written as "not at least" so that a NaN fails the test.
    if (!(side >= length * margin - kContainSlack)) return false;
  }
  return true;
}

int32_t Polygon2_clip_half_plane(const Vec2* polygon, int32_t n, Vec2* out, float a, float b, float c) {
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 p = polygon[i], q = polygon[i + 1 == n ? 0 : i + 1];
    const float fp = a * p.x + b * p.y - c, fq = a * q.x + b * q.y - c;
    if (fp >= -kClipSlack && k < kPolygon2Capacity) out[k++] = p;
    if ((fp < 0.0f) != (fq < 0.0f) && k < kPolygon2Capacity) {
      const float t = fp / (fp - fq);
      out[k++] = Vec2{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
    }
  }
  return k;
}

int32_t Polygon2_clip_convex(const Vec2* polygon, int32_t n, const Vec2* clip, int32_t m, Vec2* out) {
  if (n <= 0) return 0;
  Vec2 work[kPolygon2Capacity];
  const Vec2* current = polygon;
  int32_t count = n;
  for (int32_t i = 0; i < m && count > 0; ++i) {
    const Vec2 p = clip[i], q = clip[i + 1 == m ? 0 : i + 1];
    const float a = p.y - q.y, b = q.x - p.x;
    Vec2* target = current == out ? work : out;
    count = Polygon2_clip_half_plane(current, count, target, a, b, a * p.x + b * p.y);
    current = target;
  }
  if (count > kPolygon2Capacity) count = kPolygon2Capacity;
  if (current != out && count > 0) std::memmove(out, current, static_cast<size_t>(count) * sizeof(Vec2));
  return count;
}

}  // namespace brim

// Closest points of a segment and a triangle: both ends against the
// triangle, the segment against each edge, and the plane crossing.
#include <cmath>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "fitting/contact/contact.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

constexpr float kPointLength2 = 1e-20f;
// Compared against a * e, so the test doesn't depend on the lengths: denom / (a * e) is the
// squared sine of the angle between the two directions.
constexpr float kParallel = 1e-12f;
constexpr float kPlaneDenominator = 1e-20f;

void Along(const float a[3], const float d[3], float t, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + d[k] * t;
}
float Clamp01(float t) { return t < 0 ? 0.0f : (t > 1 ? 1.0f : t); }
float Dist2(const float a[3], const float b[3]) {
  float d[3];
  Array3f_sub(a, b, d);
  return Array3f_dot(d, d);
}

// Closest parameters of p + s d1 and q + t d2, both in [0, 1].
void Segment_params(const float p[3], const float d1[3], const float q[3], const float d2[3], float* s, float* t) {
  float r[3];
  Array3f_sub(p, q, r);
  const float a = Array3f_dot(d1, d1), e = Array3f_dot(d2, d2), f = Array3f_dot(d2, r);
  // The point-like cases come first because the general formulas below divide by e and by a.
  if (a <= kPointLength2 && e <= kPointLength2) {
    *s = *t = 0;
    return;
  }
  if (a <= kPointLength2) {
    *s = 0;
    *t = Clamp01(f / e);
    return;
  }
  const float c = Array3f_dot(d1, r);
  if (e <= kPointLength2) {
    *t = 0;
    *s = Clamp01(-c / a);
    return;
  }
  const float b = Array3f_dot(d1, d2);
  const float denom = a * e - b * b;
  // Parallel lines have no single closest s, so the middle of the first segment stands in and t
  // follows from it.
  float sv = denom > kParallel * a * e ? Clamp01((b * f - c * e) / denom) : 0.5f;
  // This t is the best one for the chosen s. If it leaves [0, 1], t is pinned to that end and s is
  // solved again for it, since the old s matched a t that no longer holds.
  float tv = (b * sv + f) / e;
  if (tv < 0) {
    tv = 0;
    sv = Clamp01(-c / a);
  } else if (tv > 1) {
    tv = 1;
    sv = Clamp01((b - c) / a);
  }
  *s = sv;
  *t = tv;
}

}  // namespace

SegmentTriangleHit Segment_triangle_closest(const float a[3], const float b[3], const float t0[3], const float t1[3],
                                            const float t2[3]) {
  SegmentTriangleHit best{};
  best.distance2 = INFINITY;
  auto offer = [&](const float s[3], float u, const float q[3], float w0, float w1, float w2) {
    const float d2 = Dist2(s, q);
    // Strictly less keeps the earlier candidate on a tie. Written as a negation, it also turns
    // away a NaN distance, so distance2 stays INFINITY if no candidate has a usable one.
    if (!(d2 < best.distance2)) return;
    for (int k = 0; k < 3; ++k) {
      best.on_segment[k] = s[k];
      best.on_triangle[k] = q[k];
    }
    best.distance2 = d2;
    best.u = u;
    best.barycentric[0] = w0;
    best.barycentric[1] = w1;
    best.barycentric[2] = w2;
  };
  float q[3], w0, w1, w2;
  Triangle_closest_point(a, t0, t1, t2, q, &w0, &w1, &w2);
  offer(a, 0.0f, q, w0, w1, w2);
  Triangle_closest_point(b, t0, t1, t2, q, &w0, &w1, &w2);
  offer(b, 1.0f, q, w0, w1, w2);
  float d[3];
  Array3f_sub(b, a, d);
  const float* corner[3] = {t0, t1, t2};
  for (int i = 0; i < 3; ++i) {
    const float* e0 = corner[i];
    const float* e1 = corner[(i + 1) % 3];
    float e[3];
    Array3f_sub(e1, e0, e);
    float s, t;
    Segment_params(a, d, e0, e, &s, &t);
    float ps[3], pe[3];
    Along(a, d, s, ps);
    Along(e0, e, t, pe);
    // A point on edge i gives the opposite corner no weight. For i = 2 and t = 0.25 the edge runs
    // from t2 to t0, so the weights are 0.25, 0, 0.75.
    float w[3] = {0, 0, 0};
    w[i] = 1 - t;
    w[(i + 1) % 3] = t;
    offer(ps, s, pe, w[0], w[1], w[2]);
  }
  float e1[3], e2[3], n[3];
  Array3f_sub(t1, t0, e1);
  Array3f_sub(t2, t0, e2);
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  // n is not normalised; its length cancels in the division for u. A segment parallel to the
  // plane, or a triangle without area, gives a denom near zero and is left to the end and edge
  // candidates.
  const float denom = Array3f_dot(n, d);
  if (std::fabs(denom) > kPlaneDenominator) {
    float r[3];
    Array3f_sub(t0, a, r);
    const float u = Array3f_dot(n, r) / denom;
    if (u >= 0 && u <= 1) {
      float x[3];
      Along(a, d, u, x);
      // The plane crossing may lie outside the triangle. Taking the triangle point closest to x
      // keeps the offered pair valid, and it wins only if it is nearer than the others.
      Triangle_closest_point(x, t0, t1, t2, q, &w0, &w1, &w2);
      offer(x, u, q, w0, w1, w2);
    }
  }
  return best;
}

}  // namespace brim

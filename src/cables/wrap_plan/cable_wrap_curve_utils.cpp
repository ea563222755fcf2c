// Evaluating host curves by arc length: points, nearest points over a span
// and plane crossings.
#include <cmath>

#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

namespace {

// The segment i (first <= i < last) with arc(i) <= s, by bisection.
uint32_t segment_at(const CableWrapCurves* v, uint64_t first, uint64_t last, float s) {
  // Needs at least two points. The result stays below last even when s is at or past the end, so
  // callers may read point i + 1. An s before the curve gives the first segment.
  uint64_t lo = first, hi = last;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (v->arc_length[mid] <= s)
      lo = mid;
    else
      hi = mid;
  }
  return uint32_t(lo);
}

}  // namespace

void CableWrap_curve_point(const CableWrapCurves* v, uint64_t curve, float s, float point[3], float direction[3],
                           uint32_t* segment) {
  const Curves* c = v->curves;
  const uint64_t first = uint64_t(c->offsets.data[curve]), last = uint64_t(c->offsets.data[curve + 1]) - 1;
  const float* arc = v->arc_length;
  const float end = arc[last];
  s = s < 0.0f ? 0.0f : (s > end ? end : s);
  // A NaN passes through both comparisons of the clamp unchanged, so it is caught here and treated
  // as the curve's start.
  if (!(s == s)) s = 0.0f;
  const uint32_t i = segment_at(v, first, last, s);
  const float len = arc[i + 1] - arc[i];
  // Repeated points make a segment of no length. The fraction is then 0 instead of a division by
  // zero.
  float t = len > 1e-12f ? (s - arc[i]) / len : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  const float d[3] = {X[i + 1] - X[i], Y[i + 1] - Y[i], Z[i + 1] - Z[i]};
  if (point) point[0] = X[i] + t * d[0], point[1] = Y[i] + t * d[1], point[2] = Z[i] + t * d[2];
  if (direction) {
    const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (l2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(l2);
      direction[0] = d[0] * inv, direction[1] = d[1] * inv, direction[2] = d[2] * inv;
    } else {
      // A segment without length has no direction, so callers get a fixed unit vector rather than
      // NaN.
      direction[0] = 0.0f, direction[1] = 0.0f, direction[2] = 1.0f;
    }
  }
  if (segment) *segment = i;
}

// Projects q onto each segment from the one holding start up to those beginning by end. The
// projection is clamped to whole segments, so the arc returned can lie outside start..end by part
// of a segment. With no segment visited the distance is 3e38 and the arc 0.
float CableWrap_closest_on_curve_span(const CableWrapCurves* v, uint64_t curve, const float q[3], float start,
                                      float end, float* arc_out) {
  const Curves* c = v->curves;
  const uint64_t first = uint64_t(c->offsets.data[curve]), last = uint64_t(c->offsets.data[curve + 1]) - 1;
  const float* arc = v->arc_length;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  float best = 3e38f, best_arc = 0.0f;
  bool any = false;
  for (uint64_t i = segment_at(v, first, last, start); i + 1 <= last; ++i) {
    if (arc[i] > end) break;
    const float d[3] = {X[i + 1] - X[i], Y[i + 1] - Y[i], Z[i + 1] - Z[i]};
    const float w[3] = {q[0] - X[i], q[1] - Y[i], q[2] - Z[i]};
    const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    float t = dd > 1e-20f ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float e[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
    const float d2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // Squared distances are compared, and the root is taken once at the end. On a tie the earlier
    // segment stays.
    if (!any || d2 < best) best = d2, best_arc = arc[i] + t * (arc[i + 1] - arc[i]), any = true;
  }
  if (arc_out) *arc_out = any ? best_arc : 0.0f;
  return any ? std::sqrt(best) : 3e38f;
}

// Newton steps along the curve towards the plane through o with normal n. A point 0.02 beyond the
// plane, on a segment whose direction has a dot product of 0.5 with n, moves back by 0.04.
// Segments bend, so up to four steps are taken.
float CableWrap_plane_crossing(const CableWrapCurves* v, uint64_t curve, float start, const float o[3],
                               const float n[3], float low, float high) {
  float s = start;
  for (int step = 0; step < 4; ++step) {
    float p[3], u[3];
    CableWrap_curve_point(v, curve, s, p, u, nullptr);
    const float m = (p[0] - o[0]) * n[0] + (p[1] - o[1]) * n[1] + (p[2] - o[2]) * n[2];
    if (std::fabs(m) < 1e-6f) break;
    const float l = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
    // Where the curve runs nearly within the plane, m / l would become a huge jump, so the last
    // position is kept.
    if (std::fabs(l) < 0.3f) break;
    s -= m / l;
    s = s < low ? low : (s > high ? high : s);
  }
  return s;
}

}  // namespace brim

// The one-curve shapes: positions written in place, then finished as one
// curve. Arithmetic stays in float, with the angle constants as floats, so
// every shape lands on the same bits on every platform.
#include <cmath>

#include "curves/primitives/curve_primitives.h"
#include "curves/primitives/curve_primitives_internal.h"

namespace brim {

namespace {

// s + 1 points from point(i, t) with t = i / s, then one curve; the set
// stays empty when the count passes the offsets or memory runs out.
template <class Point>
void SingleCurve(Curves* out, int32_t s, int closed, Point point) {
  // The sum is taken in 64 bits, so the largest int32 value of s gives 2147483648 points here
  // instead of overflowing before the limit is checked.
  const uint64_t n = static_cast<uint64_t>(s) + 1;
  if (s < 0 || n > kCurvesMaxPoints) return;
  if (!VectorArray_resize(&out->positions, n)) return;
  float* x = out->positions.x.data;
  float* y = out->positions.y.data;
  float* z = out->positions.z.data;
  const float fs = static_cast<float>(s);
  for (uint64_t i = 0; i < n; ++i) {
    // With s = 4 the values of t are 0, 0.25, 0.5, 0.75 and exactly 1, since the last i and fs are
    // the same float. A count of zero would divide 0 by 0, so the single point gets t = 0.
    const float t = s ? static_cast<float>(i) / fs : 0.0f;
    const Vec3 p = point(i, t);
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
  }
  if (!Curves_set_single_curve(out, closed)) Curves_clear(out);
}

}  // namespace

void Curves_create_line_from_to(Vec3 start, Vec3 end, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  // Zero or negative segments give a one-point curve at start; end is then ignored.
  const int32_t s = segments < 0 ? 0 : segments;
  SingleCurve(out, s, 0, [&](uint64_t, float t) {
    if (s == 0) return start;
    // Weighting both ends, rather than adding a step to start, makes finite end points come out
    // exactly: t = 0 leaves start alone and t = 1 leaves end alone.
    const float u = 1.0f - t;
    return Vec3{t * end.x + u * start.x, t * end.y + u * start.y, t * end.z + u * start.z};
  });
}

// The sign of length is dropped, so the line runs upwards along Y: centre.y = 1 with length 2 or
// -2 goes from 0 to 2. The null check and the clearing happen in Curves_create_line_from_to.
void Curves_create_line(Vec3 centre, float length, int32_t segments, Curves* out) {
  const float h = std::fabs(length) * 0.5f;
  Curves_create_line_from_to(Vec3{centre.x, centre.y - h, centre.z}, Vec3{centre.x, centre.y + h, centre.z}, segments,
                             out);
}

void Curves_create_circle(Vec3 centre, float radius, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  // Fewer than three segments are raised to three. With 4 segments the five points sit at 0, 90,
  // 180, 270 and 360 degrees, so the last comes back to the first within rounding.
  SingleCurve(out, segments < 3 ? 3 : segments, 1, [&](uint64_t, float t) {
    const float a = t * kCurveTwoPi;
    return Vec3{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z};
  });
}

void Curves_create_arc(Vec3 centre, float radius, float start_angle, float end_angle, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  const float start = start_angle * kCurveDegreesToRadians;
  // The sweep stays in degrees until each point converts it, and may be negative, which runs the
  // arc clockwise. From 90 to 180 degrees in 2 segments the points lie at 90, 135 and 180.
  const float sweep = end_angle - start_angle;
  SingleCurve(out, segments <= 0 ? 1 : segments, 0, [&](uint64_t, float t) {
    const float a = t * sweep * kCurveDegreesToRadians + start;
    return Vec3{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z};
  });
}

void Curves_create_helix(Vec3 centre, float radius, float height, float turns, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  SingleCurve(out, segments < 2 ? 2 : segments, 0, [&](uint64_t, float t) {
    const float a = t * turns * kCurveTwoPi;
    // The axis is Y and centre is the middle of the helix: height 4 climbs from centre.y - 2 to
    // centre.y + 2. Negative turns reverse the winding without changing the climb.
    return Vec3{centre.x + radius * std::cos(a), centre.y + (t - 0.5f) * height, centre.z + radius * std::sin(a)};
  });
}

void Curves_create_spiral(Vec3 centre, float start_radius, float end_radius, float turns, int32_t segments,
                          Curves* out) {
  if (!out) return;
  Curves_clear(out);
  const float sweep = turns * kCurveTwoPi;
  SingleCurve(out, segments <= 0 ? 1 : segments, 0, [&](uint64_t, float t) {
    const float a = t * sweep;
    // The radius changes linearly with the angle, so from 1 to 3 it is 2 halfway through the
    // turns. Equal radii trace a circle.
    const float r = t * (end_radius - start_radius) + start_radius;
    return Vec3{centre.x + r * std::cos(a), centre.y + r * std::sin(a), centre.z};
  });
}

void Curves_create_trefoil(Vec3 centre, float scale, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  // One turn of a closes the knot, because the sines and cosines use whole multiples of it. At t =
  // 0 the point is centre plus (0, 3 * scale, 0).
  SingleCurve(out, segments < 4 ? 4 : segments, 1, [&](uint64_t, float t) {
    const float a = t * kCurveTwoPi;
    return Vec3{(std::sin(a) + 2.0f * std::sin(2.0f * a)) * scale + centre.x,
                (std::cos(a) + 2.0f * std::cos(2.0f * a)) * scale + centre.y, std::sin(3.0f * a) * scale + centre.z};
  });
}

}  // namespace brim

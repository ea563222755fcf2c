// Bend opening, bend measure, segment length fitting and the rotation the
// crest rule turns with.
#include "cables/polyline_limits/cable_polyline_limits.h"

#include <cmath>
#include <cstring>

#include "runtime/math/math.h"

namespace brim {
namespace {

// Moves the points of a polyline directly until bends and segment lengths come within their
// limits. The bend sweep takes each run of three neighbours and either shares a correction among
// them or, at a marked contact, turns the outer two about the middle one. The bend measure uses
// the same offset and allowance as the sweep, so a ratio above 1 is what the sweep acts on. The
// length fitting works from the ends instead. Correcting one place disturbs its neighbours, so a
// single call reduces the bends but does not promise to clear them.
constexpr float kPi = 3.14159265358979f;
// Below this length a segment has no dependable direction, and dividing by its length would blow
// up.
constexpr float kMinSegment = 1e-9f;
constexpr float kShortest = 0.3f;  // of the rest length

Vec3 P(const float* x, const float* y, const float* z, uint32_t i) { return Vec3{x[i], y[i], z[i]}; }
void Set(float* x, float* y, float* z, uint32_t i, Vec3 p) { x[i] = p.x, y[i] = p.y, z[i] = p.z; }

// Moves b along the segment a-b so that its length lies within [0.3 h, h].
void fit(Vec3 a, Vec3* b, float h) {
  // Coincident points are left alone, as there is no direction to stretch them in; the negated
  // comparison also stops on NaN.
  const Vec3 d = Vec3_sub(*b, a);
  const float g = Vec3_length(d);
  if (!(g > kMinSegment)) return;
  // For h = 1, a segment of length 2 is scaled by 0.5 down to 1, one of length 0.1 is scaled by 3
  // up to 0.3, and one of length 0.5 is not touched.
  if (g > h) {
    *b = Vec3_add(a, Vec3_scale(d, h / g));
  } else if (g < kShortest * h) {
    *b = Vec3_add(a, Vec3_scale(d, kShortest * h / g));
  }
}

}  // namespace

// The sweep runs from start to end and writes each result at once, so every triple already sees
// the points moved by the one before it. Fewer than three points or a radius that is not positive
// changes nothing. Without marks or without a direction no point can count as a crest.
void CableBuilder_limit_bend(float* x, float* y, float* z, uint32_t n, float min_radius, int32_t free_end,
                             const uint8_t* marks, const float dir_in[3]) {
  if (n < 3 || !(min_radius > 0.0f)) return;
  const Vec3 dir = dir_in ? Vec3{dir_in[0], dir_in[1], dir_in[2]} : Vec3{0, 0, 0};
  for (uint32_t i = 2; i < n; ++i) {
    Vec3 p0 = P(x, y, z, i - 2), p1 = P(x, y, z, i - 1), p2 = P(x, y, z, i);
    const Vec3 e1 = Vec3_sub(p1, p0), e2 = Vec3_sub(p2, p1);
    const float L1 = Vec3_length(e1), L2 = Vec3_length(e2);
    // Equals p1 minus the midpoint of p0 and p2, that is, how far the middle point stands off the
    // chord.
    const Vec3 delta = Vec3_scale(Vec3_sub(e1, e2), 0.5f);
    const float t = Vec3_length(delta);
    const float u = 0.5f * (L1 + L2);
    // The offset that points spaced u apart on a circle of the minimum radius would show, to a
    // close approximation. With u = 0.1 and a radius of 0.5 it is 0.01 / 1 = 0.01, so an offset of
    // 0.03 is three times too sharp.
    const float w = u * u / (2.0f * min_radius);
    if (!(t > w)) continue;
    // Weights of 0 pin a point: a the last point unless the end is free, b the first point of the
    // polyline.
    const float a = (i == n - 1 && !free_end) ? 0.0f : 1.0f;
    const float b = i == 2 ? 0.0f : 1.0f;
    const float c = a + b;
    // A marked point bent the other way, or not bent toward `dir` at all, takes the ordinary
    // correction and does move.
    if (!marks || !marks[i - 1] || !(Vec3_dot(delta, dir) > 0.0f)) {
      // Chosen so that the remaining offset is exactly w: the middle moves back by f and the
      // midpoint of its neighbours forward by 0.25 c f. With both neighbours free and w / t = 1/3,
      // f is (2/3) / 1.5 = 0.444, and 1 - 1.5 * 0.444 leaves 1/3 of the offset. With both pinned,
      // the middle point does all the work.
      const float f = (1.0f - w / t) / (0.25f * c + 1.0f);
      p1 = Vec3_sub(p1, Vec3_scale(delta, f));
      p0 = Vec3_add(p0, Vec3_scale(delta, 0.5f * f * b));
      p2 = Vec3_add(p2, Vec3_scale(delta, 0.5f * f * a));
      Set(x, y, z, i - 2, p0);
      Set(x, y, z, i - 1, p1);
      Set(x, y, z, i, p2);
      continue;
    }
    // A crest over a contact: the contact stays and its neighbours turn.
    if (!(L1 > kMinSegment) || !(L2 > kMinSegment) || !(c > 0.0f)) continue;
    const Vec3 d1 = Vec3_scale(e1, 1.0f / L1), d2 = Vec3_scale(e2, 1.0f / L2);
    float dot = Vec3_dot(d2, d1);
    // Rounding can take the product of two unit vectors just past 1, where acos gives NaN.
    dot = dot < -1.0f ? -1.0f : (dot > 1.0f ? 1.0f : dot);
    const float theta = std::acos(dot);
    // The turn allowed at a corner between chords of length u on the tightest circle. For u equal
    // to the radius it is 2 asin(0.5) = 60 degrees, so a corner of 90 has 30 too many: 15 for each
    // free neighbour, or all 30 for one when the other is pinned. When u reaches the circle's
    // diameter no chord fits, and a half turn is allowed.
    const float phi = 2.0f * min_radius > u ? 2.0f * std::asin(u / (2.0f * min_radius)) : kPi;
    const float excess = theta - phi;
    if (!(excess > 0.0f)) continue;
    const float centre[3] = {p1.x, p1.y, p1.z};
    if (b > 0.0f) {
      // The previous point swings toward the backward extension of the next segment, and the next
      // point toward the forward extension of the previous one. Both directions were taken before
      // anything moved and lie in one plane, so the two turns add up to the excess.
      const float toward[3] = {-d2.x, -d2.y, -d2.z};
      CableBuilder_rotate_about(x, y, z, i - 2, centre, toward, excess * b / c);
    }
    if (a > 0.0f) {
      const float toward[3] = {d1.x, d1.y, d1.z};
      CableBuilder_rotate_about(x, y, z, i, centre, toward, excess * a / c);
    }
  }
}

// Returns the largest offset divided by its allowance over the inner points, or 0 when there are
// fewer than three points. The points themselves are only read.
float CableBuilder_bend_excess(const float* x, const float* y, const float* z, uint32_t n, float min_radius,
                               uint8_t* marks_out, float threshold) {
  if (marks_out && n) memset(marks_out, 0, n);
  float worst = 0.0f;
  for (uint32_t j = 1; j + 1 < n; ++j) {
    const Vec3 p0 = P(x, y, z, j - 1), p1 = P(x, y, z, j), p2 = P(x, y, z, j + 1);
    const Vec3 e1 = Vec3_sub(p1, p0), e2 = Vec3_sub(p2, p1);
    const float u = 0.5f * (Vec3_length(e1) + Vec3_length(e2));
    const float w = u * u / (2.0f * min_radius);
    // Three nearly coincident points have almost no allowance, and dividing by it would report a
    // huge bend where there is none.
    if (!(w > 1e-12f)) continue;
    const float ratio = Vec3_length(Vec3_scale(Vec3_sub(e1, e2), 0.5f)) / w;
    if (ratio > worst) worst = ratio;
    if (marks_out && ratio > threshold) {
      // The window is cut at both ends of the array without letting the unsigned index wrap: with
      // n = 7, a bend at 5 marks 2 to 6, and one at 2 marks 0 to 5.
      const uint32_t lo = j > 3 ? j - 3 : 0;
      const uint32_t hi = j + 3 < n - 1 ? j + 3 : n - 1;
      for (uint32_t k = lo; k <= hi; ++k) marks_out[k] = 1;
    }
  }
  return worst;
}

// Walks forward from the start, fitting each segment to the point just placed. With a fixed end it
// then walks back from that end and spreads the mismatch left at the start over the cable.
// `rest[i]` belongs to the segment between points i - 1 and i, so `rest[0]` is never read.
void CableBuilder_fit_segment_lengths(float* x, float* y, float* z, uint32_t n, const float* rest,
                                      const float* s, int32_t end_free, const float start[3],
                                      const float end[3]) {
  if (n == 0) return;
  Set(x, y, z, 0, Vec3{start[0], start[1], start[2]});
  for (uint32_t i = 1; i < n; ++i) {
    Vec3 b = P(x, y, z, i);
    fit(P(x, y, z, i - 1), &b, rest[i]);
    Set(x, y, z, i, b);
  }
  // With a free end the forward walk is the final result; a single point simply stays on the
  // start.
  if (end_free || n < 2) return;
  Set(x, y, z, n - 1, Vec3{end[0], end[1], end[2]});
  for (uint32_t i = n - 1; i >= 1; --i) {
    Vec3 b = P(x, y, z, i - 1);
    fit(P(x, y, z, i), &b, rest[i]);
    Set(x, y, z, i - 1, b);
  }
  // The backward walk treats the end as fixed and may drag point 0 away; this is the way back to
  // where it belongs.
  const Vec3 drift = Vec3_sub(Vec3{start[0], start[1], start[2]}, P(x, y, z, 0));
  const float total = s[n - 1];
  if (!(total > kMinSegment)) return;
  for (uint32_t i = 1; i + 1 < n; ++i) {
    // The shift fades from the whole drift at the start to none at the end, so the end stays put.
    // For positions 0, 1 and 4 the middle point takes 0.75 of it. Each segment thus changes only
    // by its own share of the cable's length times the drift, where a shift of point 0 alone would
    // load it all on the first segment.
    const float f = 1.0f - s[i] / total;
    Set(x, y, z, i, Vec3_add(P(x, y, z, i), Vec3_scale(drift, f)));
  }
  // The full correction at point 0 is the start itself, exactly.
  Set(x, y, z, 0, Vec3{start[0], start[1], start[2]});
}

// Rotates in the plane spanned by the point's arm and `dir`. An arm of length 2 along x, turned 90
// degrees toward y, ends 2 along y. The angle is not capped, so a larger one swings past `dir`;
// the bend sweep passes no more than the angle between the two.
void CableBuilder_rotate_about(float* x, float* y, float* z, uint32_t index, const float centre[3],
                               const float dir[3], float angle) {
  const Vec3 c{centre[0], centre[1], centre[2]};
  const Vec3 r = Vec3_sub(P(x, y, z, index), c);
  const float d = Vec3_length(r);
  if (!(d > kMinSegment)) return;
  const Vec3 rh = Vec3_scale(r, 1.0f / d);
  const Vec3 dv{dir[0], dir[1], dir[2]};
  // Removes the part of `dir` that lies along the arm; what remains is at right angles to it and
  // shows which way to turn.
  const Vec3 q = Vec3_sub(dv, Vec3_scale(rh, Vec3_dot(dv, rh)));
  const float q2 = Vec3_length_sq(q);
  // An arm pointing along `dir` or straight against it defines no plane to turn in, so the point
  // stays. A cable folded exactly back on itself at a crest is such a case.
  if (!(q2 > 1e-12f)) return;
  const Vec3 qn = Vec3_scale(q, 1.0f / std::sqrt(q2));
  // The two unit vectors are perpendicular, so their cosine and sine mix has length 1, and scaling
  // by d restores the original distance from the centre.
  Set(x, y, z, index,
      Vec3_add(c, Vec3_scale(Vec3_add(Vec3_scale(rh, std::cos(angle)), Vec3_scale(qn, std::sin(angle))), d)));
}

}  // namespace brim

// Hanging spans: straight, a catenary found by Newton on sinh(w)/w, or a
// vertical drop. Solved and evaluated in double from the stored floats.
#include <cmath>
#include <cstring>

#include "cables/spans/cable_spans.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Chooses one of three shapes for a span and evaluates it by arc length. The init stores the
// shape's mode and constants, which the position and tangent functions read, so it must run first.
// The up vector must have unit length, because the chord is split into a rise along it and a level
// part across it.
constexpr double kStraightSlack = 1.0005;
constexpr double kWMin = 0.001, kWMax = 30.0;
constexpr int kNewtonSteps = 12;
constexpr double kAtanhLimit = 0.999999;

// w with sinh(w) / w = u.
double solve_w(double u) {
  double w;
  // First guesses: sinh(w)/w is about 1 + w²/6 for small w, and sinh(w) about half of e^w for
  // large w. For u = 1.5 the guess is 1.732, and one Newton step brings it to about 1.627.
  if (u < 3.0) {
    w = std::sqrt(6.0 * (u - 1.0));
  } else {
    const double L = std::log(2.0 * u);
    w = L + std::log(L + 1.0);
  }
  // Written as a negation so that the NaN from a u below 1 also becomes kWMin.
  if (!(w >= kWMin)) w = kWMin;
  for (int step = 0; step < kNewtonSteps; ++step) {
    const double A = (w * std::cosh(w) - std::sinh(w)) / (w * w);
    if (!(std::fabs(A) > 1e-12)) break;
    const double B = (std::sinh(w) / w - u) / A;
    double next = w - B;
    next = next < kWMin ? kWMin : (next > kWMax ? kWMax : next);
    w = next;
    if (1e-6 * next > std::fabs(B)) break;
  }
  return w;
}

}  // namespace

void CableSpan_init(CableSpan* span, const float start[3], const float end[3], float length, const float up[3]) {
  memset(span, 0, sizeof(*span));
  const double u3[3] = {up[0], up[1], up[2]};
  double d[3] = {double(end[0]) - start[0], double(end[1]) - start[1], double(end[2]) - start[2]};
  const double h = std::sqrt(Array3d_dot(d, d));
  const double g = Array3d_dot(d, u3);
  const double k[3] = {d[0] - g * u3[0], d[1] - g * u3[1], d[2] - g * u3[2]};
  const double r = std::sqrt(Array3d_dot(k, k));
  double L = double(length) > h ? double(length) : h;
  memcpy(span->start, start, sizeof(span->start));
  memcpy(span->end, end, sizeof(span->end));
  memcpy(span->up, up, sizeof(span->up));
  // End points that nearly coincide give a straight span as well, whatever length was asked for.
  if (!(L > kStraightSlack * h) || !(h > 1e-9)) {
    span->mode = 0;
    span->length = float(h);
    return;
  }
  span->length = float(L);
  if (r < 1e-4 * L) {
    span->mode = 2;
    // The span goes down by drop and back up by drop + g, which together make L: with the end 2
    // below the start and L = 6, it goes down 4 and up 2.
    const double drop = (L - g) / 2.0;
    span->drop = float(drop > 0.0 ? drop : 0.0);
    return;
  }
  span->mode = 1;
  for (int i = 0; i < 3; ++i) span->across[i] = float(k[i] / r);
  // With w = r / 2a, the catenary through both ends satisfies sinh(w)/w = sqrt(L² - g²)/r. A level
  // span with r = 4 and L = 6 gives u = 1.5, w of about 1.622 and a of about 1.233.
  const double w = solve_w(std::sqrt(L * L - g * g) / r);
  const double a = r / (2.0 * w);
  double ratio = g / L;
  // Keeps atanh finite when the span is almost all rise.
  ratio = ratio < -kAtanhLimit ? -kAtanhLimit : (ratio > kAtanhLimit ? kAtanhLimit : ratio);
  const double x0 = r / 2.0 - a * std::atanh(ratio);
  span->a = float(a);
  span->x0 = float(x0);
  span->sinh0 = float(std::sinh(-x0 / a));
  span->cosh0 = float(std::cosh(-x0 / a));
}

void CableSpan_point(const CableSpan* sp, float s_in, float out[3]) {
  double s = s_in < 0.0f ? 0.0 : (s_in > sp->length ? double(sp->length) : double(s_in));
  if (!(s >= 0.0)) s = 0.0;
  if (sp->mode == 1) {
    const double a = sp->a, x0 = sp->x0;
    // q is the slope at s, and zero at the lowest point. In the level example, s = 3 gives q = 0,
    // a point 2 across and about 2.01 below the start.
    const double q = s / a + double(sp->sinh0);
    const double along = a * std::asinh(q) + x0;
    const double rise = a * (std::sqrt(1.0 + q * q) - double(sp->cosh0));
    for (int i = 0; i < 3; ++i) out[i] = float(sp->start[i] + along * sp->across[i] + rise * sp->up[i]);
  } else if (sp->mode == 2) {
    const double off = s <= sp->drop ? -s : s - 2.0 * sp->drop;
    for (int i = 0; i < 3; ++i) out[i] = float(sp->start[i] + off * sp->up[i]);
  } else {
    const double f = sp->length > 0.0f ? s / sp->length : 0.0;
    for (int i = 0; i < 3; ++i) out[i] = float(sp->start[i] + (double(sp->end[i]) - sp->start[i]) * f);
  }
}

void CableSpan_tangent(const CableSpan* sp, float s_in, float out[3]) {
  const float s = s_in < 0.0f ? 0.0f : (s_in > sp->length ? sp->length : s_in);
  if (sp->mode == 1) {
    // The same slope as in CableSpan_point, so across + q × up points along the curve and only
    // needs normalizing.
    const float q = s / sp->a + sp->sinh0;
    float t[3];
    for (int i = 0; i < 3; ++i) t[i] = sp->across[i] + q * sp->up[i];
    const float l2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
    if (l2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(l2);
      for (int i = 0; i < 3; ++i) out[i] = t[i] * inv;
    } else {
      memcpy(out, sp->across, sizeof(float) * 3);
    }
  } else if (sp->mode == 2) {
    // The turning point itself still counts as going down.
    const float sign = s <= sp->drop ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i) out[i] = sign * sp->up[i];
  } else {
    float d[3];
    for (int i = 0; i < 3; ++i) d[i] = sp->end[i] - sp->start[i];
    const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (l2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(l2);
      for (int i = 0; i < 3; ++i) out[i] = d[i] * inv;
    } else {
      out[0] = 1, out[1] = 0, out[2] = 0;
    }
  }
}

}  // namespace brim

// Comparisons of stored points along an axis and for coincidence, and the
// error-bounded approximations that give line-plane and three-plane points
// their coordinates.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/geometry/boolean/exact/gbx_points.h"

namespace gbx {

namespace {

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// sign(P_axis Q_w - Q_axis P_w) sign(P_w) sign(Q_w).
int32_t exact_axis_sign(const ExactPoint& p, const ExactPoint& q, int axis) {
  // Subtracting P/Pw - Q/Qw over a common denominator leaves the sign of Pw Qw, so both weight
  // signs are multiplied back in. With P = 3, Pw = -1, Q = 2, Qw = 1 the difference is 5, and 5's
  // sign times -1 gives -1, matching -3 < 2.
  BigInt48 a, b;
  bigint_mul(a, p.v[axis], q.v[3]);
  bigint_mul(b, q.v[axis], p.v[3]);
  return bigint_sub(a, b).sign * p.v[3].sign * q.v[3].sign;
}

void set_approx(PointRecord& record, const Approx c[3]) {
  record.x = c[0].v;
  record.y = c[1].v;
  record.z = c[2].v;
  // One bound serves all three axes, so it has to be the largest of them.
  record.err = std::max({c[0].e, c[1].e, c[2].e, 0.0});
}

Approx exact_value(double x) { return {x, 0.0}; }

}  // namespace

int32_t PointStore::compare_axis(const PointRecord& p, const PointRecord& q, int axis) const {
  const double a = coord(p, axis), b = coord(q, axis);
  if (p.kind == kExplicit && q.kind == kExplicit) return a < b ? -1 : (a > b ? 1 : 0);
  const double diff = a - b;
  // An infinite err makes the bound infinite, so neither test below can pass and the exact
  // comparison decides.
  const double bound =
      ((std::fabs(diff) * kApproxEps + (q.err + p.err)) + kApproxTiny) * kCertifyFactor + kApproxTiny;
  if (diff > bound) return 1;
  if (diff < -bound) return -1;
  // Ties also end up here: once a point is not explicit, 0 can only come from the exact sign.
  ExactPoint ep, eq;
  exact_coordinates(p, ep);
  exact_coordinates(q, eq);
  return exact_axis_sign(ep, eq, axis);
}

bool PointStore::same_point(const PointRecord& a, const PointRecord& b) const {
  if (a.kind == kExplicit && b.kind == kExplicit) return a.x == b.x && a.y == b.y && a.z == b.z;
  const double m = ((a.err + b.err) * kCertifyFactor + kApproxTiny) * (1.0 + 0x1p-51);
  for (int k = 0; k < 3; ++k) {
    const double ak = coord(a, k), bk = coord(b, k);
    // One axis provably apart settles it. The filter can only reject; coincidence is left to the
    // exact test on all three axes.
    if (std::fabs(ak - bk) > (std::fabs(ak) + std::fabs(bk)) * kApproxEps + m) return false;
  }
  ExactPoint ea, eb;
  exact_coordinates(a, ea);
  exact_coordinates(b, eb);
  for (int k = 0; k < 3; ++k)
    if (exact_axis_sign(ea, eb, k) != 0) return false;
  return true;
}

bool approx_div(Approx n, Approx d, Approx& out) {
  const double ad = std::fabs(d.v);
  // Written as a negated > so that a NaN divisor is refused too. On false, out is left untouched.
  if (!(ad > d.e * kCertifyFactor + kApproxTiny)) return false;
  const double v = n.v / d.v;
  // The first term bounds the error inherited from n and d, the rest the division's own rounding.
  // For n = 6 with error 0.1 and d = 2 with error 0.5 it is (3 + 0.2) / (1.5 * 2), about 1.07,
  // which just reaches the extreme quotient 6.1 / 1.5.
  const double e = (std::fabs(n.v) * d.e + n.e * ad) / ((ad - d.e) * ad) * (1.0 + 0x1p-51) + std::fabs(v) * kApproxEps +
                   kApproxTiny;
  out = {v, e};
  return true;
}

Approx det3_approx(const Approx m[9]) {
  const Approx c0 = approx_sub(approx_mul(m[4], m[8]), approx_mul(m[5], m[7]));
  const Approx c1 = approx_sub(approx_mul(m[3], m[8]), approx_mul(m[5], m[6]));
  const Approx c2 = approx_sub(approx_mul(m[3], m[7]), approx_mul(m[4], m[6]));
  // c1 is the plain minor, so the alternating sign of the expansion comes from this subtraction.
  return approx_add(approx_sub(approx_mul(m[0], c0), approx_mul(m[1], c1)), approx_mul(m[2], c2));
}

void lpi_approx(const double p[3], const double q[3], const double r[3], const double s[3], const double t[3],
                PointRecord& record) {
  Approx e1[3], e2[3], d[3], f[3], n[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = approx_sub(exact_value(s[k]), exact_value(r[k]));
    e2[k] = approx_sub(exact_value(t[k]), exact_value(r[k]));
    d[k] = approx_sub(exact_value(q[k]), exact_value(p[k]));
    f[k] = approx_sub(exact_value(r[k]), exact_value(p[k]));
  }
  approx_cross(e1, e2, n);
  // The point is p + tq * d with tq = n.(r - p) / n.d, so the normal's length and direction
  // cancel. A line from z = 0 to z = 4 meets the plane z = 1 at tq = 1/4.
  const Approx den = approx_dot(n, d);
  const Approx num = approx_dot(n, f);
  Approx tq;
  if (approx_div(num, den, tq)) {
    Approx c[3];
    for (int k = 0; k < 3; ++k) c[k] = approx_add(exact_value(p[k]), approx_mul(tq, d[k]));
    set_approx(record, c);
    return;
  }
  // The midpoint carries no accuracy; the infinite err set with it sends compare_axis and
  // same_point to exact coordinates.
  record.x = (p[0] + q[0]) * 0.5;
  record.y = (p[1] + q[1]) * 0.5;
  record.z = (p[2] + q[2]) * 0.5;
  record.err = std::numeric_limits<double>::infinity();
}

bool tpi_approx(const double* const t[9], PointRecord& record) {
  Approx normal[3][3], offset[3];
  for (int i = 0; i < 3; ++i) {
    // t lists three triangles of three points each; triangle i gives the plane normal[i].x =
    // offset[i].
    const double *p0 = t[3 * i], *p1 = t[3 * i + 1], *p2 = t[3 * i + 2];
    Approx u[3], v[3], p[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = approx_sub(exact_value(p1[k]), exact_value(p0[k]));
      v[k] = approx_sub(exact_value(p2[k]), exact_value(p0[k]));
      p[k] = exact_value(p0[k]);
    }
    approx_cross(u, v, normal[i]);
    offset[i] = approx_dot(normal[i], p);
  }
  Approx m[9];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[3 * i + k] = normal[i][k];
  const Approx den = det3_approx(m);
  // This is the test approx_div makes on the same den, so the unchecked divisions below cannot
  // fail and leave c[j] unset.
  if (std::fabs(den.v) > den.e * kCertifyFactor + kApproxTiny) {
    Approx c[3];
    for (int j = 0; j < 3; ++j) {
      Approx mj[9];
      std::copy(m, m + 9, mj);
      // Cramer's rule: column j gives way to the offsets.
      for (int i = 0; i < 3; ++i) mj[3 * i + j] = offset[i];
      approx_div(det3_approx(mj), den, c[j]);
    }
    set_approx(record, c);
    return true;
  }
  record.x = t[0][0];
  record.y = t[0][1];
  record.z = t[0][2];
  record.err = std::numeric_limits<double>::infinity();
  return false;
}

}  // namespace gbx

// 2D and 3D orientation of explicit points: a static filter, then
// expansions when the coordinate differences are exact in double, then
// integers.
#include "foundation/geometry/boolean/exact/gbx_points.h"

namespace gbx {

namespace {

inline int32_t sign_of(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// u1 v2 - u2 v1 as an expansion of up to 4 components.
inline int cross2(double u1, double v2, double u2, double v1, double* h) {
  double a[2], b[2];
  two_product(u1, v2, a[1], a[0]);
  two_product(-u2, v1, b[1], b[0]);
  return expansion_sum(2, a, 2, b, h);
}

}  // namespace

int32_t orient2d_exact(double pa, double pb, double qa, double qb, double ra, double rb) {
  exact_counters().exact2.fetch_add(1, std::memory_order_relaxed);
  double dqa, drb, dqb, dra;
  if (difference_is_exact(qa, pa, dqa) && difference_is_exact(rb, pb, drb) && difference_is_exact(qb, pb, dqb) &&
      difference_is_exact(ra, pa, dra)) {
    // Inputs on a coarse grid often make every product exact: then the plain
    // difference is the answer and no expansion is needed.
    double p1, e1, p2, e2, w, e3;
    two_product(drb, dqa, p1, e1);
    two_product(dra, dqb, p2, e2);
    two_diff(p1, p2, w, e3);
    if (e1 == 0.0 && e2 == 0.0 && e3 == 0.0) return sign_of(w);
    double h[4];
    const int n = cross2(drb, dqa, dra, dqb, h);
    return expansion_sign(h, n);
  }
  const BigInt8 Pa = bigint_from_double(pa), Pb = bigint_from_double(pb);
  const BigInt8 Qa = bigint_from_double(qa), Qb = bigint_from_double(qb);
  const BigInt8 Ra = bigint_from_double(ra), Rb = bigint_from_double(rb);
  const BigInt8 u1 = bigint_sub(Qa, Pa), v2 = bigint_sub(Rb, Pb);
  const BigInt8 u2 = bigint_sub(Qb, Pb), v1 = bigint_sub(Ra, Pa);
  BigInt8 s, t;
  bigint_mul(s, u1, v2);
  bigint_mul(t, u2, v1);
  return bigint_sub(s, t).sign;
}

int32_t orient3d_explicit(const double a[3], const double b[3], const double c[3], const double d[3]) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double wx = d[0] - a[0], wy = d[1] - a[1], wz = d[2] - a[2];
  const double vywz = vy * wz, vzwy = vz * wy;
  const double vxwz = vx * wz, vzwx = vz * wx;
  const double vxwy = vx * wy, vywx = vy * wx;
  const double m = (vywz - vzwy) * ux - (vxwz - vzwx) * uy + (vxwy - vywx) * uz;
  const double bound = ((std::fabs(vywz) + std::fabs(vzwy)) * std::fabs(ux) +
                        (std::fabs(vxwz) + std::fabs(vzwx)) * std::fabs(uy) +
                        (std::fabs(vxwy) + std::fabs(vywx)) * std::fabs(uz)) *
                           1.2e-15 +
                       1e-290;
  if (m > bound) return 1;
  if (m < -bound) return -1;
  return orient3d_exact(a, b, c, d);
}

int32_t orient3d_exact(const double a[3], const double b[3], const double c[3], const double d[3]) {
  exact_counters().exact3.fetch_add(1, std::memory_order_relaxed);
  double u[3], v[3], w[3];
  bool exact = true;
  for (int k = 0; k < 3 && exact; ++k)
    exact = difference_is_exact(b[k], a[k], u[k]) && difference_is_exact(c[k], a[k], v[k]) &&
            difference_is_exact(d[k], a[k], w[k]);
  if (exact) {
    // First in plain doubles, checking that every product and sum was exact
    // (true of coplanar points on a coarse grid, the usual way to get here).
    double t[3], tail = 0.0;
    for (int k = 0; k < 3; ++k) {
      const int i = (k + 1) % 3, j = (k + 2) % 3;
      double p1, e1, p2, e2, m, e3, e4;
      two_product(v[i], w[j], p1, e1);
      two_product(v[j], w[i], p2, e2);
      two_diff(p1, p2, m, e3);
      two_product(u[k], m, t[k], e4);
      tail = std::fabs(e1) + std::fabs(e2) + std::fabs(e3) + std::fabs(e4) + tail;
    }
    double s1, e5, s2, e6;
    two_sum(t[0], t[1], s1, e5);
    two_sum(s1, t[2], s2, e6);
    if (tail == 0.0 && e5 == 0.0 && e6 == 0.0) return sign_of(s2);

    // Otherwise u . (v x w) as an expansion, one cofactor at a time.
    double m[4], ut[8], acc[24], next[24];
    int len = 0;
    for (int k = 0; k < 3; ++k) {
      const int i = (k + 1) % 3, j = (k + 2) % 3;
      const int mlen = cross2(v[i], w[j], v[j], w[i], m);
      const int tlen = scale_expansion(mlen, m, u[k], ut);
      if (len == 0) {
        for (int x = 0; x < tlen; ++x) acc[x] = ut[x];
        len = tlen;
      } else {
        len = expansion_sum(len, acc, tlen, ut, next);
        for (int x = 0; x < len; ++x) acc[x] = next[x];
      }
    }
    return expansion_sign(acc, len);
  }
  BigInt8 A[3], U[3], V[3], W[3];
  for (int k = 0; k < 3; ++k) {
    A[k] = bigint_from_double(a[k]);
    U[k] = bigint_sub(bigint_from_double(b[k]), A[k]);
    V[k] = bigint_sub(bigint_from_double(c[k]), A[k]);
    W[k] = bigint_sub(bigint_from_double(d[k]), A[k]);
  }
  const BigInt8* rows[9] = {&U[0], &U[1], &U[2], &V[0], &V[1], &V[2], &W[0], &W[1], &W[2]};
  return bigint_det3<8>(rows).sign;
}

}  // namespace gbx

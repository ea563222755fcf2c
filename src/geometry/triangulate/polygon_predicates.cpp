// 2D orientation and in-circle tests: a quick double evaluation with an
// error bound, exact expansion arithmetic when the sign is in doubt.
#include <cmath>

#include "geometry/triangulate/triangulate_polygon.h"

namespace brim {

namespace {

// x + y = a + b exactly (Knuth's two-sum).
inline void Two_sum(double a, double b, double* x, double* y) {
  const double s = a + b;
  const double bv = s - a;
  const double av = s - bv;
  *x = s;
  *y = (a - av) + (b - bv);
}

// Puts the rounded difference in x and its rounding error in y, so x + y equals a - b exactly.
// Like the other exact steps here, it relies on the compiler not reordering floating-point
// operations.
inline void Two_diff(double a, double b, double* x, double* y) {
  const double s = a - b;
  const double bv = a - s;
  const double av = s + bv;
  *x = s;
  *y = (a - av) + (bv - b);
}

// Dekker's split into two 26-bit halves.
inline void Split(double a, double* hi, double* lo) {
  // The factor is 2^27 + 1, which makes the subtractions below round a to its upper bits.
  const double c = 134217729.0 * a;
  const double big = c - a;
  *hi = c - big;
  *lo = a - *hi;
}

inline void Two_product(double a, double b, double* x, double* y) {
  // Products of the split halves are exact, so subtracting them from p step by step leaves the
  // rounding error of a * b in y.
  const double p = a * b;
  double ah, al, bh, bl;
  Split(a, &ah, &al);
  Split(b, &bh, &bl);
  const double e1 = p - ah * bh;
  const double e2 = e1 - al * bh;
  const double e3 = e2 - ah * bl;
  *x = p;
  *y = al * bl - e3;
}

// A two-component expansion of a - b.
inline int Diff(double a, double b, double* e) {
  double x, y;
  Two_diff(a, b, &x, &y);
  // Components go from smallest to largest, and a zero error is dropped. For a = 1 and b = 2^-60
  // the result is {-2^-60, 1}.
  if (y != 0.0) {
    e[0] = y;
    e[1] = x;
    return 2;
  }
  e[0] = x;
  return 1;
}

// Returns n so that it can wrap the call that fills e.
inline int Negate(double* e, int n) {
  for (int i = 0; i < n; ++i) e[i] = -e[i];
  return n;
}

// Both bounds lie well above the 2^-53 rounding unit, leaving room for the errors of several
// operations.
constexpr double kOrientBound = 1.0 / 281474976710656.0;  // 2^-48
constexpr double kIncircleBound = 1.0 / 140737488355328.0;  // 2^-47

}  // namespace

int MeshOps_expansion_grow(const double* e, int elen, double b, double* h) {
  int n = 0;
  double q = b;
  for (int i = 0; i < elen; ++i) {
    double s, t;
    Two_sum(q, e[i], &s, &t);
    // Zero errors are left out to keep expansions short; the limit reserves the last place for q.
    if (t != 0.0 && n < kExpansionMax - 1) h[n++] = t;
    q = s;
  }
  // A result has at least one component, so callers can read h[n - 1]: adding 1 to {-1} leaves
  // {0}, of length 1.
  if (q != 0.0 || n == 0) h[n++] = q;
  return n;
}

int MeshOps_expansion_sum(const double* e, int elen, const double* f, int flen, double* h) {
  double buffer[2][kExpansionMax];
  int n = 0;
  const double* cur = e;
  int len = elen;
  for (int i = 0; i < flen; ++i) {
    // Each step reads the previous buffer and writes the other one, with the last going straight
    // to h. Three components of f use buffer 0, buffer 1, then h.
    double* dst = (i + 1 == flen) ? h : buffer[i & 1];
    len = MeshOps_expansion_grow(cur, len, f[i], dst);
    cur = dst;
  }
  if (flen == 0) {
    for (int i = 0; i < elen; ++i) h[n++] = e[i];
    if (n == 0) h[n++] = 0.0;
    return n;
  }
  return len;
}

int MeshOps_expansion_product(const double* e, int elen, const double* f, int flen, double* h) {
  double buffer[2][kExpansionMax];
  double* cur = buffer[0];
  double* other = buffer[1];
  int len = 1;
  cur[0] = 0.0;
  for (int i = 0; i < elen; ++i) {
    for (int k = 0; k < flen; ++k) {
      double hi, lo;
      Two_product(e[i], f[k], &hi, &lo);
      // Adding the low part and then the high part moves the sum to other and back, so cur holds
      // the running total after each pair.
      len = MeshOps_expansion_grow(cur, len, lo, other);
      len = MeshOps_expansion_grow(other, len, hi, cur);
    }
  }
  for (int i = 0; i < len; ++i) h[i] = cur[i];
  return len;
}

double MeshOps_orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy) {
  double acx[2], bcy[2], acy[2], bcx[2];
  const int n1 = Diff(ax, cx, acx), n2 = Diff(by, cy, bcy);
  const int n3 = Diff(ay, cy, acy), n4 = Diff(bx, cx, bcx);
  double left[16], right[16], det[32];
  const int nl = MeshOps_expansion_product(acx, n1, bcy, n2, left);
  const int nr = Negate(right, MeshOps_expansion_product(acy, n3, bcx, n4, right));
  const int nd = MeshOps_expansion_sum(left, nl, right, nr, det);
  // The last component is the largest and outweighs the rest together, so it carries the sign of
  // the whole determinant.
  return det[nd - 1];
}

double MeshOps_orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  const double g = (ax - cx) * (by - cy);
  const double h = (bx - cx) * (ay - cy);
  const double det = g - h;
  // The comparison is strict, so two zero products also go to the exact path. For (0,0), (1,0),
  // (0,1), g = 0 and h = -1 give det = 1, far above 2^-48: positive means counter-clockwise.
  if (std::fabs(det) > (std::fabs(g) + std::fabs(h)) * kOrientBound) return det;
  return MeshOps_orient2d_exact(ax, ay, bx, by, cx, cy);
}

double MeshOps_incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                              double dy) {
  // Taking d as the origin reduces the test to three terms, and keeping these differences as
  // expansions means nothing is lost to rounding.
  double adx[2], ady[2], bdx[2], bdy[2], cdx[2], cdy[2];
  const int nax = Diff(ax, dx, adx), nay = Diff(ay, dy, ady);
  const int nbx = Diff(bx, dx, bdx), nby = Diff(by, dy, bdy);
  const int ncx = Diff(cx, dx, cdx), ncy = Diff(cy, dy, cdy);

  // |p|^2 and the cross product q x r of each term, as expansions.
  auto lift = [](const double* px, int npx, const double* py, int npy, double* out) {
    double xx[8], yy[8];
    const int nx = MeshOps_expansion_product(px, npx, px, npx, xx);
    const int ny = MeshOps_expansion_product(py, npy, py, npy, yy);
    return MeshOps_expansion_sum(xx, nx, yy, ny, out);
  };
  auto cross = [](const double* qx, int nqx, const double* qy, int nqy, const double* rx, int nrx, const double* ry,
                  int nry, double* out) {
    double a[8], b[8];
    const int na = MeshOps_expansion_product(qx, nqx, ry, nry, a);
    const int nb = Negate(b, MeshOps_expansion_product(qy, nqy, rx, nrx, b));
    return MeshOps_expansion_sum(a, na, b, nb, out);
  };
  // A product of two differences has at most 2 * 2 * 2 = 8 components, so l and c need 16, and a
  // term needs 2 * 16 * 16 = 512.
  double l[16], c[16], term[3][512];
  int nterm[3];
  int nl = lift(adx, nax, ady, nay, l);
  int nc = cross(bdx, nbx, bdy, nby, cdx, ncx, cdy, ncy, c);
  nterm[0] = MeshOps_expansion_product(l, nl, c, nc, term[0]);
  // The points rotate cyclically from term to term, which keeps each cross product's sign right.
  nl = lift(bdx, nbx, bdy, nby, l);
  nc = cross(cdx, ncx, cdy, ncy, adx, nax, ady, nay, c);
  nterm[1] = MeshOps_expansion_product(l, nl, c, nc, term[1]);
  nl = lift(cdx, ncx, cdy, ncy, l);
  nc = cross(adx, nax, ady, nay, bdx, nbx, bdy, nby, c);
  nterm[2] = MeshOps_expansion_product(l, nl, c, nc, term[2]);
  double ab[1024], all[kExpansionMax];
  const int nab = MeshOps_expansion_sum(term[0], nterm[0], term[1], nterm[1], ab);
  const int n = MeshOps_expansion_sum(ab, nab, term[2], nterm[2], all);
  return all[n - 1];
}

// Positive when d lies inside the circle through counter-clockwise a, b, c. For (1,0), (0,1),
// (-1,0) and d at the origin, the three terms are 1, 0 and 1, so det is 2.
double MeshOps_incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
  const double adx = ax - dx, ady = ay - dy;
  const double bdx = bx - dx, bdy = by - dy;
  const double cdx = cx - dx, cdy = cy - dy;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double det =
      alift * (bdx * cdy - bdy * cdx) + blift * (cdx * ady - cdy * adx) + clift * (adx * bdy - ady * bdx);
  // The same sum with every product made positive; it measures how large the rounding error can be
  // even when the terms of det cancel.
  const double permanent = (std::fabs(cdx * ady) + std::fabs(cdy * adx)) * blift +
                           (std::fabs(cdy * bdx) + std::fabs(cdx * bdy)) * alift +
                           (std::fabs(bdy * adx) + std::fabs(bdx * ady)) * clift;
  if (std::fabs(det) > permanent * kIncircleBound) return det;
  return MeshOps_incircle_exact(ax, ay, bx, by, cx, cy, dx, dy);
}

}  // namespace brim

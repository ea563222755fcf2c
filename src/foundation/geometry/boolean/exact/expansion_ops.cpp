// Zero-eliminating sum and scaling of floating-point expansions, the cheap
// exact tier of the explicit orientations.
#include "foundation/geometry/boolean/exact/gbx_arith.h"

namespace gbx {

namespace {

// x + y = a + b exactly, for |a| >= |b| or a == 0.
inline void fast_two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  y = b - (x - a);
}

// The smaller in magnitude of the two heads goes first; ties take f.
inline bool take_e(double enow, double fnow) { return (fnow > enow) == (fnow > -enow); }

}  // namespace

int expansion_sum(int elen, const double* e, int flen, const double* f, double* h) {
  // The merge never reads past either input: the heads are re-read only
  // while their index is in range.
  int ei = 0, fi = 0, hi = 0;
  double enow = e[0], fnow = f[0];
  double q, qnew, hh;
  if (take_e(enow, fnow)) {
    q = enow;
    if (++ei < elen) enow = e[ei];
  } else {
    q = fnow;
    if (++fi < flen) fnow = f[fi];
  }
  if (ei < elen && fi < flen) {
    if (take_e(enow, fnow)) {
      fast_two_sum(enow, q, qnew, hh);
      if (++ei < elen) enow = e[ei];
    } else {
      fast_two_sum(fnow, q, qnew, hh);
      if (++fi < flen) fnow = f[fi];
    }
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
    while (ei < elen && fi < flen) {
      if (take_e(enow, fnow)) {
        two_sum(q, enow, qnew, hh);
        if (++ei < elen) enow = e[ei];
      } else {
        two_sum(q, fnow, qnew, hh);
        if (++fi < flen) fnow = f[fi];
      }
      q = qnew;
      if (hh != 0.0) h[hi++] = hh;
    }
  }
  for (; ei < elen; ++ei) {
    two_sum(q, e[ei], qnew, hh);
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  for (; fi < flen; ++fi) {
    two_sum(q, f[fi], qnew, hh);
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

int scale_expansion(int elen, const double* e, double b, double* h) {
  int hi = 0;
  double q, hh, product1, product0, sum;
  two_product(e[0], b, q, hh);
  if (hh != 0.0) h[hi++] = hh;
  for (int i = 1; i < elen; ++i) {
    two_product(e[i], b, product1, product0);
    two_sum(q, product0, sum, hh);
    if (hh != 0.0) h[hi++] = hh;
    fast_two_sum(product1, sum, q, hh);
    if (hh != 0.0) h[hi++] = hh;
  }
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

}  // namespace gbx

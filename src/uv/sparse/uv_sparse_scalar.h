// Real and complex arithmetic for the factor and solve templates: plain
// products without the library's NaN recovery, the conjugate and the real
// part.
#pragma once

#include "uv/sparse/uv_sparse.h"

namespace brim {

inline double Sp_conj(double x) { return x; }
inline SparseComplex Sp_conj(SparseComplex x) { return {x.real(), -x.imag()}; }
inline double Sp_real(double x) { return x; }
inline double Sp_real(SparseComplex x) { return x.real(); }
inline double Sp_mul(double a, double b) { return a * b; }
inline SparseComplex Sp_mul(SparseComplex a, SparseComplex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double Sp_scale(double a, double s) { return a * s; }
inline SparseComplex Sp_scale(SparseComplex a, double s) { return {a.real() * s, a.imag() * s}; }
inline bool Sp_is_zero(double a) { return a == 0; }
inline bool Sp_is_zero(SparseComplex a) { return a.real() == 0 && a.imag() == 0; }
// a - b·c and a + b·c, written out so both forms round alike.
inline double Sp_sub_mul(double a, double b, double c) { return a - b * c; }
inline SparseComplex Sp_sub_mul(SparseComplex a, SparseComplex b, SparseComplex c) {
  return {a.real() - (b.real() * c.real() - b.imag() * c.imag()), a.imag() - (b.real() * c.imag() + b.imag() * c.real())};
}
inline double Sp_add_mul(double a, double b, double c) { return a + b * c; }
inline SparseComplex Sp_add_mul(SparseComplex a, SparseComplex b, SparseComplex c) {
  return {a.real() + (b.real() * c.real() - b.imag() * c.imag()), a.imag() + (b.real() * c.imag() + b.imag() * c.real())};
}

}  // namespace brim

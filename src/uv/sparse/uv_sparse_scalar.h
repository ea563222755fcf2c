// Real and complex arithmetic for the factor and solve templates: plain
// products without the library's NaN recovery, the conjugate and the real
// part.
#pragma once

#include <type_traits>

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

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace brim {

// Complex products of two interleaved values at once: (b · m) for
// b = [re0, im0, re1, im1], with the same roundings as Sp_mul: the real part
// re·m.re − im·m.im, the imaginary part im·m.re + re·m.im.
#if defined(__AVX2__)
inline __m256d Sp_cmul2(__m256d b, __m256d mre, __m256d mim) {
  const __m256d swapped = _mm256_permute_pd(b, 0x5);
  return _mm256_addsub_pd(_mm256_mul_pd(b, mre), _mm256_mul_pd(swapped, mim));
}
#endif

// u[l] = u[l] ± b_q[l] · m_q for q = 0..N-1 in turn, l in [lo, hi): one
// loop for both signs, so adding and subtracting round alike.
template <class T, int N, bool kSubtract>
inline void Sp_update_columns(T* u, const T* const* b, const T* m, int64_t lo, int64_t hi) {
  int64_t l = lo;
#if defined(__AVX2__)
  auto step = [](__m256d t, __m256d v) { return kSubtract ? _mm256_sub_pd(t, v) : _mm256_add_pd(t, v); };
  if constexpr (std::is_same_v<T, SparseComplex>) {
    __m256d mre[N], mim[N];
    for (int q = 0; q < N; ++q) mre[q] = _mm256_set1_pd(m[q].real()), mim[q] = _mm256_set1_pd(m[q].imag());
    double* ud = reinterpret_cast<double*>(u);
    for (; l + 2 <= hi; l += 2) {
      __m256d t = _mm256_loadu_pd(ud + 2 * l);
      for (int q = 0; q < N; ++q) {
        const __m256d bq = _mm256_loadu_pd(reinterpret_cast<const double*>(b[q]) + 2 * l);
        t = step(t, Sp_cmul2(bq, mre[q], mim[q]));
      }
      _mm256_storeu_pd(ud + 2 * l, t);
    }
  } else {
    __m256d mq[N];
    for (int q = 0; q < N; ++q) mq[q] = _mm256_set1_pd(m[q]);
    for (; l + 4 <= hi; l += 4) {
      __m256d t = _mm256_loadu_pd(u + l);
      for (int q = 0; q < N; ++q) t = step(t, _mm256_mul_pd(_mm256_loadu_pd(b[q] + l), mq[q]));
      _mm256_storeu_pd(u + l, t);
    }
  }
#endif
  for (; l < hi; ++l) {
    T t = u[l];
    for (int q = 0; q < N; ++q) t = kSubtract ? Sp_sub_mul(t, b[q][l], m[q]) : Sp_add_mul(t, b[q][l], m[q]);
    u[l] = t;
  }
}

template <class T, int N>
inline void Sp_add_mul_columns(T* u, const T* const* b, const T* m, int64_t lo, int64_t hi) {
  Sp_update_columns<T, N, false>(u, b, m, lo, hi);
}

template <class T, int N>
inline void Sp_sub_mul_columns(T* u, const T* const* b, const T* m, int64_t lo, int64_t hi) {
  Sp_update_columns<T, N, true>(u, b, m, lo, hi);
}

}  // namespace brim

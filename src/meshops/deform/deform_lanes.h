// One formula, two widths: the deformer kernels are written once against
// these helpers and instantiated for a float (one point) and for L8 (eight
// consecutive points in AVX lanes). The one-point forms take the C
// library's sine, cosine and square root; the lane forms the eight-wide sine
// and a reciprocal square root refined by one Newton step, so the two may
// differ in the last bits. Only the deformer sources include this.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "meshops/deform/deform_internal.h"
#include "runtime/math/sincos.h"
#include "runtime/parallel/parallel.h"

namespace brim::deform {

struct L8 {
  __m256 v;
};
inline L8 operator+(L8 a, L8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline L8 operator-(L8 a, L8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline L8 operator*(L8 a, L8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline L8 operator/(L8 a, L8 b) { return {_mm256_div_ps(a.v, b.v)}; }
inline L8 operator-(L8 a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }

template <class T>
inline T Splat(float v);
template <>
inline float Splat<float>(float v) {
  return v;
}
template <>
inline L8 Splat<L8>(float v) {
  return {_mm256_set1_ps(v)};
}

inline float Load(const float* p, float) { return *p; }
inline L8 Load(const float* p, L8) { return {_mm256_loadu_ps(p)}; }
inline void Store(float* p, float v) { *p = v; }
inline void Store(float* p, L8 v) { _mm256_storeu_ps(p, v.v); }

// Masks: bool for one point, all-ones lanes for eight.
struct M8 {
  __m256 v;
};
inline bool Greater(float a, float b) { return a > b; }
inline M8 Greater(L8 a, L8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline bool Less(float a, float b) { return a < b; }
inline M8 Less(L8 a, L8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline bool Or(bool a, bool b) { return a || b; }
inline M8 Or(M8 a, M8 b) { return {_mm256_or_ps(a.v, b.v)}; }
inline float Select(bool m, float a, float b) { return m ? a : b; }
inline L8 Select(M8 m, L8 a, L8 b) { return {_mm256_blendv_ps(b.v, a.v, m.v)}; }
inline bool Any(bool m) { return m; }
inline bool Any(M8 m) { return _mm256_movemask_ps(m.v) != 0; }

inline float Abs(float a) { return std::fabs(a); }
inline L8 Abs(L8 a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
// t held to [0, 1]; a NaN stays NaN in both widths.
inline float Clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }
inline L8 Clamp01(L8 t) {
  const __m256 lo = _mm256_blendv_ps(t.v, _mm256_setzero_ps(), _mm256_cmp_ps(t.v, _mm256_setzero_ps(), _CMP_LT_OQ));
  return {_mm256_blendv_ps(lo, _mm256_set1_ps(1.0f), _mm256_cmp_ps(lo, _mm256_set1_ps(1.0f), _CMP_GT_OQ))};
}

inline void SinCos(float a, float* s, float* c) {
  *s = std::sin(a);
  *c = std::cos(a);
}
// Lanes pass through small stack arrays with unaligned moves: not every
// target's stack keeps 32-byte alignment.
inline void SinCos(L8 a, L8* s, L8* c) {
  alignas(32) float in[8], so[8], co[8];
  _mm256_storeu_ps(in, a.v);
  MeshOps_sincos8(in, so, co);
  s->v = _mm256_loadu_ps(so);
  c->v = _mm256_loadu_ps(co);
}
inline float Sin(float a) { return std::sin(a); }
inline L8 Sin(L8 a) {
  alignas(32) float in[8], so[8];
  _mm256_storeu_ps(in, a.v);
  MeshOps_sincos8(in, so, nullptr);
  return {_mm256_loadu_ps(so)};
}
inline float Exp(float a) { return std::exp(a); }
inline L8 Exp(L8 a) {
  alignas(32) float l[8];
  _mm256_storeu_ps(l, a.v);
  for (float& e : l) e = std::exp(e);
  return {_mm256_loadu_ps(l)};
}
inline float Sqrt(float a) { return std::sqrt(a); }
inline L8 Sqrt(L8 a) { return {_mm256_sqrt_ps(a.v)}; }

// 1 / sqrt(q) for q > 0: a division in one point, the estimate plus one
// Newton step in lanes.
inline float InvSqrt(float q) { return 1.0f / std::sqrt(q); }
inline L8 InvSqrt(L8 q) {
  const __m256 y = _mm256_rsqrt_ps(q.v);
  const __m256 h = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), q.v), _mm256_mul_ps(y, y));
  return {_mm256_mul_ps(y, _mm256_sub_ps(_mm256_set1_ps(1.5f), h))};
}

// (x, y, z) scaled to unit length when its squared length exceeds 1e-20;
// left as it is otherwise.
template <class T>
inline void NormalizeIfLong(T* x, T* y, T* z) {
  const T q = *x * *x + *y * *y + *z * *z;
  const auto m = Greater(q, Splat<T>(1e-20f));
  if (!Any(m)) return;
  const T inv = InvSqrt(Select(m, q, Splat<T>(1.0f)));
  *x = Select(m, *x * inv, *x);
  *y = Select(m, *y * inv, *y);
  *z = Select(m, *z * inv, *z);
}

// Point i's place in the range, t = (a - s0) / length, held to [0, 1] when
// clamp is set.
template <class T>
inline T RangeParameter(const float* a, uint64_t i, float s0, float inv_length, uint32_t clamp) {
  T t = (Load(a + i, T{}) - Splat<T>(s0)) * Splat<T>(inv_length);
  if (clamp) t = Clamp01(t);
  return t;
}

// A normal scaled to unit length as NormalizeIfLong does, stored at i.
template <class T>
inline void StoreNormalIfLong(float* x, float* y, float* z, uint64_t i, T nx, T ny, T nz) {
  NormalizeIfLong(&nx, &ny, &nz);
  Store(x + i, nx);
  Store(y + i, ny);
  Store(z + i, nz);
}

// Runs step(i, T{}) over [lo, hi): groups of eight from lo, then the rest
// one at a time. Chunks of the deformer loops are multiples of eight, so a
// point takes the same path whatever the worker count.
template <class Step>
inline void ForLanes(uint64_t lo, uint64_t hi, Step&& step) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) step(i, L8{});
  for (; i < hi; ++i) step(i, 0.0f);
}

// step(i, lane) over every point [0, n) on the pool in the deformers'
// grain, so each chunk starts on a multiple of eight.
template <class Step>
inline void ForEachPoint(uint64_t n, Step&& step) {
  Parallel_for(0, n, kDeformGrain, [&step](uint32_t, uint64_t lo, uint64_t hi) { ForLanes(lo, hi, step); });
}

}  // namespace brim::deform

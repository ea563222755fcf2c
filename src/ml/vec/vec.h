// Shared float32 vector routines of the tensor kernels, the standard loop
// dispatch, the scratch allocator and the processor check.
//
// Every vector path works on eight lanes with explicit fused multiply-adds;
// the engine builds with -ffp-contract=off, so a plain a * b + c is always a
// rounded multiply followed by a rounded add. Reductions over eight lanes
// fold the upper four lanes onto the lower four, then the upper pair onto the
// lower pair, then the last two, so every kernel that sums the same data the
// same way gets the same bits.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "runtime/parallel/parallel.h"

namespace brim {

// Inline threshold and grain of the element-wise loops.
constexpr int64_t kMLInlineElems = 16384;
constexpr uint64_t kMLElemGrain = 8192;
// Multiply-adds below which a product stays on the caller's thread.
constexpr uint64_t kMLInlineMacs = 65536;

// ------------------------------------------------------------ lanes

inline float MLVec_reduce8(__m256 v) {
  const __m128 s4 = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  const __m128 s2 = _mm_add_ps(_mm_movehl_ps(s4, s4), s4);
  const __m128 s1 = _mm_add_ss(_mm_movehdup_ps(s2), s2);
  return _mm_cvtss_f32(s1);
}

// e^x per lane: argument clamped to [-87, 88] (NaN passes), a degree-5
// polynomial on the reduced argument and the power of two built in the
// exponent bits.
inline __m256 MLVec_exp8(__m256 x) {
  x = _mm256_max_ps(_mm256_set1_ps(-87.0f), x);
  x = _mm256_min_ps(_mm256_set1_ps(88.0f), x);
  const __m256 k =
      _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.442695f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(k, _mm256_set1_ps(0.6931472f)));
  __m256 p = _mm256_fmadd_ps(r, _mm256_set1_ps(0.008333334f), _mm256_set1_ps(0.041666668f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(0.16666667f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(0.5f));
  const __m256 r2 = _mm256_mul_ps(r, r);
  const __m256 q = _mm256_add_ps(_mm256_add_ps(r, _mm256_mul_ps(r2, p)), _mm256_set1_ps(1.0f));
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(q, _mm256_castsi256_ps(e));
}

// ------------------------------------------------------------ routines

// Sum of x[0..n): eight lane sums, the lane fold, then the tail in order.
// 0 for n <= 0.
float MLVec_sum(const float* x, int64_t n);
// Copies n floats; nothing for n <= 0.
void MLVec_copy(float* dst, const float* src, int64_t n);
// Sum of a[i] * b[i]: eight fused lane sums, the lane fold, then the tail
// as separate multiplies and adds in order.
float MLVec_dot(const float* a, const float* b, int64_t n);
// Largest element of x[0..n), n >= 1.
float MLVec_max(const float* x, int64_t n);
// x[i] *= s over [lo, hi): eight at a time from lo, then one at a time.
void MLVec_scale_range(float* x, float s, uint64_t lo, uint64_t hi);
// x[i] *= s over n values under the standard element-wise dispatch.
void MLVec_scale(float* x, int64_t n, float s);
// y[i] = fma(a, x[i], y[i]) in blocks of eight lanes; the leftover
// elements use a separate multiply and add.
void MLVec_axpy(float* y, const float* x, float a, int64_t n);
// y[i] += x[i].
void MLVec_add_to(float* y, const float* x, int64_t n);
// Sum of squares of (x[i] - mean): fused lane sums, the fold, then the tail.
float MLVec_sq_dev_sum(const float* x, float mean, int64_t n);

// ------------------------------------------------------------ dispatch

// The standard element-wise dispatch: the body on the whole range below
// 16384 elements, else the pool with grain 8192 (chunk starts stay multiples
// of eight, so the eight-lane / scalar split depends on n only).
template <class Body>
void ML_for_elems(int64_t n, Body&& body) {
  if (n <= 0) return;
  if (n < kMLInlineElems) {
    body(uint32_t{0}, uint64_t{0}, static_cast<uint64_t>(n));
    return;
  }
  Parallel_for(0, static_cast<uint64_t>(n), kMLElemGrain, body);
}

// Rows, planes or items: inline when `inline_when` holds, else the pool.
template <class Body>
void ML_for_rows(uint64_t count, bool inline_when, uint64_t grain, Body&& body) {
  if (count == 0) return;
  if (inline_when) {
    body(uint32_t{0}, uint64_t{0}, count);
    return;
  }
  Parallel_for(0, count, grain, body);
}

// ------------------------------------------------------------ scratch

// Scratch blocks of the kernels come from the C runtime's malloc, never the
// engine heap, and go back through ml_scratch_free. Null when refused.
void* ml_scratch_alloc(size_t bytes);
void* ml_scratch_calloc(size_t count, size_t size);
void ml_scratch_free(void* p);
// Test seam: after `successes` more allocations every further one fails;
// a negative value switches failures off. Process-wide.
void ml_scratch_fail_after(int64_t successes);
// Allocations attempted since the process started (tests read differences).
uint64_t ml_scratch_attempts();

// Scratch owned by a scope: freed on every way out.
struct MLScratch {
  void* p = nullptr;
  explicit MLScratch(size_t bytes) : p(bytes ? ml_scratch_alloc(bytes) : nullptr) {}
  ~MLScratch() { ml_scratch_free(p); }
  MLScratch(const MLScratch&) = delete;
  MLScratch& operator=(const MLScratch&) = delete;
  float* f() const { return static_cast<float*>(p); }
};

// ------------------------------------------------------------ processor

// Stops the process with a message when the processor lacks AVX2 or FMA;
// the kernels have no other path. Tests the processor once per process.
void ML_require_cpu();

}  // namespace brim

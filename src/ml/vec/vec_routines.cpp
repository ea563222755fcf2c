// The shared vector routines: sums, dot products, maxima, scaling and
// multiply-adds with one fixed lane order.
#include <cstring>

#include "ml/vec/vec.h"

namespace brim {

// Runs float loops eight lanes at a time and finishes the leftover elements one by one. The
// reductions keep eight running lane values, fold them to one float and continue from it through
// the tail, so the order of operations, and with it the rounding, depends on the length alone.
// Loads and stores are unaligned, so callers may pass any float pointer.
float MLVec_sum(const float* x, int64_t n) {
  if (n <= 0) return 0.0f;
  // Clearing the low three bits gives the part made of full blocks: n = 19 gives 16 and leaves 3
  // for the tail.
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8) acc = _mm256_add_ps(acc, _mm256_loadu_ps(x + i));
    s = MLVec_reduce8(acc);
  }
  for (int64_t i = n8; i < n; ++i) s = s + x[i];
  return s;
}

void MLVec_copy(float* dst, const float* src, int64_t n) {
  // The test also keeps a negative n from becoming a huge size_t.
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
}

float MLVec_dot(const float* a, const float* b, int64_t n) {
  if (n <= 0) return 0.0f;
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
    s = MLVec_reduce8(acc);
  }
  // The tail rounds the product and the sum separately while the lanes round once, so moving an
  // element between the two parts can change the last bits.
  for (int64_t i = n8; i < n; ++i) s = s + a[i] * b[i];
  return s;
}

float MLVec_max(const float* x, int64_t n) {
  if (n < 8) {
    float m = x[0];
    for (int64_t i = 1; i < n; ++i) m = x[i] > m ? x[i] : m;
    return m;
  }
  const int64_t n8 = n & ~int64_t{7};
  // Starting from the first eight elements rather than from zero keeps the result right when every
  // value is negative.
  __m256 v = _mm256_loadu_ps(x);
  for (int64_t i = 8; i < n8; i += 8) v = _mm256_max_ps(v, _mm256_loadu_ps(x + i));
  __m128 h = _mm_max_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  h = _mm_max_ps(_mm_movehl_ps(h, h), h);
  h = _mm_max_ss(_mm_movehdup_ps(h), h);
  float m = _mm_cvtss_f32(h);
  for (int64_t i = n8; i < n; ++i) m = x[i] > m ? x[i] : m;
  return m;
}

void MLVec_scale_range(float* x, float s, uint64_t lo, uint64_t hi) {
  const __m256 vs = _mm256_set1_ps(s);
  uint64_t i = lo;
  // Written as i + 8 <= hi because the indices are unsigned: hi - 8 would wrap round for a short
  // range.
  for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), vs));
  for (; i < hi; ++i) x[i] = x[i] * s;
}

void MLVec_scale(float* x, int64_t n, float s) {
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) { MLVec_scale_range(x, s, lo, hi); });
}

void MLVec_axpy(float* y, const float* x, float a, int64_t n) {
  const __m256 va = _mm256_set1_ps(a);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

void MLVec_add_to(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = y[i] + x[i];
}

// The caller supplies the mean and does any division by n: for 1, 2, 3 and mean 2 the result is 2.
float MLVec_sq_dev_sum(const float* x, float mean, int64_t n) {
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    const __m256 vm = _mm256_set1_ps(mean);
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), vm);
      acc = _mm256_fmadd_ps(d, d, acc);
    }
    s = MLVec_reduce8(acc);
  }
  for (int64_t i = n8; i < n; ++i) {
    const float d = x[i] - mean;
    s = s + d * d;
  }
  return s;
}

}  // namespace brim

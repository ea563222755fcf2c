// Mean squared and mean absolute errors.
#include <cmath>

#include "ml/losses/losses.h"
#include "ml/vec/vec.h"

namespace brim {

// Adds up squared differences eight lanes at a time, finishes the last n % 8 elements one by one,
// then divides by n. The check for n <= 0 also keeps that division away from zero.
float ML_mse(const float* a, const float* b, int32_t n) {
  if (!a || !b || n <= 0) return 0.0f;
  // Rounds n down to a multiple of 8: 19 gives 16, which leaves elements 16 to 18 to the scalar
  // loop.
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
      acc = _mm256_fmadd_ps(d, d, acc);
    }
    s = MLVec_reduce8(acc);
  }
  for (int64_t i = n8; i < n; ++i) {
    const float d = a[i] - b[i];
    s = s + d * d;
  }
  return s / static_cast<float>(n);
}

void ML_mse_bwd(const float* a, const float* b, int32_t n, float* da) {
  if (!a || !b || !da || n <= 0) return;
  // The derivative of (a - b)^2 / n with respect to a is 2 (a - b) / n, so n = 4 and a difference
  // of 3 give 1.5.
  const float k = 2.0f / static_cast<float>(n);
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    const __m256 vk = _mm256_set1_ps(k);
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8)
      _mm256_storeu_ps(da + i, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), vk));
    for (; i < hi; ++i) da[i] = (a[i] - b[i]) * k;
  });
}

float ML_l1(const float* a, const float* b, int32_t n) {
  if (!a || !b || n <= 0) return 0.0f;
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    // Clearing the sign bit of each lane yields its absolute value.
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8)
      acc = _mm256_add_ps(acc, _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), abs_mask));
    s = MLVec_reduce8(acc);
  }
  for (int64_t i = n8; i < n; ++i) s = s + std::fabs(a[i] - b[i]);
  return s / static_cast<float>(n);
}

// The gradient has the fixed size 1/n and takes the sign of a - b; equal elements get 0. With n =
// 4 the possible values are 0.25, -0.25 and 0.
void ML_l1_bwd(const float* a, const float* b, int32_t n, float* da) {
  if (!a || !b || !da || n <= 0) return;
  const float k = 1.0f / static_cast<float>(n);
  for (int64_t i = 0; i < n; ++i) da[i] = a[i] > b[i] ? k : (a[i] < b[i] ? -k : 0.0f);
}

}  // namespace brim

// Two-operand sums and products, scaling, and their gradients.
#include <cstring>

#include "ml/elementwise/elementwise.h"
#include "ml/vec/vec.h"

namespace brim {

void MLAct_add_range(const float* a, const float* b, float* out, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < hi; ++i) out[i] = a[i] + b[i];
}

void ML_add(const float* a, const float* b, float* out, int32_t n) {
  if (!a || !b || !out || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) { MLAct_add_range(a, b, out, lo, hi); });
}

void ML_add_bwd(const float* dy, float* da, float* db, int32_t n) {
  if (!dy || n <= 0) return;
  const size_t bytes = static_cast<size_t>(n) * sizeof(float);
  if (da) std::memmove(da, dy, bytes);
  if (db && db != da) std::memmove(db, dy, bytes);
}

void ML_mul(const float* a, const float* b, float* out, int32_t n) {
  if (!a || !b || !out || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8)
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    for (; i < hi; ++i) out[i] = a[i] * b[i];
  });
}

void ML_mul_bwd(const float* a, const float* b, const float* dy, float* da, float* db, int32_t n) {
  if (!a || !b || !dy || n <= 0) return;
  // Both products are read before either gradient is written, so da or db
  // may be dy itself.
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 g = _mm256_loadu_ps(dy + i);
    const __m256 ga = _mm256_mul_ps(_mm256_loadu_ps(b + i), g);
    const __m256 gb = _mm256_mul_ps(_mm256_loadu_ps(a + i), g);
    if (da) _mm256_storeu_ps(da + i, ga);
    if (db) _mm256_storeu_ps(db + i, gb);
  }
  for (; i < n; ++i) {
    const float ga = b[i] * dy[i], gb = a[i] * dy[i];
    if (da) da[i] = ga;
    if (db) db[i] = gb;
  }
}

void ML_scale(float* x, int32_t n, float s) {
  if (!x || n <= 0) return;
  MLVec_scale(x, n, s);
}

}  // namespace brim

// Row softmax and its gradient.
#include <cmath>

#include "ml/attention/attention.h"
#include "ml/vec/vec.h"

namespace brim {

// Normalises rows of scores in place and maps gradients back through that step. ML_softmax applies
// MLVec_softmax to each row, and ML_softmax_bwd works from the resulting probabilities y, not from
// the scores.
void MLVec_softmax(float* row, int64_t n) {
  // Subtracting the maximum makes the largest exponent 0, so finite scores cannot overflow: (1, 2,
  // 3) gives 0.135, 0.368, 1 and then 0.090, 0.245, 0.665.
  const float m = MLVec_max(row, n);
  const int64_t n8 = n & ~int64_t{7};
  float sum = 0.0f;
  if (n8) {
    const __m256 vm = _mm256_set1_ps(m);
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n8; i += 8) {
      const __m256 e = MLVec_exp8(_mm256_sub_ps(_mm256_loadu_ps(row + i), vm));
      _mm256_storeu_ps(row + i, e);
      acc = _mm256_add_ps(acc, e);
    }
    sum = MLVec_reduce8(acc);
  }
  for (int64_t i = n8; i < n; ++i) {
    const float e = std::exp(row[i] - m);
    row[i] = e;
    sum = sum + e;
  }
  // The test is false for a zero or NaN sum, which avoids dividing by it.
  MLVec_scale(row, n, sum > 0.0f ? 1.0f / sum : 0.0f);
}

void ML_softmax(float* x, int32_t rows, int32_t cols) {
  if (!x || rows <= 0 || cols <= 0) return;
  const bool direct = rows < 2 || static_cast<int64_t>(rows) * cols < 16384;
  ML_for_rows(rows, direct, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) MLVec_softmax(x + static_cast<int64_t>(r) * cols, cols);
  });
}

void ML_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols) {
  if (!y || !dy || !dx || rows <= 0 || cols <= 0) return;
  const bool direct = rows < 2 || static_cast<int64_t>(rows) * cols < 16384;
  ML_for_rows(rows, direct, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const int64_t off = static_cast<int64_t>(r) * cols;
      // s is complete before the row is written, which is what lets dx be dy.
      const float s = MLVec_dot(y + off, dy + off, cols);
      for (int64_t j = 0; j < cols; ++j) dx[off + j] = (dy[off + j] - s) * y[off + j];
    }
  });
}

}  // namespace brim

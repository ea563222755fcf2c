// Log-softmax and cross-entropy, sharing the row maximum and the sum of
// shifted exponentials.
#include <cmath>

#include "ml/losses/losses.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

struct RowExp {
  float mx, s;
};

// Sum of exp(x[j] - mx); with `out`, the exponentials are stored there too.
RowExp ExpSum(const float* x, int64_t c, float* out) {
  const float mx = MLVec_max(x, c);
  const int64_t c8 = c & ~int64_t{7};
  float s = 0.0f;
  if (c8) {
    const __m256 vm = _mm256_set1_ps(mx);
    __m256 acc = _mm256_setzero_ps();
    for (int64_t j = 0; j < c8; j += 8) {
      const __m256 e = MLVec_exp8(_mm256_sub_ps(_mm256_loadu_ps(x + j), vm));
      if (out) _mm256_storeu_ps(out + j, e);
      acc = _mm256_add_ps(acc, e);
    }
    s = MLVec_reduce8(acc);
  }
  for (int64_t j = c8; j < c; ++j) {
    const float e = std::exp(x[j] - mx);
    if (out) out[j] = e;
    s = s + e;
  }
  return {mx, s};
}

bool RowsInline(int32_t rows, int32_t cols) { return rows < 2 || static_cast<int64_t>(rows) * cols < 16384; }

}  // namespace

void ML_log_softmax(float* x, int32_t rows, int32_t cols) {
  if (!x || rows <= 0 || cols <= 0) return;
  ML_for_rows(rows, RowsInline(rows, cols), 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      float* row = x + static_cast<int64_t>(r) * cols;
      const RowExp e = ExpSum(row, cols, nullptr);
      const float lse = std::log(e.s > 0.0f ? e.s : 1e-20f) + e.mx;
      for (int32_t j = 0; j < cols; ++j) row[j] = row[j] - lse;
    }
  });
}

void ML_log_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols) {
  if (!y || !dy || !dx || rows <= 0 || cols <= 0) return;
  ML_for_rows(rows, RowsInline(rows, cols), 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const int64_t off = static_cast<int64_t>(r) * cols;
      const float S = MLVec_sum(dy + off, cols);
      const int64_t c8 = cols & ~int64_t{7};
      const __m256 vs = _mm256_set1_ps(S);
      for (int64_t j = 0; j < c8; j += 8) {
        const __m256 e = MLVec_exp8(_mm256_loadu_ps(y + off + j));
        _mm256_storeu_ps(dx + off + j, _mm256_sub_ps(_mm256_loadu_ps(dy + off + j), _mm256_mul_ps(e, vs)));
      }
      for (int64_t j = c8; j < cols; ++j) dx[off + j] = dy[off + j] - std::exp(y[off + j]) * S;
    }
  });
}

float ML_cross_entropy(const float* logits, const int32_t* targets, int32_t rows, int32_t classes) {
  if (!logits || !targets || rows <= 0 || classes <= 0) return 0.0f;
  double sum = 0.0;
  for (int64_t r = 0; r < rows; ++r) {
    const float* x = logits + r * classes;
    const RowExp e = ExpSum(x, classes, nullptr);
    const int32_t t = targets[r];
    if (t >= 0 && t < classes) sum += static_cast<double>(std::log(e.s > 0.0f ? e.s : 1e-20f) - (x[t] - e.mx));
  }
  // Ignored rows still count in the mean.
  return static_cast<float>(sum / rows);
}

void ML_cross_entropy_bwd(const float* logits, const int32_t* targets, int32_t rows, int32_t classes,
                          float* dlogits) {
  if (!logits || !targets || !dlogits || rows <= 0 || classes <= 0) return;
  const float inv_rows = 1.0f / static_cast<float>(rows);
  for (int64_t r = 0; r < rows; ++r) {
    float* d = dlogits + r * classes;
    const RowExp e = ExpSum(logits + r * classes, classes, d);
    MLVec_scale(d, classes, e.s > 0.0f ? inv_rows / e.s : 0.0f);
    const int32_t t = targets[r];
    if (t >= 0 && t < classes) d[t] = d[t] - inv_rows;
  }
}

}  // namespace brim

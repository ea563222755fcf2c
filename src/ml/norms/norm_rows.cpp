// Layer and RMS normalisation over rows, and row-wise L2 normalisation.
#include <cmath>

#include "ml/norms/norms.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

struct RowStats {
  float mean, inv;
};

// Row mean and 1 / sqrt(variance + eps), with the variance divided by n. The row {1, 3} has mean 2
// and variance 1, so with a negligible eps inv is 1.
RowStats MeanInv(const float* x, int64_t n, float eps) {
  const float count = static_cast<float>(n);
  const float mean = MLVec_sum(x, n) / count;
  const float var = MLVec_sq_dev_sum(x, mean, n) / count;
  return {mean, 1.0f / std::sqrt(var + eps)};
}

// Inverse root mean square of a row. No mean is subtracted, so a constant offset in the row
// changes the result.
float RmsInv(const float* x, int64_t n, float eps) {
  const float ms = MLVec_dot(x, x, n) / static_cast<float>(n);
  return 1.0f / std::sqrt(ms + eps);
}

// True for a single row or fewer than 16384 values in total: 100 rows of 128 give 12800 and true,
// 128 rows of 128 give 16384 and false. The cast comes before the product so that large shapes
// don't overflow 32 bits.
bool RowsInline(int32_t rows, int32_t cols) { return rows < 2 || static_cast<int64_t>(rows) * cols < 16384; }

}  // namespace

// Each row is normalised from its own statistics, then scaled by gamma and shifted by beta, in
// that order. Rows share nothing but the read-only parameters, so they can be handled in separate
// ranges.
void ML_layer_norm(float* x, int32_t rows, int32_t cols, const float* gamma, const float* beta, float eps) {
  if (!x || rows <= 0 || cols <= 0) return;
  ML_for_rows(rows, RowsInline(rows, cols), 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      float* row = x + static_cast<int64_t>(r) * cols;
      const RowStats s = MeanInv(row, cols, eps);
      for (int32_t j = 0; j < cols; ++j) {
        float y = (row[j] - s.mean) * s.inv;
        if (gamma) y = y * gamma[j];
        if (beta) y = y + beta[j];
        row[j] = y;
      }
    }
  });
}

// The first loop over a row collects the parameter gradients and two sums, the second turns them
// into dx. x must be the input of the forward pass, not its in-place result, because the
// statistics are computed again from it.
void ML_layer_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps,
                       float* dx, float* dgamma, float* dbeta) {
  if (!x || !dy || !dx || rows <= 0 || cols <= 0) return;
  for (int32_t j = 0; j < cols; ++j) {
    if (dgamma) dgamma[j] = 0.0f;
    if (dbeta) dbeta[j] = 0.0f;
  }
  const float fc = static_cast<float>(cols);
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * cols;
    const float* gr = dy + r * cols;
    float* dr = dx + r * cols;
    const RowStats s = MeanInv(xr, cols, eps);
    float sg = 0.0f, sgx = 0.0f;
    for (int32_t j = 0; j < cols; ++j) {
      const float xh = (xr[j] - s.mean) * s.inv;
      if (dgamma) dgamma[j] = dgamma[j] + xh * gr[j];
      if (dbeta) dbeta[j] = dbeta[j] + gr[j];
      // Gamma is applied after normalising, so the gradient is scaled by it before going back
      // through the statistics.
      const float g = gamma ? gr[j] * gamma[j] : gr[j];
      sg = sg + g;
      sgx = sgx + g * xh;
    }
    const float a = sg / fc, b = sgx / fc;
    for (int32_t j = 0; j < cols; ++j) {
      const float xh = (xr[j] - s.mean) * s.inv;
      const float g = gamma ? gr[j] * gamma[j] : gr[j];
      // Removes the parts that act through the mean and the variance. For the row {1, 3}, no
      // gamma, a negligible eps and dy {1, 0}, a is 0.5 and b is -0.5, so both outputs are 0: a
      // row of two normalises to -1 and 1 whatever its values.
      dr[j] = (g - a - xh * b) * s.inv;
    }
  }
}

void ML_rms_norm(float* x, int32_t rows, int32_t cols, const float* gamma, float eps) {
  if (!x || rows <= 0 || cols <= 0) return;
  ML_for_rows(rows, RowsInline(rows, cols), 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      float* row = x + static_cast<int64_t>(r) * cols;
      const float inv = RmsInv(row, cols, eps);
      for (int32_t j = 0; j < cols; ++j) row[j] = gamma ? row[j] * inv * gamma[j] : row[j] * inv;
    }
  });
}

void ML_rms_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps,
                     float* dx, float* dgamma) {
  if (!x || !dy || !dx || rows <= 0 || cols <= 0) return;
  if (dgamma)
    for (int32_t j = 0; j < cols; ++j) dgamma[j] = 0.0f;
  const float fc = static_cast<float>(cols);
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * cols;
    const float* gr = dy + r * cols;
    float* dr = dx + r * cols;
    const float inv = RmsInv(xr, cols, eps);
    float s = 0.0f;
    for (int32_t j = 0; j < cols; ++j) {
      if (dgamma) dgamma[j] = dgamma[j] + gr[j] * xr[j] * inv;
      const float g = gamma ? gr[j] * gamma[j] : gr[j];
      s = s + g * xr[j];
    }
    // The derivative of inv with respect to x[j] is -inv^3 * x[j] / cols, and h gathers the
    // factors that don't depend on j. With x {1, 1}, g {1, 0} and a negligible eps, h is 0.5 and
    // dr is {0.5, -0.5}.
    const float h = (s / fc) * inv * inv * inv;
    for (int32_t j = 0; j < cols; ++j) {
      const float g = gamma ? gr[j] * gamma[j] : gr[j];
      dr[j] = g * inv - h * xr[j];
    }
  }
}

void ML_l2_normalize(float* x, int32_t rows, int32_t cols) {
  if (!x || rows <= 0 || cols <= 0) return;
  ML_for_rows(rows, RowsInline(rows, cols), 32, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      float* row = x + static_cast<int64_t>(r) * cols;
      const float s = MLVec_dot(row, row, cols);
      // The row {3, 4} has s = 25 and becomes {0.6, 0.8}. The threshold keeps a zero row from
      // dividing by zero.
      MLVec_scale(row, cols, s > 1e-20f ? 1.0f / std::sqrt(s) : 0.0f);
    }
  });
}

}  // namespace brim

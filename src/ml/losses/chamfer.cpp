// Chamfer distance both ways between two batches of 3-D point clouds, with
// brute-force nearest-point scans (the sets are expected to be small).
#include <cstring>

#include "ml/losses/losses.h"

namespace brim {

namespace {

// First point of set[0..k) at the smallest squared distance to p.
int64_t Nearest(const float* p, const float* set, int64_t k, float* d2) {
  int64_t best = 0;
  float bd = 0.0f;
  for (int64_t j = 0; j < k; ++j) {
    const float dx = p[0] - set[3 * j], dy = p[1] - set[3 * j + 1], dz = p[2] - set[3 * j + 2];
    const float d = dx * dx + dy * dy + dz * dz;
    if (j == 0 || d < bd) {
      bd = d;
      best = j;
    }
  }
  *d2 = bd;
  return best;
}

}  // namespace

float ML_chamfer(const float* a, const float* b, int32_t batch, int32_t n, int32_t m) {
  if (!a || !b || batch <= 0 || n <= 0 || m <= 0) return 0.0f;
  double total = 0.0;
  for (int64_t t = 0; t < batch; ++t) {
    const float* ab = a + t * n * 3;
    const float* bb = b + t * m * 3;
    double sa = 0.0, sb = 0.0;
    float d2;
    for (int64_t i = 0; i < n; ++i) {
      Nearest(ab + 3 * i, bb, m, &d2);
      sa += d2;
    }
    for (int64_t j = 0; j < m; ++j) {
      Nearest(bb + 3 * j, ab, n, &d2);
      sb += d2;
    }
    total += sb / m + sa / n;
  }
  return static_cast<float>(total / batch);
}

void ML_chamfer_bwd(const float* a, const float* b, int32_t batch, int32_t n, int32_t m, float* ga, float* gb) {
  if (!a || !b || batch <= 0 || n <= 0 || m <= 0) return;
  if (ga) std::memset(ga, 0, static_cast<size_t>(batch) * n * 3 * sizeof(float));
  if (gb) std::memset(gb, 0, static_cast<size_t>(batch) * m * 3 * sizeof(float));
  const float s1 = 2.0f / static_cast<float>(static_cast<int64_t>(n) * batch);
  const float s2 = 2.0f / static_cast<float>(static_cast<int64_t>(m) * batch);
  for (int64_t t = 0; t < batch; ++t) {
    const float* ab = a + t * n * 3;
    const float* bb = b + t * m * 3;
    float* gab = ga ? ga + t * n * 3 : nullptr;
    float* gbb = gb ? gb + t * m * 3 : nullptr;
    float d2;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t j = Nearest(ab + 3 * i, bb, m, &d2);
      for (int c = 0; c < 3; ++c) {
        const float u = (ab[3 * i + c] - bb[3 * j + c]) * s1;
        if (gab) gab[3 * i + c] = gab[3 * i + c] + u;
        if (gbb) gbb[3 * j + c] = gbb[3 * j + c] - u;
      }
    }
    for (int64_t j = 0; j < m; ++j) {
      const int64_t i = Nearest(bb + 3 * j, ab, n, &d2);
      for (int c = 0; c < 3; ++c) {
        const float w = (bb[3 * j + c] - ab[3 * i + c]) * s2;
        if (gbb) gbb[3 * j + c] = gbb[3 * j + c] + w;
        if (gab) gab[3 * i + c] = gab[3 * i + c] - w;
      }
    }
  }
}

}  // namespace brim

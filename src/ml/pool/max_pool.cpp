// 2D max pooling and its gradient.
#include <algorithm>
#include <cstring>

#include "ml/pool/pool.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Pools by scanning each window directly, and routes gradients by repeating that scan instead of
// storing positions in the forward pass. Both entry points take their sizes from Prepare and their
// winners from WindowMax, so the gradient matches the forward pass only when given the same x and
// window settings. Work is split by plane, one per batch item and channel, and no two planes write
// the same output.
struct PoolShape {
  int64_t planes, H, W, KH, KW, stride, pad, Ho, Wo;
};

// Kernel sizes and strides below 1 are raised to 1. H = 5, KH = 2, stride 2 and no padding give (5
// - 2) / 2 + 1 = 2 rows, leaving the last input row unread.
bool Prepare(int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad,
             PoolShape* s) {
  if (N <= 0 || C <= 0 || H <= 0 || W <= 0) return false;
  s->planes = static_cast<int64_t>(N) * C;
  s->H = H, s->W = W;
  s->KH = std::max(KH, 1), s->KW = std::max(KW, 1), s->stride = std::max(stride, 1);
  s->pad = pad;
  s->Ho = (s->H + 2 * s->pad - s->KH) / s->stride + 1;
  s->Wo = (s->W + 2 * s->pad - s->KW) / s->stride + 1;
  return s->Ho >= 1 && s->Wo >= 1;
}

// The window's largest value and where it first occurs (-1 when nothing
// beat the start value).
inline float WindowMax(const PoolShape& s, const float* plane, int64_t oy, int64_t ox, int64_t* at) {
  float best = -1e30f;
  *at = -1;
  for (int64_t ky = 0; ky < s.KH; ++ky) {
    const int64_t iy = oy * s.stride - s.pad + ky;
    // Cells in the padding are skipped, not read as zero, so an all-negative window keeps its
    // negative maximum.
    if (iy < 0 || iy >= s.H) continue;
    for (int64_t kx = 0; kx < s.KW; ++kx) {
      const int64_t ix = ox * s.stride - s.pad + kx;
      if (ix < 0 || ix >= s.W) continue;
      const float v = plane[iy * s.W + ix];
      // The strict comparison keeps the first of equal values, and a NaN cell never wins.
      if (v > best) {
        best = v;
        *at = iy * s.W + ix;
      }
    }
  }
  return best;
}

// The threshold counts output cells. A single plane cannot be divided, since planes are the unit
// of work.
bool Inline(const PoolShape& s) { return s.planes < 2 || s.planes * s.Ho * s.Wo < 16384; }

}  // namespace

void ML_max_pool2d(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW,
                   int32_t stride, int32_t pad, float* y) {
  PoolShape s;
  if (!x || !y || !Prepare(N, C, H, W, KH, KW, stride, pad, &s)) return;
  ML_for_rows(s.planes, Inline(s), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const float* plane = x + static_cast<int64_t>(p) * s.H * s.W;
      float* out = y + static_cast<int64_t>(p) * s.Ho * s.Wo;
      int64_t at;
      for (int64_t oy = 0; oy < s.Ho; ++oy)
        for (int64_t ox = 0; ox < s.Wo; ++ox) out[oy * s.Wo + ox] = WindowMax(s, plane, oy, ox, &at);
    }
  });
}

void ML_max_pool2d_bwd(const float* x, const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH,
                       int32_t KW, int32_t stride, int32_t pad, float* dx) {
  PoolShape s;
  if (!x || !dy || !dx || !Prepare(N, C, H, W, KH, KW, stride, pad, &s)) return;
  ML_for_rows(s.planes, Inline(s), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const int64_t in_off = static_cast<int64_t>(p) * s.H * s.W;
      const float* plane = x + in_off;
      const float* g = dy + static_cast<int64_t>(p) * s.Ho * s.Wo;
      float* d = dx + in_off;
      // Each plane is cleared just before its own sums, so dx needs no preparation by the caller.
      std::memset(d, 0, static_cast<size_t>(s.H * s.W) * sizeof(float));
      int64_t at;
      for (int64_t oy = 0; oy < s.Ho; ++oy)
        for (int64_t ox = 0; ox < s.Wo; ++ox) {
          WindowMax(s, plane, oy, ox, &at);
          // Windows overlap when the stride is smaller than the kernel, so one cell can win
          // several times and its gradients must add up. With at = -1 no cell won and the gradient
          // is dropped.
          if (at >= 0) d[at] = d[at] + g[oy * s.Wo + ox];
        }
    }
  });
}

}  // namespace brim

// Space-to-depth and nearest 2x upsampling with its gradient.
#include <algorithm>

#include "ml/pool/pool.h"
#include "ml/vec/vec.h"

namespace brim {

// Rearranges or repeats pixels of NCHW tensors, splitting the work by batch item for
// space-to-depth and by plane for upsampling. The upsampling pair mirror each other: the forward
// pass writes each pixel into a 2x2 block, and the gradient sums that block back into one cell.
// The public kernels leave their output untouched on null pointers or sizes that are not positive.
void ML_space_to_depth(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t block, float* y) {
  if (!x || !y || N <= 0 || C <= 0 || H <= 0 || W <= 0) return;
  // A block of 1, zero or below is treated as 2.
  const int64_t b = std::max(block, 2);
  // H and W must both be multiples of the block, otherwise y is left unwritten.
  if (H % b || W % b) return;
  // One item holds C * b * b * Ho * Wo = C * H * W floats after the move, so the same step serves
  // input and output.
  const int64_t Ho = H / b, Wo = W / b, in_item = static_cast<int64_t>(C) * H * W;
  const bool direct = N < 2 || static_cast<int64_t>(N) * in_item < 16384;
  ML_for_rows(N, direct, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t nu = lo; nu < hi; ++nu) {
      const float* xn = x + static_cast<int64_t>(nu) * in_item;
      float* yn = y + static_cast<int64_t>(nu) * in_item;
      // With b = 2 and C = 3, row offset 1 with column offset 0 fills output channels 3 to 5, and
      // row offset 0 with column offset 1 fills 6 to 8.
      for (int64_t c = 0; c < C; ++c)
        for (int64_t dy = 0; dy < b; ++dy)
          for (int64_t dx = 0; dx < b; ++dx) {
            // The column offset is the slower index of the channel groups.
            float* out = yn + ((dx * b + dy) * C + c) * Ho * Wo;
            for (int64_t oy = 0; oy < Ho; ++oy) {
              const float* src = xn + (c * H + oy * b + dy) * W + dx;
              for (int64_t ox = 0; ox < Wo; ++ox) out[oy * Wo + ox] = src[ox * b];
            }
          }
    }
  });
}

// Does no checking of its own: the caller must pass positive sizes and a y with room for 4 * H * W
// floats per plane.
void MLPool_upsample_planes(const float* x, int64_t H, int64_t W, float* y, uint64_t lo, uint64_t hi) {
  for (uint64_t p = lo; p < hi; ++p) {
    const float* src = x + static_cast<int64_t>(p) * H * W;
    float* dst = y + static_cast<int64_t>(p) * 4 * H * W;
    for (int64_t i = 0; i < H; ++i) {
      float* r0 = dst + (2 * i) * 2 * W;
      for (int64_t j = 0; j < W; ++j) r0[2 * j] = r0[2 * j + 1] = src[i * W + j];
      // The second row of each pair is a copy of the finished first row, which lies directly
      // before it.
      MLVec_copy(r0 + 2 * W, r0, 2 * W);
    }
  }
}

void ML_upsample2x_nearest(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, float* y) {
  if (!x || !y || N < 1 || C < 1 || H < 1 || W < 1) return;
  const int64_t planes = static_cast<int64_t>(N) * C;
  ML_for_rows(planes, planes < 2 || 4 * planes * H * W < 16384, 1,
              [&](uint32_t, uint64_t lo, uint64_t hi) { MLPool_upsample_planes(x, H, W, y, lo, hi); });
}

void ML_upsample2x_nearest_bwd(const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, float* dx) {
  if (!dy || !dx || N <= 0 || C <= 0 || H <= 0 || W <= 0) return;
  const int64_t planes = static_cast<int64_t>(N) * C;
  ML_for_rows(planes, planes < 2 || 4 * planes * H * W < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const float* g = dy + static_cast<int64_t>(p) * 4 * H * W;
      float* d = dx + static_cast<int64_t>(p) * H * W;
      for (int64_t i = 0; i < H; ++i) {
        const float* r0 = g + (2 * i) * 2 * W;
        const float* r1 = r0 + 2 * W;
        // This is a sum, not a mean, because each input fed four outputs: four gradients of 1 give
        // 4. The result overwrites dx rather than adding to it.
        for (int64_t j = 0; j < W; ++j) d[i * W + j] = r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1];
      }
    }
  });
}

}  // namespace brim

// Image input: byte pixels stored channel after channel per pixel become
// one float plane per channel in [0, 1]; the letterbox scales a byte image
// into a canvas filled with a constant, keeping its aspect.
#include <algorithm>
#include <cstring>

#include "ml/pool/pool.h"
#include "ml/vec/vec.h"

namespace brim {

// Turns interleaved byte images into float planes, or resamples one such image bilinearly into the
// centre of a prefilled byte canvas. The two kernels share no state, and both return without
// writing anything when a required pointer is null or an extent is not positive. The letterbox
// also reports its left and top padding and its scale, with which canvas positions can be mapped
// back to the source.
void ML_nchw_from_u8(const uint8_t* src, int32_t N, int32_t H, int32_t W, int32_t C, float scale, const float* mean,
                     const float* std_dev, float* dst) {
  if (!src || !dst || N <= 0 || H <= 0 || W <= 0 || C <= 0) return;
  const int64_t planes = static_cast<int64_t>(N) * C, hw = static_cast<int64_t>(H) * W;
  ML_for_rows(planes, planes < 2 || planes * hw < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      // Plane p belongs to image p / C and channel p % C: with C = 3, plane 7 is channel 1 of
      // image 2. Its bytes start at src + 2 * hw * 3 + 1 and are then read 3 apart.
      const int64_t n = static_cast<int64_t>(p) / C, c = static_cast<int64_t>(p) % C;
      const float m = mean ? mean[c] : 0.0f;
      // The mean is subtracted after scaling, so mean and std_dev are in scaled units, not byte
      // units.
      const float r = std_dev ? 1.0f / std_dev[c] : 1.0f;
      const uint8_t* img = src + n * hw * C + c;
      float* out = dst + static_cast<int64_t>(p) * hw;
      for (int64_t i = 0; i < hw; ++i) out[i] = (static_cast<float>(img[i * C]) * scale - m) * r;
    }
  });
}

void ML_letterbox_u8(const uint8_t* src, int32_t srcH, int32_t srcW, int32_t C, uint8_t* dst, int32_t dstH,
                     int32_t dstW, int32_t fill, int32_t* padX, int32_t* padY, float* scale) {
  if (!src || !dst || srcH <= 0 || srcW <= 0 || C <= 0 || dstH <= 0 || dstW <= 0) return;
  // The smaller ratio lets both sides fit: 1280x720 into 640x640 gives min(0.5, 0.89) = 0.5, so
  // 640x360 with py = 140.
  const float s = std::min(static_cast<float>(dstW) / static_cast<float>(srcW),
                           static_cast<float>(dstH) / static_cast<float>(srcH));
  // A very thin image could round to zero columns, hence the lower bound of 1.
  const int64_t newW = std::clamp<int64_t>(static_cast<int64_t>(s * static_cast<float>(srcW) + 0.5f), 1, dstW);
  const int64_t newH = std::clamp<int64_t>(static_cast<int64_t>(s * static_cast<float>(srcH) + 0.5f), 1, dstH);
  // An odd remainder puts the extra pixel on the right or bottom.
  const int64_t px = (dstW - newW) / 2, py = (dstH - newH) / 2;
  std::memset(dst, fill & 0xff, static_cast<size_t>(dstH) * static_cast<size_t>(dstW) * static_cast<size_t>(C));
  const float fH = static_cast<float>(srcH), fW = static_cast<float>(srcW);
  for (int64_t i = 0; i < newH; ++i) {
    // Sampling is by pixel centres: reducing 4 rows to 2 puts output row 0 at 0.5 * 4 / 2 - 0.5 =
    // 0.5, an equal mix of source rows 0 and 1. The clamp keeps sy non-negative, so the cast below
    // rounds down.
    const float sy = std::clamp((static_cast<float>(i) + 0.5f) * fH / static_cast<float>(newH) - 0.5f, 0.0f, fH - 1.0f);
    const int64_t y0 = static_cast<int64_t>(sy), y1 = y0 + 1 < srcH ? y0 + 1 : y0;
    const float fy = sy - static_cast<float>(y0);
    for (int64_t j = 0; j < newW; ++j) {
      const float sx =
          std::clamp((static_cast<float>(j) + 0.5f) * fW / static_cast<float>(newW) - 0.5f, 0.0f, fW - 1.0f);
      const int64_t x0 = static_cast<int64_t>(sx), x1 = x0 + 1 < srcW ? x0 + 1 : x0;
      const float fx = sx - static_cast<float>(x0);
      uint8_t* out = dst + ((py + i) * dstW + px + j) * C;
      for (int64_t c = 0; c < C; ++c) {
        const float v00 = src[(y0 * srcW + x0) * C + c], v01 = src[(y0 * srcW + x1) * C + c];
        const float v10 = src[(y1 * srcW + x0) * C + c], v11 = src[(y1 * srcW + x1) * C + c];
        const float value = (v11 * fx + v10 * (1.0f - fx)) * fy + (v01 * fx + v00 * (1.0f - fx)) * (1.0f - fy);
        // The blend stays within the range of its four bytes, so rounding needs no clamp.
        out[c] = static_cast<uint8_t>(static_cast<int32_t>(value + 0.5f));
      }
    }
  }
  if (padX) *padX = static_cast<int32_t>(px);
  if (padY) *padY = static_cast<int32_t>(py);
  if (scale) *scale = s;
}

}  // namespace brim

// One channel of an image read at texture coordinates.
#include <algorithm>
#include <cmath>

#include "image/resample/resample.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Reads one channel of an image at a list of UV coordinates. Image_sample_channel_uv picks and
// checks the plane, sizes the output, then handles ranges of coordinates in parallel, each result
// going to its own index. Each coordinate is made finite and wrapped into 0 to 1 before it is
// scaled to pixels, which is what keeps the later casts to unsigned indices valid.
constexpr uint64_t kUvParallelFrom = 16384;
constexpr uint64_t kUvGrain = 16384;
}  // namespace

float Image_wrap_uv(float x, uint32_t mode) {
  if (mode == 0) return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  if (mode == 2) {
    if (x >= 0.0f && x <= 1.0f) return x;
    // The mirror pattern repeats every 2 units: 1.25 folds to 0.75, and -0.25 becomes 1.75 and
    // then 0.25.
    x = std::fmod(x, 2.0f);
    if (x < 0.0f) x += 2.0f;
    return x <= 1.0f ? x : 2.0f - x;
  }
  // Repeat excludes 1, which wraps to 0, whereas clamp and mirror keep it. -0.25 becomes 0.75.
  if (x >= 0.0f && x < 1.0f) return x;
  return x - std::floor(x);
}

namespace {
// The wrapped coordinate, with NaN and infinities (which the wrap rules turn
// into NaN, or clamp leaves infinite) read as 0.
inline float Wrap_finite(float x, uint32_t mode) {
  if (!std::isfinite(x)) x = 0.0f;
  const float w = Image_wrap_uv(x, mode);
  return std::isfinite(w) ? w : 0.0f;
}
}  // namespace

int Image_sample_channel_uv(const Image* image, const Vector2Array* uvs, uint32_t channel,
                            const ImageSampler* sampler, FloatArray* out) {
  if (!image || !uvs || !out) return 0;
  const uint32_t W = image->width, H = image->height;
  if (W == 0 || H == 0) return 0;
  const uint64_t n = uint64_t{W} * H;
  // The alpha plane must match the size exactly whichever channel is asked for; the colour planes
  // are checked only when a colour is read.
  if (!image->alpha.data || image->alpha.count != n) return 0;
  const float* plane;
  switch (channel) {
    case 3: plane = image->alpha.data; break;
    case 1: plane = image->rgb.y.data; break;
    case 2: plane = image->rgb.z.data; break;
    default: plane = image->rgb.x.data; break;
  }
  if (channel != 3) {
    if (!image->rgb.x.data || image->rgb.x.count != n || !image->rgb.y.data || image->rgb.y.count != n ||
        !image->rgb.z.data || image->rgb.z.count != n)
      return 0;
  }
  const ImageSampler s = sampler ? *sampler : ImageSampler{1, 1, 1, 1};
  // Unpaired coordinates are ignored: the shorter of the two arrays sets the count, and a missing
  // one makes it 0, which succeeds with an empty result.
  const uint64_t count = std::min(uvs->x.data ? uvs->x.count : 0, uvs->y.data ? uvs->y.count : 0);
  if (!FloatArray_resize_fill(out, count, 0.0f)) return 0;
  if (count == 0) return 1;
  const float* us = uvs->x.data;
  const float* vs = uvs->y.data;
  float* res = out->data;
  const bool nearest = s.filter == 0;
  Parallel_for_from(kUvParallelFrom, 0, count, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float u = Wrap_finite(us[i], s.wrap_u);
      const float v = Wrap_finite(vs[i], s.wrap_v);
      // The flip follows the wrap, so v = 0 reads the last row and fy stays within 0 to 1.
      const float fy = s.flip ? 1.0f - v : v;
      // Scaling by W - 1 puts u = 1 on the last column's centre: with W = 5, u = 0.3 gives 1.2.
      const float gx = static_cast<float>(W - 1) * u;
      const float gy = static_cast<float>(H - 1) * fy;
      if (nearest) {
        uint64_t cx = static_cast<uint64_t>(gx + 0.5f), cy = static_cast<uint64_t>(gy + 0.5f);
        // Float rounding at very large sizes can push the index past the end, so it is clamped.
        if (cx > W - 1) cx = W - 1;
        if (cy > H - 1) cy = H - 1;
        res[i] = plane[cy * W + cx];
        continue;
      }
      const uint64_t ix = static_cast<uint64_t>(gx), iy = static_cast<uint64_t>(gy);
      // At the last column or row the neighbour is the pixel itself. Wrapping does not apply to
      // neighbours, so repeat never blends across the seam.
      const uint64_t ix1 = ix + 1 < W ? ix + 1 : ix, iy1 = iy + 1 < H ? iy + 1 : iy;
      const float tx = gx - static_cast<float>(ix), ty = gy - static_cast<float>(iy);
      const float p00 = plane[iy * W + ix], p10 = plane[iy * W + ix1];
      const float p01 = plane[iy1 * W + ix], p11 = plane[iy1 * W + ix1];
      const float top = p00 + (p10 - p00) * tx;
      const float bottom = p01 + (p11 - p01) * tx;
      res[i] = top + (bottom - top) * ty;
    }
  });
  return 1;
}

}  // namespace brim

// The sRGB transfer curve over the colour planes, clamped to 0..1.
#include <algorithm>
#include <cmath>

#include "image/channels/channels.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Applies the sRGB curve in place, in either direction. Convert skips empty images and splits the
// pixels into ranges for Image_srgb_convert_range; each range touches only its own pixels in the
// three planes, so ranges can run in parallel.
constexpr uint64_t kSrgbParallelFrom = 4096;
constexpr uint64_t kSrgbGrain = 8192;
}  // namespace

float Image_srgb_to_linear_value(float v) {
  // Written as a negated test so that NaN, which fails every comparison, also returns 0.
  if (!(v > 0.0f)) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  // At the limit, 0.04045 * 0.07739938 is about 0.0031308, the threshold used by the opposite
  // curve.
  if (v <= 0.04045f) return v * 0.07739938f;
  return powf((v + 0.055f) * 0.94786733f, 2.4f);
}

float Image_linear_to_srgb_value(float v) {
  if (!(v > 0.0f)) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  if (v <= 0.0031308f) return v * 12.92f;
  return powf(v, 0.41666666f) * 1.055f - 0.055f;
}

void Image_srgb_convert_range(Image* image, int to_linear, uint64_t lo, uint64_t hi) {
  for (float* plane : {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data}) {
    if (to_linear)
      for (uint64_t i = lo; i < hi; ++i) plane[i] = Image_srgb_to_linear_value(plane[i]);
    else
      for (uint64_t i = lo; i < hi; ++i) plane[i] = Image_linear_to_srgb_value(plane[i]);
  }
}

namespace {
void Convert(Image* image, int to_linear) {
  if (Image_is_empty(image)) return;
  // The smallest count keeps every index valid in all three planes.
  const uint64_t n = std::min(Image_pixel_count(image), std::min(image->rgb.y.count, image->rgb.z.count));
  Parallel_for_from(kSrgbParallelFrom, 0, n, kSrgbGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Image_srgb_convert_range(image, to_linear, lo, hi); });
}
}  // namespace

void Image_linear_to_srgb(Image* image) { Convert(image, 0); }
void Image_srgb_to_linear(Image* image) { Convert(image, 1); }

}  // namespace brim

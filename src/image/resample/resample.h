// Reading an Image between pixels: resampling to another size (pixel
// centres onto pixel centres) and sampling one channel at UV coordinates
// (u = 0 and 1 on the centres of the first and last columns).
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// dst becomes width x height, every plane sampled with filter 0 nearest
// (the floor of the position), 1 bilinear or 2 bicubic (unclamped, so it
// may overshoot).
[[nodiscard]] int Image_resample(const Image* src, Image* dst, uint32_t width, uint32_t height, uint32_t filter);
// Destination pixels [lo, hi) of Image_resample's sampling step.
void Image_resample_range(const Image* src, Image* dst, uint64_t lo, uint64_t hi, uint32_t filter);
// The plane at (x, y) in pixel-centre positions; codes above 2 are bicubic.
// 0 for a null plane or a zero size.
float Image_sample_plane(const float* plane, uint32_t width, uint32_t height, float x, float y, uint32_t filter);
// The element at (x, y), each clamped to the plane.
float Image_plane_fetch_clamped(const float* plane, uint32_t width, uint32_t height, int32_t x, int32_t y);
// Catmull-Rom between p1 and p2.
float Image_cubic(float p0, float p1, float p2, float p3, float t);
// One channel (3 alpha, 1 green, 2 blue, anything else red) at every UV of
// uvs into out. Filter 0 is nearest, any other bilinear; a null sampler is
// {1, 1, 1, 1}. A NaN or infinite coordinate reads as 0. 0 without a
// message for null arguments or planes that do not match the size.
[[nodiscard]] int Image_sample_channel_uv(const Image* image, const Vector2Array* uvs, uint32_t channel,
                                          const ImageSampler* sampler, FloatArray* out);
// 0 clamp, 2 mirror, anything else repeat.
float Image_wrap_uv(float x, uint32_t mode);

}  // namespace brim

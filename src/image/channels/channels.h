// Pixel and channel access to an Image and its sRGB transfer curve.
// Channels: 0 red, 1 green, 2 blue, 3 alpha. A plane argument holds one
// value (for every pixel) or exactly one per pixel.
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// (0, 0, 0) / 0 for a null image or a position outside the image; the
// setters then do nothing.
void Image_get_rgb(const Image* image, uint32_t x, uint32_t y, float out[3]);
void Image_set_rgb(Image* image, uint32_t x, uint32_t y, const float rgb[3]);
void Image_set_rgba(Image* image, uint32_t x, uint32_t y, const float rgb[3], float alpha);
float Image_get_alpha(const Image* image, uint32_t x, uint32_t y);
void Image_set_alpha(Image* image, uint32_t x, uint32_t y, float alpha);

// A copy of one plane in out.
[[nodiscard]] int Image_get_channel(const Image* image, uint32_t channel, FloatArray* out);
// One plane from one value or a value per pixel.
[[nodiscard]] int Image_set_channel(Image* image, uint32_t channel, const FloatArray* values);
// True for null or a count of 1 or n; otherwise false with
// "<operation>: <argument> length must be 1 or width*height".
bool Image_check_plane_length(const FloatArray* array, uint64_t n, const char* operation, const char* argument);
// The image becomes width x height from four optional planes (colour 0 and
// alpha 1 where null); lengths are checked before the image is touched.
[[nodiscard]] int Image_pack_channels(Image* image, uint32_t width, uint32_t height, const FloatArray* r,
                                      const FloatArray* g, const FloatArray* b, const FloatArray* a);

// The colour planes through the sRGB curve, in place; alpha untouched;
// results clamped to 0..1, NaN to 0.
void Image_linear_to_srgb(Image* image);
void Image_srgb_to_linear(Image* image);
// The range both run on: pixels [lo, hi), to_linear non-zero decodes.
void Image_srgb_convert_range(Image* image, int to_linear, uint64_t lo, uint64_t hi);
// The single-value curves.
float Image_srgb_to_linear_value(float v);
float Image_linear_to_srgb_value(float v);

}  // namespace brim

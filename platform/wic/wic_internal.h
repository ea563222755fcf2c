// What the stand-in's objects share: a decoded bitmap and the file
// decoders behind them.
#pragma once

#include <cstdint>
#include <vector>

namespace wic_standin {

// Packed RGBA, 8-bit samples or 16-bit native-order ones, top row first.
struct Bitmap {
  uint32_t width = 0, height = 0;
  bool deep = false;
  std::vector<uint8_t> pixels;
  uint32_t pixel_bytes() const { return deep ? 8 : 4; }
};

enum class Container { kNone, kJpeg, kPng, kWebp };
// The container from the file's first bytes.
Container Sniff(const std::vector<uint8_t>& file);

// JPEG: the size from the header, and a decode at 1/denom (1, 2, 4, 8) of it
// into RGBA8; the decoded sides are ceil(side / denom).
bool Jpeg_size(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height);
bool Jpeg_decode(const std::vector<uint8_t>& file, uint32_t denom, Bitmap* out);
// PNG to RGBA8, or RGBA16 for 16-bit files; WebP to RGBA8.
bool Png_decode(const std::vector<uint8_t>& file, Bitmap* out);
bool Webp_decode(const std::vector<uint8_t>& file, Bitmap* out);

// The area filter standing in for Fant interpolation: each target pixel is
// the mean of the source area it covers, partial pixels weighted by their
// covered part, rounded to nearest.
bool Area_scale(const Bitmap& in, uint32_t width, uint32_t height, Bitmap* out);
// Same pixels at 8 bits (rounded) or 16 bits (8-bit samples times 257).
void Convert(const Bitmap& in, bool deep, Bitmap* out);

}  // namespace wic_standin

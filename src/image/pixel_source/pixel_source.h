// The pixel buffer codes of the image library, and PixelSource: the read
// view the EXR and PSD writers take their samples through, over an Image or
// over a caller's buffer, without copying either.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "image/record/image.h"

namespace brim {

// Element types of pixel buffers.
enum PixelType : uint32_t { kPixelU8 = 1, kPixelF32 = 2 };
// Layouts 1..10: grey, grey+alpha, RGB, BGR, RGBA, BGRA interleaved, then
// RGB, BGR, RGBA, BGRA planar.
enum PixelLayout : uint32_t {
  kPixelGrey = 1,
  kPixelGreyAlpha = 2,
  kPixelRgb = 3,
  kPixelBgr = 4,
  kPixelRgba = 5,
  kPixelBgra = 6,
  kPixelRgbPlanar = 7,
  kPixelBgrPlanar = 8,
  kPixelRgbaPlanar = 9,
  kPixelBgraPlanar = 10,
};

// Channel c of output pixel (x, y) is the element at channel[c] + (row *
// width + x) * stride bytes, row = flip ? height - 1 - y : y. A null colour
// reads 0, a null alpha 1. Views borrow the caller's memory.
struct PixelSource {
  uint32_t width;
  uint32_t height;
  uint32_t channels;  // 1..4, as the source holds them
  uint32_t type;      // PixelType
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
  const uint8_t* alpha;
  uint64_t stride;
  bool flip;
};

// The four planes of an image as floats. Throws std::runtime_error with
// "null image", "image dimensions exceed decode budget" (sides 1..32768,
// at most 2^28 pixels) or "inconsistent image planes".
PixelSource PixelSource_from_image(const Image* image);
// A buffer of the layout and type: the size test first, then "invalid
// source pixels" (null or a type other than 1, 2), "invalid pixel layout".
// Grey layouts read their one channel as red, green and blue.
PixelSource PixelSource_from_pixels(const void* pixels, uint32_t width, uint32_t height, uint32_t layout,
                                    uint32_t type, bool flip);

// Element of channel c (0 red, 1 green, 2 blue, 3 alpha) at output row y,
// column x, as a float (8-bit elements times 1/255).
inline float PixelSource_sample(const PixelSource& s, uint32_t c, uint32_t x, uint32_t y) {
  const uint8_t* base = c == 0 ? s.red : c == 1 ? s.green : c == 2 ? s.blue : s.alpha;
  if (!base) return c == 3 ? 1.0f : 0.0f;
  const uint64_t row = s.flip ? s.height - 1 - y : y;
  const uint8_t* p = base + (row * s.width + x) * s.stride;
  if (s.type == kPixelU8) return static_cast<float>(*p) * kImageU8Scale;
  float v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// The raw byte of an 8-bit source (absent alpha 255, absent colour 0).
inline uint8_t PixelSource_byte(const PixelSource& s, uint32_t c, uint32_t x, uint32_t y) {
  const uint8_t* base = c == 0 ? s.red : c == 1 ? s.green : c == 2 ? s.blue : s.alpha;
  if (!base) return c == 3 ? 255 : 0;
  const uint64_t row = s.flip ? s.height - 1 - y : y;
  return base[(row * s.width + x) * s.stride];
}

// Writes the whole file; throws "cannot write image" for a null path or a
// failed write.
void PixelSource_write_bytes(const char* path, const std::vector<uint8_t>& bytes);

// The writers' entry points in one shape: make_source() builds the view,
// encode(view) the file's bytes, both throwing their reasons; 1, or 0 with
// "<function>: <reason>" as the error text.
template <class MakeSource, class Encode>
int PixelSource_write_file(const char* function, const char* path, MakeSource&& make_source, Encode&& encode) {
  try {
    PixelSource_write_bytes(path, encode(make_source()));
    return 1;
  } catch (const std::exception& e) {
    return Image_set_exception_error(function, e);
  }
}

}  // namespace brim

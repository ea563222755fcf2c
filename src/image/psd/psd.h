// Photoshop documents (version 1) to and from an Image. Files written here
// hold a single full-canvas layer of straight colour with its alpha, and a
// composite matted over white; the reader takes that layer when it finds
// exactly that shape and otherwise the composite, un-matted when it has an
// alpha channel. Rows are decoded and encoded on the pool.
//
// The inner functions report failures as std::runtime_error carrying the
// reason; the entry points catch them and set "Image_read_psd: <reason>" or
// "Image_write_psd: <reason>" as the error text.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_source/pixel_source.h"
#include "image/record/image.h"

namespace brim {

// Bytes read in order; every step throws "truncated image" when fewer than
// the bytes it needs remain.
struct ByteCursor {
  const uint8_t* p;
  uint64_t remaining;
};
const uint8_t* ByteCursor_take(ByteCursor* cursor, uint64_t n);
uint16_t ByteCursor_read_u16(ByteCursor* cursor);  // big-endian
uint32_t ByteCursor_read_u32(ByteCursor* cursor);  // big-endian

// One channel of the single layer: its data after the compression field.
struct PsdLayerChannel {
  const uint8_t* data;
  uint64_t size;
  uint32_t compression;  // 0 raw, 1 PackBits
};

// What the header walk found. layer is indexed red, green, blue, alpha and
// all empty when the file holds no layer of the accepted shape.
struct PsdInfo {
  uint32_t width, height, channels, depth, color_mode, compression;
  const uint8_t* image_data;  // after the compression field, to the end
  uint64_t image_size;
  PsdLayerChannel layer[4];
};

// Checks the header and finds the sections; throws the reason.
PsdInfo Psd_parse_header(const uint8_t* data, uint64_t size);
// Decodes into image (resized here); 1, or throws the reason.
int Psd_decode(const uint8_t* data, uint64_t size, Image* image);
// The whole file for the source at depth 8, 16 or 32; throws the reason.
std::vector<uint8_t> Psd_encode(const PixelSource& source, int32_t depth);
// PackBits of one row into out (length + ceil(length / 128) bytes at
// least); the bytes written.
uint64_t PackBits_encode(const uint8_t* row, uint64_t length, uint8_t* out);
// Whether PackBits is worth it, judged on at most 8 rows of at most 256
// pixels of the first `channels` channels; never for 32 bits.
bool Psd_rle_pays_off(const PixelSource& source, int32_t depth, uint32_t channels);
// ParallelBody over pixels [lo, hi) of the Image at ctx: colour c of each
// pixel with alpha a > 0 becomes (a + c - 1) / a, undoing a white matte
// without clamping; alpha 0 stays as it is.
void Image_unmatte_white_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Entry points: 1, or 0 with the error text set (a failed read frees the
// image).
[[nodiscard]] int Image_read_psd(const char* path, Image* image);
[[nodiscard]] int Image_read_psd_memory(const uint8_t* data, uint64_t size, Image* image);
[[nodiscard]] int Image_write_psd(const Image* image, const char* path, uint32_t bits);
[[nodiscard]] int Image_write_psd_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height,
                                         uint32_t layout, uint32_t type, int32_t flip, uint32_t bits);

}  // namespace brim

// OpenEXR files to and from an Image. The own decoder reads single-part
// scanline files in NONE, RLE, ZIPS or ZIP with full-resolution channels;
// every other file goes to tinyexr. The writer makes single-part ZIP
// scanline files of the channels A, B, G, R in half or float. Chunks are
// decoded and encoded on the pool.
//
// Inner functions throw std::runtime_error with the reason; the entry
// points turn it into "Image_read_exr: <reason>" or "Image_write_exr:
// <reason>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_source/pixel_source.h"
#include "image/record/image.h"

namespace brim {

enum ExrPixelType : int32_t { kExrUint = 0, kExrHalf = 1, kExrFloat = 2 };
enum ExrCompression : uint32_t { kExrNone = 0, kExrRle = 1, kExrZips = 2, kExrZip = 3 };

// slot: -1 ignored, 0 red, 1 green, 2 blue, 3 alpha, 4 luminance (fills
// red, green and blue).
struct ExrChannel {
  std::string name;
  int32_t pixel_type;
  int32_t slot;
};

struct ExrHeader {
  uint32_t width, height;
  uint32_t compression;
  int32_t xmin, ymin;
  uint64_t header_size;  // where the offset table starts
  std::vector<ExrChannel> channels;
  uint64_t bytes_per_scanline;
  bool own_reader;  // false: the file is left to tinyexr
};

// Walks the magic, version and attributes; throws the reason.
ExrHeader Exr_parse_header(const uint8_t* data, uint64_t size);
// The own decoder: 1; 0 with the error text set and the image freed; -1
// when the file is not one it reads (nothing reported).
[[nodiscard]] int Image_read_exr_memory(const uint8_t* data, uint64_t size, Image* image);
// The own decoder, else tinyexr. 0 with "Image_read_exr: <reason>" in the
// message buffer (cut to its size); the dispatch sets it as the error text.
[[nodiscard]] int Image_read_exr(const char* path, Image* image, char* message, uint64_t message_size);

// The whole file at depth 16 (half) or 32 (float); throws the reason.
std::vector<uint8_t> Exr_encode(const PixelSource& source, int32_t depth);
[[nodiscard]] int Image_write_exr(const Image* image, const char* path, uint32_t bits);
[[nodiscard]] int Image_write_exr_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height,
                                         uint32_t layout, uint32_t type, int32_t flip, uint32_t bits);

// Half bits to float, exact for every pattern (subnormals, infinities,
// NaN payloads): a table of all 65536 values, built once.
const float* Exr_half_table();
// Float to half bits, rounding to nearest even: 65536 and above go to
// infinity, below 2^-25 to zero, every NaN to 0x7E00; the sign is kept.
uint16_t Exr_float_to_half(float value);

}  // namespace brim

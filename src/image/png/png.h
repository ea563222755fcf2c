// PNG files to and from an Image: the general single-threaded reader (grey,
// RGB, grey-alpha and RGBA at 8 or 16 bits, not interlaced) and the RGBA
// writer (filter 0 on every row, one IDAT, zlib level 3). Every call owns its
// buffers, so any number of threads may read and write at once.
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// Reads the whole file and decodes it with Image_read_png_memory.
[[nodiscard]] int Image_read_png(const char* path, Image* image);
// Decodes PNG bytes into image (sized with Image_resize). On failure the
// image's planes are freed and its sizes zeroed. Chunk CRCs are not checked
// and tRNS is ignored; the size must fit the decode budget.
[[nodiscard]] int Image_read_png_memory(const uint8_t* bytes, uint64_t size, Image* image);

// The header fields the readers use.
struct PngHeader {
  uint32_t width, height, bit_depth, color_type, interlace;
};
// How a chunk walk ended.
enum PngChunkStatus : int32_t {
  kPngChunksOk,
  kPngBadSignature,
  kPngNoImageData,  // fewer than 20 bytes
  kPngTruncatedChunk,
  kPngBadIhdrLength,
  kPngBadMethod,  // compression or filter method not 0
  kPngNoMemory,
};
// Walks the chunks after the signature up to IEND (or until fewer than 12
// bytes remain): the last IHDR fills header, the IDAT data are appended to
// idat, everything else is skipped and no CRC is checked.
PngChunkStatus Png_collect_chunks(const uint8_t* bytes, uint64_t size, PngHeader* header, ImageByteBuffer* idat);

// Inflates a zlib stream (Adler-32 checked) into out, which must come to
// exactly `expected` bytes: more or fewer give "Image_read_png: unexpected
// scanline size". Output never grows past expected + 1 bytes nor, while the
// stream is short, far past what its length can inflate to.
[[nodiscard]] int Png_inflate(const uint8_t* data, uint64_t size, uint64_t expected, ImageByteBuffer* out);
// Undoes the row filters: filtered holds height rows of 1 + row-bytes bytes
// (filter byte first), rows receives height * row-bytes bytes, row-bytes =
// width * channels * (2 for 16 bits, else 1).
[[nodiscard]] int Png_unfilter(uint8_t* rows, const uint8_t* filtered, uint32_t width, uint32_t height,
                               uint32_t bit_depth, uint32_t channels);
// The Paeth predictor of the left, upper and upper-left bytes (ties: left,
// then upper).
inline uint8_t Png_paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}
// Standard CRC-32 (reflected 0xEDB88320) continued from crc (0 to start).
uint32_t Png_crc32(uint32_t crc, const uint8_t* data, uint64_t size);

// Writes the image as RGBA at 8 or 16 bits.
[[nodiscard]] int Image_write_png(const Image* image, const char* path, uint32_t bit_depth);
// Writes width x height RGBA8 pixels; a non-zero flip writes the last row
// first. Any size: sides above 65535 go through an Image.
[[nodiscard]] int Image_write_png_rgba8(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                                        int32_t flip);
// The encoder behind Image_write_png_rgba8 for sides up to 65535; 0 for
// null arguments, a zero side or a larger one.
[[nodiscard]] int Png_write_rgba8_file(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                                       int32_t flip);

// Status of the encoders below.
enum PngEncodeStatus : int32_t { kPngEncodeOk = 1, kPngEncodeZlibFailed = 0, kPngEncodeNoMemory = -1 };
// Writes filter-0 RGBA rows [y0, y1) (each a 0 byte and width * 4 samples
// of bit_depth / 8 bytes, big-endian) to dst.
using PngRowSource = void (*)(void* ctx, uint64_t y0, uint64_t y1, uint8_t* dst);
// The whole file in memory: signature, IHDR (colour type 6), one IDAT, IEND.
// Rows are made and compressed a block at a time, so no buffer of the whole
// filtered image exists.
PngEncodeStatus Png_encode_rows(uint32_t width, uint32_t height, uint32_t bit_depth, PngRowSource rows, void* ctx,
                                ImageByteBuffer* file);
// Png_encode_rows of the image's pixels at 8 or 16 bits.
PngEncodeStatus Png_encode_image(const Image* image, uint32_t bit_depth, ImageByteBuffer* file);

}  // namespace brim

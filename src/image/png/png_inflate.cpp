// The zlib stream of the IDAT chunks and the row filters under it.
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "image/png/png.h"

namespace brim {

namespace {
// DEFLATE cannot expand input by more than about 1032 to 1 (258 bytes per
// 2-bit length code), so a buffer of this many bytes per input byte holds any
// stream the input can produce; the slack covers the smallest streams.
constexpr uint64_t kInflateMaxRatio = 1032;
constexpr uint64_t kInflateSlack = 4096;
// zlib counts in 32-bit units; larger buffers are fed in pieces.
constexpr uint64_t kZlibPiece = uint64_t{1} << 30;
}  // namespace

int Png_inflate(const uint8_t* data, uint64_t size, uint64_t expected, ImageByteBuffer* out) {
  if (!data || size == 0) {
    Image_set_error("Image_read_png: missing zlib stream");
    return 0;
  }
  // One byte past the expected size shows a stream that runs long without
  // inflating the rest of it.
  const uint64_t cap = expected + 1;
  const uint64_t reach = size > (UINT64_MAX - kInflateSlack) / kInflateMaxRatio ? UINT64_MAX
                                                                                 : size * kInflateMaxRatio + kInflateSlack;
  out->size = 0;
  if (!ImageByteBuffer_reserve(out, cap < reach ? cap : reach)) {
    Image_set_error("Image_read_png: out of memory");
    return 0;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    Image_set_error("Image_read_png: zlib decode failed");
    return 0;
  }
  uint64_t in_done = 0;
  int rc = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && in_done < size) {
      const uint64_t piece = size - in_done < kZlibPiece ? size - in_done : kZlibPiece;
      z.next_in = const_cast<Bytef*>(data + in_done);
      z.avail_in = static_cast<uInt>(piece);
      in_done += piece;
    }
    if (out->size == out->capacity || out->size == cap) {
      if (out->size == cap) break;
      const uint64_t want = out->capacity * 2 < cap ? out->capacity * 2 : cap;
      if (!ImageByteBuffer_reserve(out, want)) {
        inflateEnd(&z);
        Image_set_error("Image_read_png: out of memory");
        return 0;
      }
    }
    const uint64_t room = (out->capacity < cap ? out->capacity : cap) - out->size;
    const uInt avail = static_cast<uInt>(room < kZlibPiece ? room : kZlibPiece);
    z.next_out = out->data + out->size;
    z.avail_out = avail;
    rc = inflate(&z, Z_NO_FLUSH);
    out->size += avail - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_done == size) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  if (out->size == cap) {
    Image_set_error("Image_read_png: unexpected scanline size");
    return 0;
  }
  if (rc != Z_STREAM_END) {
    Image_set_error("Image_read_png: zlib decode failed");
    return 0;
  }
  if (out->size != expected) {
    Image_set_error("Image_read_png: unexpected scanline size");
    return 0;
  }
  return 1;
}


int Png_unfilter(uint8_t* rows, const uint8_t* filtered, uint32_t width, uint32_t height, uint32_t bit_depth,
                 uint32_t channels) {
  const uint64_t bpp = uint64_t{channels} * (bit_depth == 16 ? 2 : 1);
  const uint64_t row_bytes = uint64_t{width} * bpp;
  const uint8_t* prev = nullptr;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = filtered + y * (row_bytes + 1);
    uint8_t* dst = rows + y * row_bytes;
    const uint8_t type = src[0];
    ++src;
    switch (type) {
      case 0:
        std::memcpy(dst, src, row_bytes);
        break;
      case 1:
        for (uint64_t i = 0; i < row_bytes; ++i) dst[i] = static_cast<uint8_t>(src[i] + (i >= bpp ? dst[i - bpp] : 0));
        break;
      case 2:
        if (prev) {
          for (uint64_t i = 0; i < row_bytes; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
        } else {
          std::memcpy(dst, src, row_bytes);
        }
        break;
      case 3:
        for (uint64_t i = 0; i < row_bytes; ++i) {
          const int a = i >= bpp ? dst[i - bpp] : 0, b = prev ? prev[i] : 0;
          dst[i] = static_cast<uint8_t>(src[i] + ((a + b) >> 1));
        }
        break;
      case 4:
        for (uint64_t i = 0; i < row_bytes; ++i) {
          const int a = i >= bpp ? dst[i - bpp] : 0, b = prev ? prev[i] : 0;
          const int c = (prev && i >= bpp) ? prev[i - bpp] : 0;
          dst[i] = static_cast<uint8_t>(src[i] + Png_paeth(a, b, c));
        }
        break;
      default:
        Image_set_error("Image_read_png: unsupported PNG filter type");
        return 0;
    }
    prev = dst;
  }
  return 1;
}

}  // namespace brim

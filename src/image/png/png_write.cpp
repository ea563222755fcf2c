// The PNG writer: filter-0 RGBA rows, one zlib stream at level 3 in one IDAT.
#include <cstring>

#include <zlib.h>

#include "image/png/png.h"
#include "runtime/fileio/fileio.h"

namespace brim {

namespace {
constexpr int kPngZlibLevel = 3;
constexpr uint64_t kZlibPiece = uint64_t{1} << 30;
constexpr uint32_t kRgba8MaxSide = 65535;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

inline void Put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// zlib's own compressBound, in 64 bits (its uLong is 32 bits on Windows).
inline uint64_t Deflate_bound(uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 6; }

// Appends a chunk's CRC over its type and data, which start at `start`.
void Close_chunk(ImageByteBuffer* file, uint64_t start) {
  Put_be32(file->data + file->size, Png_crc32(0, file->data + start, file->size - start));
  file->size += 4;
}

struct FileBuffer {
  ImageByteBuffer b{};
  ~FileBuffer() { ImageByteBuffer_free(&b); }
};

int Write_file(const char* path, const ImageByteBuffer& file) {
  return BrimFileIO_write_file(path, file.data, static_cast<size_t>(file.size));
}
}  // namespace

PngEncodeStatus Png_encode_filtered(const uint8_t* filtered, uint64_t filtered_size, uint32_t width, uint32_t height,
                                    uint32_t bit_depth, ImageByteBuffer* file) {
  const uint64_t bound = Deflate_bound(filtered_size);
  // Signature, IHDR (25), IDAT head (8), stream, IDAT CRC (4), IEND (12).
  const uint64_t total = 8 + 25 + 8 + bound + 4 + 12;
  file->size = 0;
  if (!ImageByteBuffer_reserve(file, total)) return kPngEncodeNoMemory;
  uint8_t* p = file->data;
  std::memcpy(p, kPngSignature, 8);
  Put_be32(p + 8, 13);
  std::memcpy(p + 12, "IHDR", 4);
  Put_be32(p + 16, width);
  Put_be32(p + 20, height);
  p[24] = static_cast<uint8_t>(bit_depth);
  p[25] = 6;
  p[26] = p[27] = p[28] = 0;
  file->size = 29;
  Close_chunk(file, 12);
  const uint64_t idat = file->size;
  std::memcpy(p + idat + 4, "IDAT", 4);
  file->size = idat + 8;

  z_stream z{};
  if (deflateInit(&z, kPngZlibLevel) != Z_OK) return kPngEncodeZlibFailed;
  uint64_t in_done = 0;
  int rc = Z_OK;
  uint64_t out_done = 0;
  uint8_t* out = file->data + file->size;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && in_done < filtered_size) {
      const uint64_t piece = filtered_size - in_done < kZlibPiece ? filtered_size - in_done : kZlibPiece;
      z.next_in = const_cast<Bytef*>(filtered + in_done);
      z.avail_in = static_cast<uInt>(piece);
      in_done += piece;
    }
    const uint64_t room = bound - out_done;
    if (room == 0) break;
    const uInt avail = static_cast<uInt>(room < kZlibPiece ? room : kZlibPiece);
    z.next_out = out + out_done;
    z.avail_out = avail;
    rc = deflate(&z, in_done == filtered_size && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    out_done += avail - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END || out_done == 0 || out_done > 0x7fffffffu) return kPngEncodeZlibFailed;
  Put_be32(file->data + idat, static_cast<uint32_t>(out_done));
  file->size += out_done;
  Close_chunk(file, idat + 4);
  const uint64_t iend = file->size;
  Put_be32(file->data + iend, 0);
  std::memcpy(file->data + iend + 4, "IEND", 4);
  file->size += 8;
  Close_chunk(file, iend + 4);
  return kPngEncodeOk;
}

int Png_filter_rows_from_image(const Image* image, uint32_t bit_depth, ImageByteBuffer* filtered) {
  const uint64_t w = image->width, h = image->height;
  const uint64_t sample_bytes = bit_depth == 16 ? 2 : 1;
  uint64_t row, total;
  if (__builtin_mul_overflow(w, 4 * sample_bytes, &row) || __builtin_add_overflow(row, 1, &row) ||
      __builtin_mul_overflow(h, row, &total))
    return 0;
  filtered->size = 0;
  if (!ImageByteBuffer_reserve(filtered, total)) return 0;
  const float* r = image->rgb.x.data;
  const float* g = image->rgb.y.data;
  const float* b = image->rgb.z.data;
  const float* a = image->alpha.data;
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* dst = filtered->data + y * row;
    *dst++ = 0;
    const uint64_t base = y * w;
    if (bit_depth == 16) {
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t i = base + x;
        const uint16_t v[4] = {Image_float_to_u16(r[i]), Image_float_to_u16(g[i]), Image_float_to_u16(b[i]),
                               Image_float_to_u16(a[i])};
        for (int c = 0; c < 4; ++c) {
          dst[2 * c] = static_cast<uint8_t>(v[c] >> 8);
          dst[2 * c + 1] = static_cast<uint8_t>(v[c]);
        }
        dst += 8;
      }
    } else {
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t i = base + x;
        dst[0] = Image_float_to_u8(r[i]);
        dst[1] = Image_float_to_u8(g[i]);
        dst[2] = Image_float_to_u8(b[i]);
        dst[3] = Image_float_to_u8(a[i]);
        dst += 4;
      }
    }
  }
  filtered->size = total;
  return 1;
}

int Image_write_png(const Image* image, const char* path, uint32_t bit_depth) {
  if (!image || !path) {
    Image_set_error("Image_write_png: null pointer");
    return 0;
  }
  const uint64_t n = uint64_t{image->width} * image->height;
  if (n == 0 || Image_is_empty(image) || image->rgb.x.count < n || image->rgb.y.count < n ||
      image->rgb.z.count < n || !image->alpha.data || image->alpha.count < n) {
    Image_set_error("Image_write_png: empty image");
    return 0;
  }
  if (bit_depth != 8 && bit_depth != 16) {
    Image_set_error("Image_write_png: bit_depth must be 8 or 16");
    return 0;
  }
  const bool small8 = bit_depth == 8 && image->width <= kRgba8MaxSide && image->height <= kRgba8MaxSide;
  FileBuffer rows, file;
  if (!Png_filter_rows_from_image(image, bit_depth, &rows.b)) {
    Image_set_error("Image_write_png: allocation failed");
    return 0;
  }
  const PngEncodeStatus st = Png_encode_filtered(rows.b.data, rows.b.size, image->width, image->height, bit_depth,
                                                 &file.b);
  ImageByteBuffer_free(&rows.b);
  if (st != kPngEncodeOk) {
    if (small8)
      Image_set_error("Image_write_png: encode or write failed");
    else
      Image_set_error(st == kPngEncodeNoMemory ? "Image_write_png: out of memory" : "Image_write_png: zlib encode failed");
    return 0;
  }
  if (!Write_file(path, file.b)) {
    Image_set_error(small8 ? "Image_write_png: encode or write failed" : "Image_write_png: write failed");
    return 0;
  }
  return 1;
}

namespace {
// Filter-0 rows from RGBA8 pixels, last row first when flipping.
int Filter_rows_rgba8(uint32_t width, uint32_t height, const uint8_t* pixels, int32_t flip, ImageByteBuffer* out) {
  const uint64_t row = uint64_t{width} * 4;
  const uint64_t total = uint64_t{height} * (row + 1);
  out->size = 0;
  if (!ImageByteBuffer_reserve(out, total)) return 0;
  for (uint64_t y = 0; y < height; ++y) {
    const uint64_t src_row = flip ? height - 1 - y : y;
    uint8_t* dst = out->data + y * (row + 1);
    dst[0] = 0;
    std::memcpy(dst + 1, pixels + src_row * row, row);
  }
  out->size = total;
  return 1;
}
}  // namespace

int Png_write_rgba8_file(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels, int32_t flip) {
  if (!path || !pixels || width == 0 || height == 0 || width > kRgba8MaxSide || height > kRgba8MaxSide) return 0;
  FileBuffer rows, file;
  if (!Filter_rows_rgba8(width, height, pixels, flip, &rows.b)) return 0;
  if (Png_encode_filtered(rows.b.data, rows.b.size, width, height, 8, &file.b) != kPngEncodeOk) return 0;
  ImageByteBuffer_free(&rows.b);
  return Write_file(path, file.b);
}

int Image_write_png_rgba8(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels, int32_t flip) {
  if (!path || !pixels) {
    Image_set_error("Image_write_png_rgba8: null pointer");
    return 0;
  }
  if (width == 0 || height == 0) {
    Image_set_error("Image_write_png_rgba8: invalid size");
    return 0;
  }
  if (width > kRgba8MaxSide || height > kRgba8MaxSide) {
    // Through an Image, whose writer takes any size, as the pixel writer's
    // general path does.
    Image tmp;
    Image_init(&tmp);
    const float black[3] = {0.0f, 0.0f, 0.0f};
    if (!Image_resize(&tmp, width, height, black, 1.0f)) return 0;
    const uint64_t w = width;
    for (uint64_t y = 0; y < height; ++y) {
      const uint8_t* src = pixels + (flip ? height - 1 - y : y) * w * 4;
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t i = y * w + x;
        tmp.rgb.x.data[i] = static_cast<float>(src[4 * x]) * kImageU8Scale;
        tmp.rgb.y.data[i] = static_cast<float>(src[4 * x + 1]) * kImageU8Scale;
        tmp.rgb.z.data[i] = static_cast<float>(src[4 * x + 2]) * kImageU8Scale;
        tmp.alpha.data[i] = static_cast<float>(src[4 * x + 3]) * kImageU8Scale;
      }
    }
    tmp.channels = 4;
    tmp.bits = 8;
    const int ok = Image_write_png(&tmp, path, 8);
    Image_free(&tmp);
    return ok;
  }
  if (!Png_write_rgba8_file(path, width, height, pixels, flip)) {
    Image_set_error("Image_write_png_rgba8: encode or write failed");
    return 0;
  }
  return 1;
}

}  // namespace brim

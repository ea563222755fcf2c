// The PNG writer: filter-0 RGBA rows, one zlib stream at level 3 in one IDAT.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "image/png/png.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Encodes RGBA pixels as a complete PNG in memory, then writes that buffer to disk in one call.
// Png_encode_rows is the core: it reserves the worst-case size once, asks a callback for blocks of
// rows and feeds them to zlib, whose output lands directly in the file buffer. Image_rows supplies
// rows from float planes and Rgba8_rows from packed bytes, both finding their source through the
// ctx pointer. Image_write_png and Png_write_rgba8_file check their arguments first, because the
// encoder and the callbacks do not.
constexpr int kPngZlibLevel = 3;
// Fits zlib's 32-bit avail_in and avail_out, so 64-bit sizes are handed over in pieces no larger
// than this.
constexpr uint64_t kZlibPiece = uint64_t{1} << 30;
constexpr uint32_t kRgba8MaxSide = 65535;
// Rows are made and compressed in blocks of about this many bytes, which
// stay in cache between the two steps.
constexpr uint64_t kRowBlockBytes = uint64_t{1} << 18;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Shifting the value gives PNG's big-endian order on any host: 13 becomes 00 00 00 0D.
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
  // Nothing grows here, so the caller must have reserved the 4 bytes. `start` is the chunk's type
  // field, past the length, which the CRC does not cover.
  Put_be32(file->data + file->size, Png_crc32(0, file->data + start, file->size - start));
  file->size += 4;
}

// Owns the encoded bytes for one write, so early returns after a failed encode or write release
// them too.
struct FileBuffer {
  ImageByteBuffer b{};
  ~FileBuffer() { ImageByteBuffer_free(&b); }
};

int Write_file(const char* path, const ImageByteBuffer& file) {
  return BrimFileIO_write_file(path, file.data, static_cast<size_t>(file.size));
}
}  // namespace

PngEncodeStatus Png_encode_rows(uint32_t width, uint32_t height, uint32_t bit_depth, PngRowSource rows, void* ctx,
                                ImageByteBuffer* file) {
  // The extra 1 is the filter byte that leads each row: width 2 at 16 bits gives 1 + 2 * 4 * 2 =
  // 17.
  const uint64_t row_bytes = 1 + uint64_t{width} * 4 * (bit_depth / 8);
  uint64_t filtered_size;
  if (__builtin_mul_overflow(row_bytes, uint64_t{height}, &filtered_size)) return kPngEncodeNoMemory;
  const uint64_t bound = Deflate_bound(filtered_size);
  // Signature, IHDR (25), IDAT head (8), stream, IDAT CRC (4), IEND (12).
  file->size = 0;
  // The fixed parts add up to 57 bytes, which the margin of 64 covers. This is the one
  // reservation, so pointers into file->data stay valid to the end.
  if (bound > UINT64_MAX - 64 || !ImageByteBuffer_reserve(file, 8 + 25 + 8 + bound + 4 + 12)) return kPngEncodeNoMemory;
  // Width 1000 at 8 bits has 4001-byte rows and gets 65 per block; a row larger than the block
  // size still gets a block of one.
  const uint64_t block_rows = std::max<uint64_t>(1, kRowBlockBytes / row_bytes);
  uint8_t* block = static_cast<uint8_t*>(Heap_alloc_array(block_rows, row_bytes));
  if (!block) return kPngEncodeNoMemory;
  uint8_t* p = file->data;
  std::memcpy(p, kPngSignature, 8);
  Put_be32(p + 8, 13);
  std::memcpy(p + 12, "IHDR", 4);
  Put_be32(p + 16, width);
  Put_be32(p + 20, height);
  p[24] = static_cast<uint8_t>(bit_depth);
  // Colour type 6 is RGBA; the three zeros after it are the compression method, filter method and
  // no interlacing.
  p[25] = 6;
  p[26] = p[27] = p[28] = 0;
  file->size = 29;
  // Starts at 12, after the signature and the length field, so the CRC covers the type and the 13
  // header bytes.
  Close_chunk(file, 12);
  // Remembers where the IDAT length belongs; it is filled in once the stream has ended and its
  // size is known.
  const uint64_t idat = file->size;
  std::memcpy(p + idat + 4, "IDAT", 4);
  file->size = idat + 8;

  z_stream z{};
  if (deflateInit(&z, kPngZlibLevel) != Z_OK) {
    Heap_free(block);
    return kPngEncodeZlibFailed;
  }
  uint8_t* out = file->data + file->size;
  uint64_t out_done = 0;
  int rc = Z_OK;
  for (uint64_t y = 0; y < height && rc == Z_OK; y += block_rows) {
    const uint64_t y1 = std::min<uint64_t>(height, y + block_rows);
    // The callback must fill (y1 - y) * row_bytes bytes, filter bytes included, because the block
    // is reused without being cleared.
    rows(ctx, y, y1, block);
    const uint64_t block_bytes = (y1 - y) * row_bytes;
    // One row may pass zlib's 32-bit counts: feed it in pieces.
    for (uint64_t fed = 0; fed < block_bytes && rc == Z_OK;) {
      const uint64_t piece = std::min(block_bytes - fed, kZlibPiece);
      z.next_in = block + fed;
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
      // Z_FINISH goes with the last piece of the last block alone; sent earlier it would end the
      // stream before all rows were in.
      const int flush = (y1 == height && fed == block_bytes) ? Z_FINISH : Z_NO_FLUSH;
      // The bound leaves room for everything, so each pass ends with its
      // input consumed (or the stream finished).
      do {
        const uint64_t room = bound - out_done;
        const uInt avail = static_cast<uInt>(room < kZlibPiece ? room : kZlibPiece);
        z.next_out = out + out_done;
        z.avail_out = avail;
        rc = deflate(&z, flush);
        // avail_out counts down as zlib writes, so the difference is what this pass produced.
        out_done += avail - z.avail_out;
      } while (rc == Z_OK && (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0)) && out_done < bound);
      // Z_OK after Z_FINISH means the stream has not ended, so it is turned into an error.
      if (flush == Z_FINISH && rc == Z_OK) rc = Z_BUF_ERROR;
    }
  }
  deflateEnd(&z);
  Heap_free(block);
  // A PNG chunk length may not pass 2^31 - 1, and the whole stream sits in one chunk. A height of
  // 0 also fails here, as rc is still Z_OK.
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

namespace {
// Lives on the stack of Png_encode_image, which is long enough because the callback runs only
// during the Png_encode_rows call.
struct ImageRows {
  const Image* image;
  uint32_t bit_depth;
};

// Interleaves the four float planes into rows. The bytes written per row must match row_bytes in
// Png_encode_rows.
void Image_rows(void* ctx, uint64_t y0, uint64_t y1, uint8_t* dst) {
  const ImageRows& c = *static_cast<const ImageRows*>(ctx);
  const Image* image = c.image;
  const uint64_t w = image->width;
  const float* r = image->rgb.x.data;
  const float* g = image->rgb.y.data;
  const float* b = image->rgb.z.data;
  const float* a = image->alpha.data;
  for (uint64_t y = y0; y < y1; ++y) {
    *dst++ = 0;
    const uint64_t base = y * w;
    if (c.bit_depth == 16) {
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t i = base + x;
        const uint16_t v[4] = {Image_float_to_u16(r[i]), Image_float_to_u16(g[i]), Image_float_to_u16(b[i]),
                               Image_float_to_u16(a[i])};
        for (int k = 0; k < 4; ++k) {
          // PNG stores 16-bit samples high byte first: 0x1234 becomes 12 34.
          dst[2 * k] = static_cast<uint8_t>(v[k] >> 8);
          dst[2 * k + 1] = static_cast<uint8_t>(v[k]);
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
}
}  // namespace

PngEncodeStatus Png_encode_image(const Image* image, uint32_t bit_depth, ImageByteBuffer* file) {
  ImageRows ctx{image, bit_depth};
  return Png_encode_rows(image->width, image->height, bit_depth, Image_rows, &ctx, file);
}

int Image_write_png(const Image* image, const char* path, uint32_t bit_depth) {
  if (!image || !path) {
    Image_set_error("Image_write_png: null pointer");
    return 0;
  }
  // Widened before multiplying, so two large sides cannot wrap the pixel count that the plane
  // sizes are checked against.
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
  // Affects only the error text: 8-bit images within the side limit report one shared message for
  // encode and write failures.
  const bool small8 = bit_depth == 8 && image->width <= kRgba8MaxSide && image->height <= kRgba8MaxSide;
  FileBuffer file;
  const PngEncodeStatus st = Png_encode_image(image, bit_depth, &file.b);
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
// The sides are held in 64 bits so that the row offsets computed from them are 64-bit as well.
struct Rgba8Rows {
  const uint8_t* pixels;
  uint64_t width, height;
  bool flip;
};

// Filter-0 rows from RGBA8 pixels, last row first when flipping.
void Rgba8_rows(void* ctx, uint64_t y0, uint64_t y1, uint8_t* dst) {
  const Rgba8Rows& c = *static_cast<const Rgba8Rows*>(ctx);
  const uint64_t row = c.width * 4;
  for (uint64_t y = y0; y < y1; ++y) {
    // With height 4 and flip set, output row 1 reads source row 2.
    const uint64_t src_row = c.flip ? c.height - 1 - y : y;
    *dst++ = 0;
    std::memcpy(dst, c.pixels + src_row * row, row);
    dst += row;
  }
}
}  // namespace

int Png_write_rgba8_file(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels, int32_t flip) {
  // Refuses without setting a message; Image_write_png_rgba8 sets one for its own callers.
  if (!path || !pixels || width == 0 || height == 0 || width > kRgba8MaxSide || height > kRgba8MaxSide) return 0;
  FileBuffer file;
  Rgba8Rows ctx{pixels, width, height, flip != 0};
  if (Png_encode_rows(width, height, 8, Rgba8_rows, &ctx, &file.b) != kPngEncodeOk) return 0;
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
      // The flip is done while copying, since Image_write_png has no such option.
      const uint8_t* src = pixels + (flip ? height - 1 - y : y) * w * 4;
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t i = y * w + x;
        // Bytes become floats here and are turned back into 8-bit samples by Image_rows.
        tmp.rgb.x.data[i] = static_cast<float>(src[4 * x]) * kImageU8Scale;
        tmp.rgb.y.data[i] = static_cast<float>(src[4 * x + 1]) * kImageU8Scale;
        tmp.rgb.z.data[i] = static_cast<float>(src[4 * x + 2]) * kImageU8Scale;
        tmp.alpha.data[i] = static_cast<float>(src[4 * x + 3]) * kImageU8Scale;
      }
    }
    tmp.channels = 4;
    tmp.bits = 8;
    // On failure the message is the one Image_write_png has set, so none is added here.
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

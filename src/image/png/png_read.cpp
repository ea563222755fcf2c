// The general PNG reader: chunk walk, inflate, unfilter, samples to floats.
#include <cstring>

#include "image/png/png.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Turns PNG bytes into float planes in fixed stages: Png_collect_chunks gathers the header and the
// joined IDAT data, Png_inflate unpacks them, Png_unfilter restores the raw rows and Convert_rows
// scales the samples. DecodeBuffers carries the bytes between the stages and frees them on any
// return. Header fields are checked before sizes are computed from them, and the image is resized
// after the rows have decoded. Failures go through Fail, which also frees the image.
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Each byte is widened to uint32_t first; a plain uint8_t would promote to int, and a top byte of
// 0x80 or more would not fit after the shift by 24.
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
}  // namespace

PngChunkStatus Png_collect_chunks(const uint8_t* bytes, uint64_t size, PngHeader* header, ImageByteBuffer* idat) {
  *header = PngHeader{};
  if (!bytes || size < 8 || std::memcmp(bytes, kPngSignature, 8) != 0) return kPngBadSignature;
  if (size < 20) return kPngNoImageData;
  uint64_t off = 8;
  // 12 bytes are the smallest chunk: length, type and CRC around no data. off never passes size,
  // so the subtraction can't wrap.
  while (size - off >= 12) {
    const uint64_t length = Be32(bytes + off);
    const uint8_t* type = bytes + off + 4;
    // Compared by subtraction so that a huge length can't overflow a sum. With 20 bytes left, at
    // most 8 may be data; past this test the data and CRC lie inside the buffer.
    if (length > size - off - 12) return kPngTruncatedChunk;
    const uint8_t* data = bytes + off + 8;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (length != 13) return kPngBadIhdrLength;
      if (data[10] != 0 || data[11] != 0) return kPngBadMethod;
      *header = PngHeader{Be32(data), Be32(data + 4), data[8], data[9], data[12]};
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // An empty IDAT is legal and adds nothing; skipping it also avoids a memcpy into a buffer
      // that may not be allocated yet.
      if (length) {
        // The zlib stream may be split at any byte between IDAT chunks, so the pieces are joined
        // before inflating.
        if (!ImageByteBuffer_reserve(idat, idat->size + length)) return kPngNoMemory;
        std::memcpy(idat->data + idat->size, data, length);
        idat->size += length;
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      // Leaves the loop; bytes after IEND are ignored.
      break;
    }
    off += length + 12;
  }
  // Also reached when no IHDR or IDAT was met: header then stays zeroed or idat empty, and the
  // caller must test for that.
  return kPngChunksOk;
}

namespace {
// The buffers of one decode, released whatever the outcome.
struct DecodeBuffers {
  // idat and inflated are freed early by the decode and again by the destructor, so
  // ImageByteBuffer_free has to accept a buffer it has already freed.
  ImageByteBuffer idat{}, inflated{}, rows{};
  ~DecodeBuffers() {
    ImageByteBuffer_free(&idat);
    ImageByteBuffer_free(&inflated);
    ImageByteBuffer_free(&rows);
  }
};

// A null message keeps the error text the failing callee has set.
int Fail(Image* image, const char* message) {
  if (message) Image_set_error(message);
  Image_free(image);
  return 0;
}

// 0 marks a colour type the reader refuses, palette images (type 3) among them.
uint32_t Channels_of(uint32_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Rows of samples (bytes per sample: 1 or 2, big-endian) into the planes.
template <int kBytes>
void Convert_rows(const uint8_t* rows, uint64_t pixels, uint32_t channels, Image* image) {
  float* r = image->rgb.x.data;
  float* g = image->rgb.y.data;
  float* b = image->rgb.z.data;
  float* a = image->alpha.data;
  const float scale = kBytes == 1 ? kImageU8Scale : kImageU16Scale;
  // 16-bit samples come high byte first: 0x12 0x34 gives 0x1234 = 4660 before scaling.
  auto sample = [&](const uint8_t* p) -> float {
    if constexpr (kBytes == 1) return static_cast<float>(p[0]) * scale;
    return static_cast<float>((uint32_t{p[0]} << 8) | p[1]) * scale;
  };
  // Bytes from one pixel to the next, such as 8 for 16-bit RGBA.
  const uint64_t step = uint64_t{channels} * kBytes;
  switch (channels) {
    case 1:
      for (uint64_t i = 0; i < pixels; ++i) {
        const float v = sample(rows + i * step);
        r[i] = g[i] = b[i] = v;
        a[i] = 1.0f;
      }
      break;
    case 2:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rows + i * step;
        const float v = sample(p);
        r[i] = g[i] = b[i] = v;
        a[i] = sample(p + kBytes);
      }
      break;
    case 3:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rows + i * step;
        r[i] = sample(p);
        g[i] = sample(p + kBytes);
        b[i] = sample(p + 2 * kBytes);
        a[i] = 1.0f;
      }
      break;
    // Four channels: the caller has refused 0, and Channels_of yields nothing above 4.
    default:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rows + i * step;
        r[i] = sample(p);
        g[i] = sample(p + kBytes);
        b[i] = sample(p + 2 * kBytes);
        a[i] = sample(p + 3 * kBytes);
      }
      break;
  }
}
}  // namespace

int Image_read_png_memory(const uint8_t* bytes, uint64_t size, Image* image) {
  if (!image) {
    Image_set_error("Image_read_png: null pointer");
    return 0;
  }
  DecodeBuffers buf;
  PngHeader h;
  switch (Png_collect_chunks(bytes, size, &h, &buf.idat)) {
    case kPngChunksOk: break;
    case kPngBadSignature: return Fail(image, "Image_read_png: invalid signature");
    case kPngNoImageData: return Fail(image, "Image_read_png: missing image data");
    case kPngTruncatedChunk: return Fail(image, "Image_read_png: truncated chunk");
    case kPngBadIhdrLength: return Fail(image, "Image_read_png: bad IHDR length");
    case kPngBadMethod: return Fail(image, "Image_read_png: unsupported PNG compression/filter method");
    case kPngNoMemory: return Fail(image, "Image_read_png: out of memory");
  }
  // Catches a walk that ended well without an IHDR or without image data.
  if (h.width == 0 || h.height == 0 || buf.idat.size == 0) return Fail(image, "Image_read_png: missing image data");
  if (h.bit_depth != 8 && h.bit_depth != 16)
    return Fail(image, "Image_read_png: only 8-bit and 16-bit channels supported");
  const uint32_t channels = Channels_of(h.color_type);
  if (channels == 0) return Fail(image, "Image_read_png: unsupported PNG color type");
  if (h.interlace != 0) return Fail(image, "Image_read_png: interlaced PNG unsupported");
  // Must come before the size products below, whose bounds rest on it.
  if (!Image_check_decode_budget(h.width, h.height, "Image_read_png")) return Fail(image, nullptr);
  // Inside the budget a row holds at most 2^31 bytes and the whole stream
  // at most 2^31 + 2^28 rows' worth: no product below can wrap.
  const uint64_t row_bytes = uint64_t{h.width} * channels * (h.bit_depth / 8);
  // One filter byte is added per row: 100 x 50 RGB at 8 bits has rows of 300 bytes, so 50 * 301 =
  // 15050 are expected, and 15000 remain after unfiltering.
  const uint64_t expected = uint64_t{h.height} * (row_bytes + 1);
  if (!Png_inflate(buf.idat.data, buf.idat.size, expected, &buf.inflated)) return Fail(image, nullptr);
  // Released before the rows are allocated, to keep the peak memory down.
  ImageByteBuffer_free(&buf.idat);
  if (!ImageByteBuffer_reserve(&buf.rows, uint64_t{h.height} * row_bytes))
    return Fail(image, "Image_read_png: out of memory");
  if (!Png_unfilter(buf.rows.data, buf.inflated.data, h.width, h.height, h.bit_depth, channels))
    return Fail(image, nullptr);
  ImageByteBuffer_free(&buf.inflated);
  const float black[3] = {0.0f, 0.0f, 0.0f};
  // The fill values don't survive: Convert_rows writes all four planes, with alpha 1 where the
  // file has none.
  if (!Image_resize(image, h.width, h.height, black, 1.0f)) return Fail(image, nullptr);
  const uint64_t pixels = uint64_t{h.width} * h.height;
  if (h.bit_depth == 8)
    Convert_rows<1>(buf.rows.data, pixels, channels, image);
  else
    Convert_rows<2>(buf.rows.data, pixels, channels, image);
  image->channels = channels;
  image->bits = h.bit_depth;
  return 1;
}

int Image_read_png(const char* path, Image* image) {
  char* data = nullptr;
  size_t size = 0;
  if (!path || !BrimFileIO_read_file(path, &data, &size)) {
    Image_set_error("Image_read_png: failed to open file");
    Image_free(image);
    return 0;
  }
  const int ok = Image_read_png_memory(reinterpret_cast<const uint8_t*>(data), size, image);
  // The decode works from its own copies by now, so the file bytes can go whether it succeeded or
  // not.
  Heap_free(data);
  return ok;
}

}  // namespace brim

// One 32-bit DIB icon from an Image; transparency lives in its alpha, so the
// AND mask is all zero.
#include <cstring>

#include "image/ico/ico.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Checks the image, builds the whole icon file in memory and writes it to disk in one call. Writer
// appends little-endian fields and keeps a sticky ok flag, so the appends go unchecked and one
// test before the file write covers them. The order of the appends is the file layout: icon
// header, directory entry, DIB header, colour rows, mask.
constexpr uint32_t kIcoMaxSide = 256;
// The 6-byte icon header plus one 16-byte directory entry; it must match the fields written ahead
// of the DIB header.
constexpr uint32_t kIcoDataOffset = 22;
constexpr uint32_t kIcoDibHeaderBytes = 40;

struct Writer {
  ImageByteBuffer out{};
  bool ok = true;
  ~Writer() { ImageByteBuffer_free(&out); }
  void bytes(const void* p, uint64_t n) {
    // Once a reserve fails, later appends do nothing, so out never holds bytes after a gap.
    if (!ok || !ImageByteBuffer_reserve(&out, out.size + n)) {
      ok = false;
      return;
    }
    std::memcpy(out.data + out.size, p, n);
    out.size += n;
  }
  void u8(uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    bytes(&b, 1);
  }
  void u16(uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
};

}  // namespace

int Image_write_ico(const Image* image, const char* path) {
  if (!image || !path) {
    Image_set_error("Image_write_ico: null pointer");
    return 0;
  }
  const uint32_t w = image->width, h = image->height;
  if (w == 0 || h == 0 || Image_pixel_count(image) < uint64_t{w} * h) {
    Image_set_error("Image_write_ico: empty image");
    return 0;
  }
  if (w > kIcoMaxSide || h > kIcoMaxSide) {
    Image_set_error("Image_write_ico: dimensions must be <= 256");
    return 0;
  }
  // Mask rows take one bit a pixel, padded to 4 bytes: w = 33 gives (64 >> 5) * 4 = 8 bytes. The
  // side limit above keeps this and pixel_bytes well inside 32 bits.
  const uint32_t mask_bytes = h * (((w + 31) >> 5) * 4);
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(mask_bytes, 1));
  if (!mask) {
    Image_set_error("Image_write_ico: allocation failed");
    return 0;
  }
  const uint32_t pixel_bytes = w * h * 4;
  Writer wr;
  wr.u16(0), wr.u16(1), wr.u16(1);
  // A size byte can't hold 256, so the format stores it as 0.
  wr.u8(w == kIcoMaxSide ? 0 : w), wr.u8(h == kIcoMaxSide ? 0 : h), wr.u8(0), wr.u8(0);
  wr.u16(1), wr.u16(32);
  wr.u32(kIcoDibHeaderBytes + pixel_bytes + mask_bytes), wr.u32(kIcoDataOffset);
  // The DIB height counts colour and mask rows together: a 16 x 16 icon stores 32.
  wr.u32(kIcoDibHeaderBytes), wr.u32(w), wr.u32(h * 2), wr.u16(1), wr.u16(32), wr.u32(0), wr.u32(pixel_bytes);
  wr.u32(0), wr.u32(0), wr.u32(0), wr.u32(0);
  const bool has_alpha = image->alpha.count >= uint64_t{w} * h;
  for (uint32_t row = 0; row < h; ++row) {
    // DIB rows run bottom up: with h = 3 the source rows go out as 2, 1, 0.
    const uint64_t base = uint64_t{h - 1 - row} * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t i = base + x;
      const uint8_t px[4] = {Image_float_to_u8(image->rgb.z.data[i]), Image_float_to_u8(image->rgb.y.data[i]),
                             Image_float_to_u8(image->rgb.x.data[i]),
                             has_alpha ? Image_float_to_u8(image->alpha.data[i]) : uint8_t{255}};
      wr.bytes(px, 4);
    }
  }
  wr.bytes(mask, mask_bytes);
  Heap_free(mask);
  if (!wr.ok) {
    Image_set_error("Image_write_ico: failed");
    return 0;
  }
  if (!BrimFileIO_write_file(path, wr.out.data, wr.out.size)) {
    Image_set_error("Image_write_ico: write failed");
    return 0;
  }
  return 1;
}

}  // namespace brim

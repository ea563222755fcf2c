// Icon files to an Image: the directory's best entry, decoded as PNG or as a
// bottom-up DIB whose size the directory gives.
#include <cstring>

#include "image/ico/ico.h"
#include "image/png/png.h"

namespace brim {

namespace {

constexpr uint64_t kIcoHeaderBytes = 6;
constexpr uint64_t kIcoEntryBytes = 16;
constexpr uint64_t kIcoDibHeaderBytes = 40;
// Larger than any score without it: a 256 x 256 entry of 31 bits would reach 65536 + 3100 = 68636,
// while the smallest 32-bit entry has 100001.
constexpr uint64_t kIcoDeepBonus = 100000;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The directory keeps a side in one byte, where 0 stands for 256.
inline uint32_t Side(uint8_t b) { return b == 0 ? 256 : b; }

const char* Ico_decode_dib(const uint8_t* d, uint64_t size, uint32_t width, uint32_t height, Image* image) {
  if (size < kIcoDibHeaderBytes) return "Image_read_ico: truncated DIB header";
  const uint32_t header = Image_le32(d);
  // The header may be longer than 40 bytes; the pixels start right behind its stated length.
  if (header < kIcoDibHeaderBytes || header > size) return "Image_read_ico: unsupported DIB header size";
  const int32_t dib_width = static_cast<int32_t>(Image_le32(d + 4)), dib_height = static_cast<int32_t>(Image_le32(d + 8));
  const uint32_t planes = Image_le16(d + 12), bpp = Image_le16(d + 14), compression = Image_le32(d + 16);
  // The DIB's own sizes are only tested for plausibility. In icons its height usually counts the
  // mask rows too, so the loops use the directory's sides.
  if (dib_width <= 0 || dib_height == 0 || planes != 1) return "Image_read_ico: invalid DIB dimensions";
  if ((bpp != 24 && bpp != 32) || compression != 0) return "Image_read_ico: only uncompressed 24/32-bit ICO supported";
  // Rows are padded to 4 bytes: 17 pixels of 24 bits take 51 bytes and a stride of (408 + 31) / 32
  // * 4 = 52.
  const uint64_t stride = ((uint64_t{bpp} * width + 31) >> 5) * 4;
  // Sides are at most 256, so this sum cannot overflow. It covers the colour rows only, not a mask
  // behind them.
  if (header + uint64_t{height} * stride > size) return "Image_read_ico: truncated pixel data";
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, width, height, black, 1.0f)) return "Image_read_ico: allocation failed";
  const uint32_t bytes = bpp / 8;
  for (uint32_t y = 0; y < height; ++y) {
    // The bottom row is stored first: with 32 rows, y = 0 reads stored row 31.
    const uint8_t* row = d + header + uint64_t{height - 1 - y} * stride;
    const uint64_t base = uint64_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + uint64_t{x} * bytes;
      // Pixels are stored as blue, green, red and, with 32 bits, alpha; 24-bit ones become opaque.
      image->rgb.x.data[base + x] = p[2] * kImageU8Scale;
      image->rgb.y.data[base + x] = p[1] * kImageU8Scale;
      image->rgb.z.data[base + x] = p[0] * kImageU8Scale;
      image->alpha.data[base + x] = bytes == 4 ? p[3] * kImageU8Scale : 1.0f;
    }
  }
  image->channels = 4;
  image->bits = 8;
  return nullptr;
}

// null on success; "" when the PNG reader has set its own message.
const char* Ico_decode(const uint8_t* d, uint64_t size, Image* image) {
  if (size <= kIcoHeaderBytes) return "Image_read_ico: truncated header";
  if (Image_le16(d) != 0 || Image_le16(d + 2) != 1) return "Image_read_ico: invalid ICO signature";
  const uint32_t count = Image_le16(d + 4);
  if (count == 0) return "Image_read_ico: no icon entries";
  const uint8_t* best = nullptr;
  uint64_t best_score = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = kIcoHeaderBytes + uint64_t{i} * kIcoEntryBytes;
    // A directory that is cut short ends the search, but the entries seen so far still count.
    if (at + kIcoEntryBytes > size) break;
    const uint8_t* e = d + at;
    const uint64_t bytes = Image_le32(e + 8), offset = Image_le32(e + 12);
    // offset is compared first so that size - offset cannot wrap. An entry that passes lies wholly
    // inside the file, which the reads through best below rely on.
    if (bytes == 0 || offset >= size || bytes > size - offset) continue;
    const uint32_t bpp = Image_le16(e + 6);
    // A 48 x 48 entry of 32 bits scores 2304 + 100000 = 102304 and beats a 256 x 256 one of 24
    // bits with 65536 + 2400 = 67936.
    const uint64_t score =
        uint64_t{Side(e[0])} * Side(e[1]) + (bpp >= 32 ? kIcoDeepBonus : uint64_t{bpp} * 100);
    // On equal scores the earlier entry stays.
    if (!best || score > best_score) best = e, best_score = score;
  }
  if (!best) return "Image_read_ico: no valid icon entries";
  const uint8_t* data = d + Image_le32(best + 12);
  const uint64_t bytes = Image_le32(best + 8);
  // PNG data is recognised by its signature alone, and the directory's sides are not passed on to
  // its reader.
  if (bytes >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return Image_read_png_memory(data, bytes, image) ? nullptr : "";
  return Ico_decode_dib(data, bytes, Side(best[0]), Side(best[1]), image);
}

}  // namespace

int Image_read_ico_memory(const uint8_t* bytes, uint64_t size, Image* image) {
  if (!image) return 0;
  Image_free(image);
  // Null bytes count as size 0, which Ico_decode reports as a truncated header.
  const char* message = Ico_decode(bytes, bytes ? size : 0, image);
  if (!message) return 1;
  if (message[0]) Image_set_error(message);
  // Drops whatever a failed decode left in the image.
  Image_free(image);
  return 0;
}

int Image_read_ico(const char* path, Image* image) {
  return Image_read_file_with(path, image, Image_read_ico_memory, "Image_read_ico: failed to open file");
}

}  // namespace brim

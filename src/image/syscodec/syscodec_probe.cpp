// Image sizes from the first 64 KiB of a file: headers and markers only.
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/syscodec/syscodec.h"
#include "runtime/fileio/fileio.h"

namespace brim {

namespace {

// Reads one block from the start of the file and works out the size from header fields alone.
// Image_probe_size fills a Probe with the block and the caller's outputs, tests the signatures
// that need no extension, then picks a parser by extension and falls back to content. The parsers
// check every offset against the number of bytes actually read, and they store a size only through
// give, so a failed probe leaves the zeros set on entry.
constexpr size_t kProbeBytes = 65536;
constexpr uint32_t kPsdMaxSide = 30000;
constexpr int64_t kExrMaxSide = 32768;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
uint32_t Le32(const uint8_t* p) { return Le16(p + 2) << 16 | Le16(p); }

struct Probe {
  const uint8_t* b;
  // Bytes really read, not the buffer's capacity; a short file makes it smaller than kProbeBytes.
  size_t n;
  uint32_t* w;
  uint32_t* h;
  int give(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return 0;
    *w = static_cast<uint32_t>(width);
    *h = static_cast<uint32_t>(height);
    return 1;
  }
};

// 1 with the size, 0 when the attributes end without a usable data window.
int Probe_exr(Probe& p) {
  // Attributes start after the 4-byte magic number and the 4-byte version field.
  size_t at = 8;
  for (;;) {
    const uint8_t* name = p.b + at;
    const void* name_end = at < p.n ? std::memchr(name, 0, p.n - at) : nullptr;
    // An empty name is the header's end mark. Running out of bytes gives the same answer.
    if (!name_end || name_end == name) return 0;
    const size_t type_at = static_cast<const uint8_t*>(name_end) - p.b + 1;
    const void* type_end = type_at < p.n ? std::memchr(p.b + type_at, 0, p.n - type_at) : nullptr;
    if (!type_end) return 0;
    const size_t size_at = static_cast<const uint8_t*>(type_end) - p.b + 1;
    // The terminator was found inside the block, so size_at is at most p.n and the subtraction
    // cannot wrap.
    if (p.n - size_at < 4) return 0;
    const uint64_t size = Le32(p.b + size_at);
    const size_t value_at = size_at + 4;
    // An attribute reaching past the block ends the search, even if the data window comes later in
    // the file.
    if (size > p.n - value_at) return 0;
    if (std::strcmp(reinterpret_cast<const char*>(name), "dataWindow") == 0 &&
        std::strcmp(reinterpret_cast<const char*>(p.b + type_at), "box2i") == 0 && size == 16) {
      // The corners are signed and inclusive: x from -10 to 1909 is 1920 pixels. Widening to 64
      // bits first keeps extreme corners from overflowing the subtraction.
      const int64_t x0 = static_cast<int32_t>(Le32(p.b + value_at)), y0 = static_cast<int32_t>(Le32(p.b + value_at + 4));
      const int64_t x1 = static_cast<int32_t>(Le32(p.b + value_at + 8));
      const int64_t y1 = static_cast<int32_t>(Le32(p.b + value_at + 12));
      const int64_t w = x1 - x0 + 1, h = y1 - y0 + 1;
      if (w < 1 || w > kExrMaxSide || h < 1 || h > kExrMaxSide) return 0;
      return p.give(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    }
    at = value_at + size;
  }
}

int Probe_png(Probe& p) {
  // 24 bytes cover the signature (8), the chunk length and type (8), and the width and height (8).
  if (p.n < 24 || std::memcmp(p.b, kPngSignature, 8) != 0 || std::memcmp(p.b + 12, "IHDR", 4) != 0) return 0;
  return p.give(Be32(p.b + 16), Be32(p.b + 20));
}

int Probe_jpeg(Probe& p) {
  if (p.n < 2 || p.b[0] != 0xFF || p.b[1] != 0xD8) return 0;
  size_t at = 2;
  // The steps below keep at no greater than p.n, which this unsigned subtraction relies on.
  while (p.n - at >= 10) {
    if (p.b[at] != 0xFF) {
      ++at;
      continue;
    }
    while (at < p.n && p.b[at] == 0xFF) ++at;
    if (at >= p.n) return 0;
    const uint8_t marker = p.b[at++];
    // These markers stand alone, with no length field to skip.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
    if (p.n - at < 2) return 0;
    const uint32_t length = Be16(p.b + at);
    if (length < 2) return 0;
    if (marker >= 0xC0 && marker <= 0xC3) {
      // Seven bytes hold the length, precision, height and width, so the reads below stay in
      // bounds. Height comes before width.
      if (length < 7 || length > p.n - at) return 0;
      return p.give(Be16(p.b + at + 5), Be16(p.b + at + 3));
    }
    // The length counts its own two bytes, so this lands just past the segment.
    at += length;
    if (at > p.n) return 0;
  }
  return 0;
}

}  // namespace

int Image_probe_size(const char* path, uint32_t* width, uint32_t* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !width || !height) return 0;
  FILE* f = BrimFileIO_fopen(path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> bytes(kProbeBytes);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (n == 0) return 0;
  Probe p{bytes.data(), n, width, height};
  const uint8_t* b = bytes.data();
  if (n >= 26 && std::memcmp(b, "8BPS", 4) == 0 && Be16(b + 4) == 1) {
    const uint32_t w = Be32(b + 18), h = Be32(b + 14);
    if (w > kPsdMaxSide || h > kPsdMaxSide) return 0;
    return p.give(w, h);
  }
  if (n >= 8 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01) return Probe_exr(p);
  char ext[8];
  const size_t ext_len = BrimPath_extension_lower(path, ext, sizeof ext);
  const char* e = ext_len > 0 && ext_len < sizeof ext ? ext + 1 : "";
  // A matching extension settles the answer: JPEG data in a file named .png gives 0, not a second
  // try.
  if (std::strcmp(e, "png") == 0) return Probe_png(p);
  if (std::strcmp(e, "jpg") == 0 || std::strcmp(e, "jpeg") == 0) return Probe_jpeg(p);
  if (std::strcmp(e, "dds") == 0 && n >= 20 && std::memcmp(b, "DDS ", 4) == 0) return p.give(Le32(b + 16), Le32(b + 12));
  // The TGA header has no signature, so the extension and a known image type must do: 1 to 3
  // uncompressed, 9 to 11 run-length coded.
  if (std::strcmp(e, "tga") == 0 && n >= 18) {
    const uint8_t type = b[2];
    if (!((type >= 1 && type <= 3) || (type >= 9 && type <= 11))) return 0;
    return p.give(Le16(b + 12), Le16(b + 14));
  }
  // BMP has no entry of its own: it reaches the content checks and fails.
  if (Probe_png(p)) return 1;
  return Probe_jpeg(p);
}

}  // namespace brim

// An Image's RGB planes to a Radiance RGBE file, rows run-length coded where
// the format allows their width.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image/hdr/hdr.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// A run is stored as 128 + length in one byte, so 127 gives the largest value, 255.
constexpr uint32_t kHdrMaxRun = 127;
constexpr uint32_t kHdrMinRun = 4;
// The reader takes any count above 128 as a run, so a literal has to stop here.
constexpr uint32_t kHdrMaxLiteral = 128;
constexpr size_t kHdrHeaderBytes = 128;
// Darker pixels are stored as four zeros. The limit also keeps the exponent byte well above 0:
// 1e-32 has the exponent -106 and is stored as 22.
constexpr float kHdrBlack = 1e-32f;

int Append(ImageByteBuffer* out, const void* bytes, uint64_t n) {
  if (!ImageByteBuffer_reserve(out, out->size + n)) return 0;
  std::memcpy(out->data + out->size, bytes, n);
  out->size += n;
  return 1;
}

// Length of the run of equal bytes starting at at, from 1 to kHdrMaxRun; at must be below count.
uint32_t Run_at(const uint8_t* bytes, uint64_t count, uint64_t at) {
  uint32_t run = 1;
  while (run < kHdrMaxRun && at + run < count && bytes[at + run] == bytes[at]) ++run;
  return run;
}

// The comparison is false for NaN as well, so both NaN and negative values become 0.
inline float Clean(float v) { return v >= 0.0f ? v : 0.0f; }

void To_rgbe(float r, float g, float b, uint8_t* out) {
  r = Clean(r), g = Clean(g), b = Clean(b);
  const float m = std::fmax(r, std::fmax(g, b));
  if (!(m >= kHdrBlack)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int e = 0;
  // frexp gives m = mantissa * 2^e with the mantissa in [0.5, 1), so scale is 2^(8 - e) and the
  // largest component lands between 128 and 256. For 1.0, 0.5, 0 the mantissa is 0.5, e is 1 and
  // scale 128, which stores 128 64 0 129.
  const float mantissa = std::frexp(m, &e);
  const float scale = mantissa * 256.0f / m;
  // The clamp comes before the rounding: 255.8 would otherwise become 256, which does not fit a
  // byte.
  auto byte = [&](float c) { return static_cast<uint8_t>(std::fmin(255.0f, std::fmax(0.0f, c * scale)) + 0.5f); };
  out[0] = byte(r), out[1] = byte(g), out[2] = byte(b);
  out[3] = static_cast<uint8_t>(e + 128);
}

}  // namespace

int Hdr_rle_encode_component(ImageByteBuffer* out, const uint8_t* bytes, uint64_t count) {
  uint64_t at = 0;
  // One packet per pass: 5 5 5 5 5 1 2 is coded as 133 5 (a run of five) and then 2 1 2 (a literal
  // of two).
  while (at < count) {
    const uint32_t run = Run_at(bytes, count, at);
    if (run >= kHdrMinRun) {
      const uint8_t packet[2] = {static_cast<uint8_t>(128 + run), bytes[at]};
      if (!Append(out, packet, 2)) return 0;
      at += run;
      continue;
    }
    // The literal grows until a run worth coding starts, so repeats of two or three bytes stay
    // inside it. It holds at least one byte, so the loop always advances.
    uint64_t end = at + 1;
    while (end - at < kHdrMaxLiteral && end < count && Run_at(bytes, count, end) < kHdrMinRun) ++end;
    const uint8_t length = static_cast<uint8_t>(end - at);
    if (!Append(out, &length, 1) || !Append(out, bytes + at, end - at)) return 0;
    at = end;
  }
  return 1;
}

int Image_write_hdr(const Image* image, const char* path) {
  if (!image || !path) {
    Image_set_error("Image_write_hdr: null pointer");
    return 0;
  }
  const uint32_t w = image->width, h = image->height;
  if (w == 0 || h == 0 || Image_pixel_count(image) < uint64_t{w} * h) {
    Image_set_error("Image_write_hdr: empty image");
    return 0;
  }
  struct Buffers {
    uint8_t* rgbe = nullptr;
    uint8_t* component = nullptr;
    ImageByteBuffer out{};
    ~Buffers() {
      Heap_free(rgbe);
      Heap_free(component);
      ImageByteBuffer_free(&out);
    }
  } buf;
  buf.rgbe = static_cast<uint8_t*>(Heap_alloc(uint64_t{w} * 4));
  buf.component = static_cast<uint8_t*>(Heap_alloc(w));
  if (!buf.rgbe || !buf.component) {
    Image_set_error("Image_write_hdr: allocation failed");
    return 0;
  }
  char header[kHdrHeaderBytes];
  // snprintf returns the length the full text needs, so a result of sizeof header or more means it
  // was cut.
  const int n = std::snprintf(header, sizeof header, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %u +X %u\n", h, w);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof header || !Append(&buf.out, header, static_cast<uint64_t>(n))) {
    Image_set_error("Image_write_hdr: header write failed");
    return 0;
  }
  // The reader tests the same two limits, so both sides must agree on which widths are flat.
  const bool rle = w >= kHdrRleMinWidth && w <= kHdrRleMaxWidth;
  for (uint32_t y = 0; y < h; ++y) {
    const uint64_t base = uint64_t{y} * w;
    for (uint32_t x = 0; x < w; ++x)
      To_rgbe(image->rgb.x.data[base + x], image->rgb.y.data[base + x], image->rgb.z.data[base + x],
              buf.rgbe + 4 * uint64_t{x});
    bool ok;
    if (!rle) {
      ok = Append(&buf.out, buf.rgbe, uint64_t{w} * 4);
    } else {
      // The width goes high byte first; at most 32767, it keeps the third byte below 128, as the
      // reader requires.
      const uint8_t marker[4] = {2, 2, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 255)};
      ok = Append(&buf.out, marker, 4);
      for (uint32_t c = 0; c < 4 && ok; ++c) {
        // The coder compares neighbouring bytes, so each component is first gathered from the
        // interleaved row.
        for (uint32_t x = 0; x < w; ++x) buf.component[x] = buf.rgbe[4 * uint64_t{x} + c];
        ok = Hdr_rle_encode_component(&buf.out, buf.component, w);
      }
    }
    if (!ok) {
      Image_set_error("Image_write_hdr: failed");
      return 0;
    }
  }
  // The file is written only once all rows are encoded, so an encoding failure does not touch the
  // path.
  if (!BrimFileIO_write_file(path, buf.out.data, buf.out.size)) {
    Image_set_error("Image_write_hdr: write failed");
    return 0;
  }
  return 1;
}

}  // namespace brim

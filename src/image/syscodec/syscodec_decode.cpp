// The RGBA entry points: which decoder a path goes to, and the reduction
// target they share.
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/png_fast/png_fast.h"
#include "image/syscodec/syscodec.h"
#include "image/tga/tga.h"
#include "runtime/fileio/fileio.h"

namespace brim {

namespace {

// Picks a decoder from the file name alone and passes that decoder's buffer on to the caller. Each
// entry clears its outputs first. A failed fast PNG read falls through to the imaging component,
// whose answer is final, as is that of the TGA codec. The TGA path yields 8-bit samples, so the
// 16-bit entry widens them itself. Image_reduction_target is plain arithmetic, kept here because
// the TGA and imaging-component decoders both aim for its result.
constexpr size_t kExtensionBytes = 8;

bool Extension_is(const char* path, const char* const* names, size_t count) {
  if (!path) return false;
  char ext[kExtensionBytes];
  const size_t n = BrimPath_extension_lower(path, ext, sizeof ext);
  // The length counts the dot, which is why the comparison starts at ext + 1. A length that
  // reaches the buffer size is a mismatch, so a cut-off extension is never compared.
  if (n == 0 || n >= sizeof ext) return false;
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(ext + 1, names[i]) == 0) return true;
  return false;
}

// The last four characters are ".png", letters in either case.
bool Ends_in_png(const char* path) {
  const size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* t = path + n - 4;
  // Setting bit 0x20 folds ASCII capitals: 'P' is 0x50 and becomes 0x70, 'p'.
  return t[0] == '.' && (t[1] | 0x20) == 'p' && (t[2] | 0x20) == 'n' && (t[3] | 0x20) == 'g';
}

// The TGA file at full size through the codec.
int Tga_file_rgba8(const char* path, bool flip, uint8_t** pixels, uint32_t* width, uint32_t* height) {
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!BrimFileIO_map_readonly(path, &map)) return 0;
  // The codec reads straight from the mapping, so the unmap has to wait until it returns.
  const int ok = Tga_decode(reinterpret_cast<const uint8_t*>(map.data), map.size, flip, pixels, width, height,
                            nullptr, nullptr);
  BrimFileIO_unmap(&map);
  return ok;
}

// Clears whichever outputs exist before reporting whether all three do, so a call refused for a
// null path still leaves zeros behind.
template <class T>
bool Zero_outputs(T** pixels, uint32_t* width, uint32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return pixels && width && height;
}

}  // namespace

bool Image_path_is_tga(const char* path) {
  static const char* const kNames[] = {"tga"};
  return Extension_is(path, kNames, 1);
}

bool Wic_path_supported(const char* path) {
  static const char* const kNames[] = {"jpg", "jpeg", "png", "webp"};
  return Extension_is(path, kNames, 4);
}

bool Image_reduction_target(uint32_t w, uint32_t h, uint32_t largest, bool round, uint32_t* tw, uint32_t* th) {
  if (!largest || w == 0 || h == 0 || (w <= largest && h <= largest)) return false;
  for (uint32_t f : {2u, 4u, 8u}) {
    // Compares the truncated sides, and neither may drop to 0. For 4000x3000 and a limit of 1024,
    // 1/2 gives 2000x1500 and fails; 1/4 gives 1000x750 and is taken.
    if (w / f >= 1 && h / f >= 1 && w / f <= largest && h / f <= largest) {
      *tw = w / f;
      *th = h / f;
      return true;
    }
  }
  const uint64_t l = largest;
  // 10000x1006 limited to 1000 is still 1250 wide at 1/8, so the short side becomes 1000 * 1006 /
  // 10000: 101 rounded, 100 truncated. The product needs 64 bits.
  auto scaled = [&](uint64_t side, uint64_t other) {
    const uint64_t v = round ? (l * side + other / 2) / other : l * side / other;
    return static_cast<uint32_t>(v < 1 ? 1 : v);
  };
  if (w < h) {
    *tw = scaled(w, h);
    *th = largest;
  } else {
    *tw = largest;
    *th = scaled(h, w);
  }
  return true;
}

int Image_decode_file_rgba16(const char* path, uint16_t** pixels, uint32_t* width, uint32_t* height) {
  if (!Zero_outputs(pixels, width, height) || !path) return 0;
  if (Ends_in_png(path)) {
    uint8_t* px = nullptr;
    if (Image_read_png_fast(path, 1, 0, &px, width, height)) {
      *pixels = reinterpret_cast<uint16_t*>(px);
      return 1;
    }
  }
  if (!Image_path_is_tga(path)) {
    void* px = nullptr;
    if (!Wic_decode_file(path, 0, 0, &px, width, height, 1)) return 0;
    *pixels = static_cast<uint16_t*>(px);
    return 1;
  }
  // Decoding into locals keeps the caller's outputs at zero if the wide allocation fails.
  uint8_t* narrow = nullptr;
  uint32_t w = 0, h = 0;
  if (!Tga_file_rgba8(path, false, &narrow, &w, &h)) return 0;
  const uint64_t samples = uint64_t{w} * h * 4;
  auto* wide = static_cast<uint16_t*>(Image_malloc(samples * 2));
  // Multiplying by 257 covers the whole 16-bit range: 255 becomes 65535 and 128 becomes 32896.
  if (wide)
    for (uint64_t i = 0; i < samples; ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257u);
  Image_free_pixels(narrow);
  if (!wide) return 0;
  *pixels = wide;
  *width = w;
  *height = h;
  return 1;
}

int Image_decode_file_rgba8(const char* path, int32_t flip, uint8_t** pixels, uint32_t* width, uint32_t* height) {
  if (!Zero_outputs(pixels, width, height) || !path) return 0;
  if (Ends_in_png(path) && Image_read_png_fast(path, 0, flip, pixels, width, height)) return 1;
  if (!Image_path_is_tga(path)) {
    void* px = nullptr;
    if (!Wic_decode_file(path, flip, 0, &px, width, height, 0)) return 0;
    *pixels = static_cast<uint8_t*>(px);
    return 1;
  }
  return Tga_file_rgba8(path, flip != 0, pixels, width, height);
}

int Image_decode_file_rgba8_ex(const char* path, int32_t flip, uint32_t largest, uint8_t** pixels, uint32_t* width,
                               uint32_t* height) {
  if (!Zero_outputs(pixels, width, height) || !path) return 0;
  // The fast reader takes no size limit, so it is tried only for full-size requests.
  if (largest == 0 && Ends_in_png(path) && Image_read_png_fast(path, 0, flip, pixels, width, height)) return 1;
  if (Image_path_is_tga(path)) return Tga_decode_file_scaled(path, flip, largest, pixels, width, height);
  void* px = nullptr;
  if (!Wic_decode_file(path, flip, largest, &px, width, height, 0)) return 0;
  *pixels = static_cast<uint8_t*>(px);
  return 1;
}

}  // namespace brim

// libFuzzer target: arbitrary bytes through the TGA decoder, flipped and not
// (the two must be mirror images), and what decodes through the encoder and
// the decoder again. Built by build_codec_fuzz.sh; the seed corpus also runs
// as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/tga/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* pixels = nullptr;
  uint8_t* flipped = nullptr;
  uint32_t w = 0, h = 0, channels = 0, w2 = 0, h2 = 0;
  const int ok = brim::Tga_decode(data, size, false, &pixels, &w, &h, &channels, nullptr);
  const int ok2 = brim::Tga_decode(data, size, true, &flipped, &w2, &h2, nullptr, nullptr);
  if (ok != ok2) __builtin_trap();
  if (ok) {
    const uint64_t row = uint64_t{w} * 4;
    for (uint64_t y = 0; y < h; ++y)
      if (std::memcmp(pixels + y * row, flipped + (h - 1 - y) * row, row) != 0) __builtin_trap();
    uint8_t* file = nullptr;
    uint64_t file_size = 0;
    if (brim::Tga_encode(pixels, w, h, 0, 4, true, &file, &file_size)) {
      uint8_t* again = nullptr;
      uint32_t w3 = 0, h3 = 0;
      if (!brim::Tga_decode(file, file_size, false, &again, &w3, &h3, nullptr, nullptr)) __builtin_trap();
      // An all-zero alpha reads back opaque; everything else is exact.
      bool any_alpha = false;
      for (uint64_t i = 3; i < row * h; i += 4) any_alpha |= pixels[i] != 0;
      if (any_alpha && std::memcmp(again, pixels, row * h) != 0) __builtin_trap();
      brim::Image_free_pixels(again);
      brim::Image_free_pixels(file);
    }
  }
  brim::Image_free_pixels(pixels);
  brim::Image_free_pixels(flipped);
  return 0;
}

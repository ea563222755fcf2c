// libFuzzer target: arbitrary bytes through the fast PNG path at 8 and 16
// bits, flipped and not: all four agree on refusal, the 8-bit pixels are the
// high bytes of the 16-bit ones, and the flipped rows mirror the others.
// Built by build_codec_fuzz.sh png_fast; the seed corpus also runs as a test.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/png_fast/png_fast.h"
#include "image/record/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* px[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t w[4] = {0, 0, 0, 0}, h[4] = {0, 0, 0, 0};
  int ok[4];
  for (int k = 0; k < 4; ++k) ok[k] = brim::PngFast_decode(data, size, k & 1, k >> 1, &px[k], &w[k], &h[k]);
  if (ok[0] != ok[1] || ok[0] != ok[2] || ok[0] != ok[3]) __builtin_trap();
  if (ok[0]) {
    const uint64_t n = uint64_t{w[0]} * h[0], row = uint64_t{w[0]} * 4;
    for (uint64_t i = 0; i < n * 4; ++i) {
      uint16_t wide;
      std::memcpy(&wide, px[1] + 2 * i, 2);
      if (px[0][i] != (wide >> 8)) __builtin_trap();
    }
    for (uint64_t y = 0; y < h[0]; ++y)
      if (std::memcmp(px[0] + y * row, px[2] + (h[0] - 1 - y) * row, row) != 0) __builtin_trap();
  }
  for (uint8_t* p : px) brim::Image_free_pixels(p);
  return 0;
}

// libFuzzer target: arbitrary bytes through the ICO reader, and what decodes
// at most 256 x 256 through the writer and the reader again, within half a
// step of 8 bits. Built by build_codec_fuzz.sh; the seed corpus also runs as
// a test through fuzz_corpus_main.cpp.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/ico/ico.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_ico_memory(data, size, &image) && image.width <= 256 && image.height <= 256) {
    static const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/brim_ico_fuzz_" + std::to_string(reinterpret_cast<uintptr_t>(&path)) + ".ico";
    if (brim::Image_write_ico(&image, path.c_str())) {
      brim::Image again;
      brim::Image_init(&again);
      if (!brim::Image_read_ico(path.c_str(), &again)) __builtin_trap();
      const float* a[4] = {image.rgb.x.data, image.rgb.y.data, image.rgb.z.data, image.alpha.data};
      const float* b[4] = {again.rgb.x.data, again.rgb.y.data, again.rgb.z.data, again.alpha.data};
      for (uint64_t i = 0; i < brim::Image_pixel_count(&image); ++i)
        for (int c = 0; c < 4; ++c) {
          const float v = std::isnan(a[c][i]) ? 0.0f : std::fmin(std::fmax(a[c][i], 0.0f), 1.0f);
          if (std::fabs(v - b[c][i]) > 0.5f / 255 + 1e-6f) __builtin_trap();
        }
      brim::Image_free(&again);
    }
    // The name changes from process to process, so a kept file would be
    // one more left behind by every run.
    std::remove(path.c_str());
  }
  brim::Image_free(&image);
  return 0;
}

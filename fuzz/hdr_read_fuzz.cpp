// libFuzzer target: arbitrary bytes through the Radiance HDR reader, and
// what decodes through the writer's encoding and the reader again (every
// value the reader makes is one RGBE holds, so it must come back exactly).
// Built by build_codec_fuzz.sh; the seed corpus also runs as a test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/hdr/hdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_hdr_memory(data, size, &image) && brim::Image_pixel_count(&image) <= (1u << 16)) {
    static const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/brim_hdr_fuzz_" + std::to_string(reinterpret_cast<uintptr_t>(&path)) + ".hdr";
    if (brim::Image_write_hdr(&image, path.c_str())) {
      brim::Image again;
      brim::Image_init(&again);
      if (!brim::Image_read_hdr(path.c_str(), &again)) __builtin_trap();
      for (uint64_t i = 0; i < brim::Image_pixel_count(&image); ++i) {
        const float a[3] = {image.rgb.x.data[i], image.rgb.y.data[i], image.rgb.z.data[i]};
        const float b[3] = {again.rgb.x.data[i], again.rgb.y.data[i], again.rgb.z.data[i]};
        for (int c = 0; c < 3; ++c)
          // Values below the writer's black threshold come back as 0.
          if (!(a[c] == b[c] || (a[c] < 1e-30f && b[c] == 0.0f))) __builtin_trap();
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

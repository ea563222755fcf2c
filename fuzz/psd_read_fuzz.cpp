// libFuzzer target: arbitrary bytes through the PSD reader, and for what
// decodes, the writer at the file's depth and the reader again. Built by
// build_image_codec_fuzz.sh; the seed corpus also runs as a test through
// fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "image/psd/psd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_psd_memory(data, size, &image)) {
    try {
      const auto file = brim::Psd_encode(brim::PixelSource_from_image(&image), static_cast<int32_t>(image.bits));
      brim::Image again;
      brim::Image_init(&again);
      if (!brim::Image_read_psd_memory(file.data(), file.size(), &again)) __builtin_trap();
      brim::Image_free(&again);
    } catch (const std::exception&) {
      // Pictures the writer refuses (sides above 30000 cannot decode here).
    }
  }
  brim::Image_free(&image);
  return 0;
}

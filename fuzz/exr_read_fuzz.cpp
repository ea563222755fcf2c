// libFuzzer target: arbitrary bytes through the own EXR decoder (the files
// it declines are tinyexr's, which reads paths, not bytes), and for what
// decodes, the writer and the decoder again. Built by
// build_image_codec_fuzz.sh; the seed corpus also runs as a test through
// fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "image/exr/exr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_exr_memory(data, size, &image) == 1) {
    try {
      const auto file = brim::Exr_encode(brim::PixelSource_from_image(&image), 32);
      brim::Image again;
      brim::Image_init(&again);
      if (brim::Image_read_exr_memory(file.data(), file.size(), &again) != 1) __builtin_trap();
      brim::Image_free(&again);
    } catch (const std::exception&) {
    }
  }
  brim::Image_free(&image);
  return 0;
}

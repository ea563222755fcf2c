// libFuzzer target: arbitrary bytes through the DDS reader. Built by
// build_image_codec_fuzz.sh; the seed corpus also runs as a test through
// fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>

#include "image/dds/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_dds_memory(data, size, &image) &&
      brim::Image_pixel_count(&image) != uint64_t{image.width} * image.height)
    __builtin_trap();
  brim::Image_free(&image);
  return 0;
}

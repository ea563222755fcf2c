// libFuzzer target: arbitrary bytes through the general PNG reader, and for
// what decodes, the writer and the reader again. Built by build_png_fuzz.sh;
// the seed corpus also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>

#include "image/png/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::Image image;
  brim::Image_init(&image);
  if (brim::Image_read_png_memory(data, size, &image)) {
    brim::ImageByteBuffer file{};
    if (brim::Png_encode_image(&image, 16, &file) == brim::kPngEncodeOk) {
      brim::Image again;
      brim::Image_init(&again);
      if (!brim::Image_read_png_memory(file.data, file.size, &again)) __builtin_trap();
      brim::Image_free(&again);
    }
    brim::ImageByteBuffer_free(&file);
  }
  brim::Image_free(&image);
  return 0;
}

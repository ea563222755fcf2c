// Stand-ins for the codecs that are not built yet: each refuses with its
// own name, so the dispatch and its fallback chain already behave as they
// will once the codecs land.
#include <cstdio>

#include "image/dispatch/dispatch.h"

namespace brim {

namespace {
int Not_available(const char* name) {
  Image_set_errorf("%s: codec not available", name);
  return 0;
}

// A reader leaves its image empty when it fails.
int Not_available_read(const char* name, Image* image) {
  Image_free(image);
  return Not_available(name);
}
}  // namespace

int Image_read_dds(const char*, Image* image) { return Not_available_read("Image_read_dds", image); }
int Image_read_psd(const char*, Image* image) { return Not_available_read("Image_read_psd", image); }
int Image_read_exr(const char*, Image* image, char* message, uint64_t message_size) {
  Image_free(image);
  if (message && message_size) std::snprintf(message, message_size, "Image_read_exr: codec not available");
  return 0;
}
int Image_write_psd(const Image*, const char*, uint32_t) { return Not_available("Image_write_psd"); }
int Image_write_exr(const Image*, const char*, uint32_t) { return Not_available("Image_write_exr"); }
int Image_write_psd_pixels(const char*, const void*, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {
  return Not_available("Image_write_psd_pixels");
}
int Image_write_exr_pixels(const char*, const void*, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {
  return Not_available("Image_write_exr_pixels");
}
int Image_decode_file_rgba8(const char*, int32_t, uint8_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

}  // namespace brim

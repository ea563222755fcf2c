// Stand-in for the system-codec decoder that is not built yet: it decodes
// nothing, so callers already take their fallback paths.
#include "image/dispatch/dispatch.h"

namespace brim {

int Image_decode_file_rgba8(const char*, int32_t, uint8_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

}  // namespace brim

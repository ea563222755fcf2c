// The per-thread error text of the image library.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/record/image.h"

namespace brim {

namespace {
// A plain array with a constant start: every new thread reads "ok" without
// any first-use step, and nothing needs destroying at thread end.
constinit thread_local char t_image_error[kImageErrorBytes] = "ok";
}  // namespace

void Image_set_error(const char* message) {
  const char* text = message ? message : "unknown image error";
  size_t n = std::strlen(text);
  if (n > kImageErrorBytes - 1) n = kImageErrorBytes - 1;
  std::memmove(t_image_error, text, n);
  t_image_error[n] = '\0';
}

void Image_set_errorf(const char* format, ...) {
  char text[kImageErrorBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Image_set_error(text);
}

const char* Image_last_error() { return t_image_error; }

int Image_set_exception_error(const char* function, const std::exception& error) {
  char text[2 * kImageErrorBytes];
  std::snprintf(text, sizeof text, "%s: %s", function ? function : "image", error.what());
  Image_set_error(text);
  return 0;
}

int Image_check_decode_budget(uint64_t width, uint64_t height, const char* reader) {
  // Both factors are at most 2^32, so the product cannot wrap.
  if (width <= 0xffffffffu && height <= 0xffffffffu && width * height <= kImageDecodePixelBudget) return 1;
  Image_set_errorf("%s: image dimensions exceed decode budget", reader);
  return 0;
}

}  // namespace brim

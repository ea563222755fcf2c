// tinyexr behind the EXR reader: version, header, the data window and
// channel count checks, then the default layer's RGBA floats. tinyexr's
// implementation is compiled in this file (over zlib), so the engine has
// no library of its own to ship for it.
#define TINYEXR_IMPLEMENTATION
// These switches must be set before tinyexr.h is included, since its implementation reads them;
// with miniz off it calls zlib's functions, which is why zlib.h is included ahead of it.
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#include <zlib.h>

#include <tinyexr.h>

#include <cstdlib>

#include "image/exr/exr_tinyexr.h"

namespace brim {

namespace {
// Limit on max - min of the data window, not on the size, so a side may reach 32768 pixels.
constexpr int kTinyexrMaxSpan = 32767;
constexpr int kTinyexrMaxChannels = 16;

// Everything tinyexr hands out, released whatever the outcome.
struct TinyexrScope {
  EXRHeader header;
  bool header_parsed = false;
  float* rgba = nullptr;
  const char* error = nullptr;
  TinyexrScope() { InitEXRHeader(&header); }
  ~TinyexrScope() {
    std::free(rgba);
    if (error) FreeEXRErrorMessage(error);
    // The header is freed only after a successful parse, when tinyexr has filled in its channel
    // arrays.
    if (header_parsed) FreeEXRHeader(&header);
  }
  const char* take_error(const char* fallback) {
    // The text is copied into the scope, so the returned pointer is valid while the scope lives
    // and the destructor can still free tinyexr's own message.
    reason_text = error ? error : fallback;
    return reason_text.c_str();
  }
  std::string reason_text;
};
}  // namespace

int Exr_tinyexr_read(const char* path, Image* image, std::string* reason) {
  TinyexrScope t;
  EXRVersion version;
  if (ParseEXRVersionFromFile(&version, path) != TINYEXR_SUCCESS) {
    *reason = "invalid header";
    return 0;
  }
  if (version.multipart || version.non_image) {
    *reason = "multipart/deep images are not supported";
    return 0;
  }
  if (ParseEXRHeaderFromFile(&t.header, &version, path, &t.error) != TINYEXR_SUCCESS) {
    *reason = t.take_error("decode failed");
    return 0;
  }
  t.header_parsed = true;
  const EXRBox2i& w = t.header.data_window;
  // Window bounds are inclusive: 0 to 1919 gives dx 1919 and a width of 1920. The subtraction is
  // done in 64 bits because the two ints may lie more than 2^31 apart.
  const int64_t dx = int64_t{w.max_x} - w.min_x, dy = int64_t{w.max_y} - w.min_y;
  // Negative spans are turned away before the casts to unsigned, and the span limits keep the
  // product within 2^30. All of this has to come before LoadEXRWithLayer, which allocates the
  // pixels.
  if (dx < 0 || dy < 0 || dx > kTinyexrMaxSpan || dy > kTinyexrMaxSpan ||
      uint64_t(dx + 1) * uint64_t(dy + 1) > kImageDecodePixelBudget || t.header.num_channels < 1 ||
      t.header.num_channels > kTinyexrMaxChannels) {
    *reason = "image exceeds decode budget";
    return 0;
  }
  int width = 0, height = 0;
  // A null layer name selects the default layer. This call opens and parses the file again by
  // itself, so its size is compared below with the window that passed the budget.
  if (LoadEXRWithLayer(&t.rgba, &width, &height, path, nullptr, &t.error) != TINYEXR_SUCCESS) {
    *reason = t.take_error("decode failed");
    return 0;
  }
  if (int64_t{width} != dx + 1 || int64_t{height} != dy + 1) {
    *reason = "inconsistent data window";
    return 0;
  }
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), black, 1.0f)) {
    *reason = "allocation failed";
    return 0;
  }
  const uint64_t n = uint64_t(width) * uint64_t(height);
  // Splits interleaved RGBA into planes: pixel 2 comes from floats 8 to 11.
  for (uint64_t i = 0; i < n; ++i) {
    image->rgb.x.data[i] = t.rgba[4 * i];
    image->rgb.y.data[i] = t.rgba[4 * i + 1];
    image->rgb.z.data[i] = t.rgba[4 * i + 2];
    image->alpha.data[i] = t.rgba[4 * i + 3];
  }
  bool all_half = true;
  // One channel that is not half makes the reported depth 32.
  for (int c = 0; c < t.header.num_channels; ++c) all_half = all_half && t.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF;
  image->channels = static_cast<uint32_t>(t.header.num_channels);
  image->bits = all_half ? 16 : 32;
  return 1;
}

}  // namespace brim

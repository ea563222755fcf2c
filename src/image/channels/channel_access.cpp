// Pixel reads and writes, whole planes in and out, planes packed into an image.
#include <algorithm>
#include <cstring>

#include "image/channels/channels.h"

namespace brim {

namespace {
// Reads and writes image planes, by pixel or as a whole. The pixel functions get a row-major index
// from Inside, which turns away null images and outside positions, and they fail silently. The
// plane functions return 1, or 0 after setting an error; they write through Fill_plane, which does
// not check lengths itself, so Image_check_plane_length has to pass first.
inline bool Inside(const Image* image, uint32_t x, uint32_t y, uint64_t* at) {
  if (!image || x >= image->width || y >= image->height) return false;
  *at = uint64_t{y} * image->width + x;
  return *at < Image_pixel_count(image);
}

// Returns a pointer into the image, so writes through it change the image directly; a channel
// above 3 gives null.
FloatArray* Plane_of(Image* image, uint32_t channel) {
  switch (channel) {
    case 0: return &image->rgb.x;
    case 1: return &image->rgb.y;
    case 2: return &image->rgb.z;
    case 3: return &image->alpha;
    default: return nullptr;
  }
}

// n elements of dst from one value or a copy.
void Fill_plane(float* dst, uint64_t n, const FloatArray* values, float absent) {
  // Beyond the null and single-value cases, n floats are copied unchecked, so values must hold at
  // least n.
  if (!values)
    std::fill(dst, dst + n, absent);
  else if (values->count == 1)
    std::fill(dst, dst + n, values->data[0]);
  else
    std::memcpy(dst, values->data, n * sizeof(float));
}
}  // namespace

void Image_get_rgb(const Image* image, uint32_t x, uint32_t y, float out[3]) {
  uint64_t i;
  if (!Inside(image, x, y, &i)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = image->rgb.x.data[i];
  out[1] = image->rgb.y.data[i];
  out[2] = image->rgb.z.data[i];
}

void Image_set_rgb(Image* image, uint32_t x, uint32_t y, const float rgb[3]) {
  uint64_t i;
  if (!Inside(image, x, y, &i)) return;
  image->rgb.x.data[i] = rgb[0];
  image->rgb.y.data[i] = rgb[1];
  image->rgb.z.data[i] = rgb[2];
}

void Image_set_rgba(Image* image, uint32_t x, uint32_t y, const float rgb[3], float alpha) {
  uint64_t i;
  // Alpha is checked before the colour is stored, so a pixel gets all four values or none.
  if (!Inside(image, x, y, &i) || i >= image->alpha.count) return;
  Image_set_rgb(image, x, y, rgb);
  image->alpha.data[i] = alpha;
}

float Image_get_alpha(const Image* image, uint32_t x, uint32_t y) {
  uint64_t i;
  if (!Inside(image, x, y, &i) || !image->alpha.data || i >= image->alpha.count) return 0.0f;
  return image->alpha.data[i];
}

void Image_set_alpha(Image* image, uint32_t x, uint32_t y, float alpha) {
  uint64_t i;
  if (!Inside(image, x, y, &i) || !image->alpha.data || i >= image->alpha.count) return;
  image->alpha.data[i] = alpha;
}

int Image_get_channel(const Image* image, uint32_t channel, FloatArray* out) {
  if (!image || !out) {
    Image_set_error("Image_get_channel: null pointer");
    return 0;
  }
  // The cast only lets Plane_of serve a const image; the plane is read, never written, here.
  const FloatArray* plane = Plane_of(const_cast<Image*>(image), channel);
  if (!plane || !plane->data) {
    Image_set_error("Image_get_channel: invalid channel");
    return 0;
  }
  const uint64_t n = Image_pixel_count(image);
  // The zero fill covers a plane shorter than the image: with 6 pixels and 4 stored values, the
  // last two stay 0.
  if (!FloatArray_resize_fill(out, n, 0.0f)) {
    Image_set_error("Image_get_channel: allocation failed");
    return 0;
  }
  if (n) std::memcpy(out->data, plane->data, std::min(n, plane->count) * sizeof(float));
  return 1;
}

int Image_set_channel(Image* image, uint32_t channel, const FloatArray* values) {
  if (!image || !values) {
    Image_set_error("Image_set_channel: null pointer");
    return 0;
  }
  FloatArray* plane = Plane_of(image, channel);
  if (!plane || !plane->data) {
    Image_set_error("Image_set_channel: invalid channel");
    return 0;
  }
  // Taking the smaller count keeps the fill inside the plane, and values is checked against this
  // same n.
  const uint64_t n = std::min(Image_pixel_count(image), plane->count);
  if (n == 0) return 1;
  if (!Image_check_plane_length(values, n, "Image_set_channel", "values")) return 0;
  Fill_plane(plane->data, n, values, 0.0f);
  return 1;
}

bool Image_check_plane_length(const FloatArray* array, uint64_t n, const char* operation, const char* argument) {
  // Null passes because callers may leave a plane out; a count of 0 passes only when n is 0.
  if (!array || array->count == 1 || array->count == n) return true;
  Image_set_errorf("%s: %s length must be 1 or width*height", operation, argument);
  return false;
}

int Image_pack_channels(Image* image, uint32_t width, uint32_t height, const FloatArray* r, const FloatArray* g,
                        const FloatArray* b, const FloatArray* a) {
  if (!image) {
    Image_set_error("Image_pack_channels: null image");
    return 0;
  }
  // Widened before multiplying: 65536 x 65536 is 4294967296, which would wrap to 0 in 32 bits.
  const uint64_t n = uint64_t{width} * height;
  const FloatArray* planes[4] = {r, g, b, a};
  const char* names[4] = {"r", "g", "b", "a"};
  // All four lengths are checked before the resize, so a bad fourth plane cannot leave a
  // half-changed image.
  for (int c = 0; c < 4; ++c)
    if (!Image_check_plane_length(planes[c], n, "Image_pack_channels", names[c])) return 0;
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, width, height, black, 1.0f)) return 0;
  if (n == 0) return 1;
  Fill_plane(image->rgb.x.data, n, r, 0.0f);
  Fill_plane(image->rgb.y.data, n, g, 0.0f);
  Fill_plane(image->rgb.z.data, n, b, 0.0f);
  Fill_plane(image->alpha.data, n, a, 1.0f);
  return 1;
}

}  // namespace brim

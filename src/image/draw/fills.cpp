// Whole-image fills and the span writer every filled shape uses.
#include <algorithm>
#include <cstring>

#include "image/draw/draw_internal.h"

namespace brim {

namespace {
// The pixel count shared by the whole-image fills below; a count of 0 makes each of them return
// before it touches a plane.
uint64_t Fill_count(const Image* image) { return Image_pixel_count(image); }
}  // namespace

// Works in pixel indices counted row by row from the top left, with no bounds check: the caller
// must have clipped start and count to the planes. Alpha is left alone, which the polygon code
// relies on when it has to keep it.
void Image_fill_span_rgb(Image* image, uint64_t start, uint64_t count, const float rgb[3]) {
  std::fill_n(image->rgb.x.data + start, count, rgb[0]);
  std::fill_n(image->rgb.y.data + start, count, rgb[1]);
  std::fill_n(image->rgb.z.data + start, count, rgb[2]);
}

// Columns x0 to x1 are both included and must already be clipped to the image. With width 10, y =
// 2, x0 = 3 and x1 = 5, start is 23 and count is 3.
void Draw_span(Image* image, int64_t y, int64_t x0, int64_t x1, const float rgb[3], float alpha) {
  // An empty span has to leave here, since x1 - x0 + 1 is converted to unsigned below and a
  // negative value would become huge.
  if (x0 > x1) return;
  const uint64_t start = static_cast<uint64_t>(y) * image->width + static_cast<uint64_t>(x0);
  const uint64_t count = static_cast<uint64_t>(x1 - x0 + 1);
  Image_fill_span_rgb(image, start, count, rgb);
  std::fill_n(image->alpha.data + start, count, alpha);
}

// Shared test for the array fills of polygons and rectangles. Colours or alphas without data count
// as length 0 and fail for a non-zero area, while a null `alphas` pointer means no alpha was given
// and passes with *alphas_n at 0.
bool Draw_check_array_counts(const VectorArray* colors, const FloatArray* alphas, uint64_t area, const char* op,
                             const char* what, uint64_t* colors_n, uint64_t* alphas_n) {
  *colors_n = colors->x.data ? colors->x.count : 0;
  *alphas_n = alphas && alphas->data ? alphas->count : 0;
  if (*colors_n != 1 && *colors_n != area) {
    Image_set_errorf("%s: colors length must be 1 or %s", op, what);
    return false;
  }
  if (alphas && *alphas_n != 1 && *alphas_n != area) {
    Image_set_errorf("%s: alpha length must be 1 or %s", op, what);
    return false;
  }
  return true;
}

void Image_fill(Image* image, const float rgb[3], float alpha) {
  Image_fill_rgb(image, rgb);
  Image_fill_alpha(image, alpha);
}

void Image_fill_rgb(Image* image, const float rgb[3]) {
  const uint64_t n = Fill_count(image);
  if (n == 0) return;
  Image_fill_span_rgb(image, 0, n, rgb);
}

void Image_fill_alpha(Image* image, float alpha) {
  const uint64_t n = Fill_count(image);
  if (n == 0 || !image->alpha.data) return;
  // The smaller of the two counts keeps the write inside an alpha plane that is shorter than the
  // pixel count.
  std::fill_n(image->alpha.data, std::min(n, image->alpha.count), alpha);
}

// Each of the two arrays is optional: a null one leaves its planes as they are. An array holds
// either one value for the whole image or one per pixel.
int Image_fill_colors(Image* image, const VectorArray* colors, const FloatArray* alphas) {
  if (!image) {
    Image_set_error("Image_fill_colors: null image");
    return 0;
  }
  const uint64_t n = Fill_count(image);
  // An image without pixels succeeds before the array lengths are looked at.
  if (n == 0) return 1;
  if (colors) {
    const uint64_t c = colors->x.data ? colors->x.count : 0;
    if (c == 1) {
      const float rgb[3] = {colors->x.data[0], colors->y.data[0], colors->z.data[0]};
      Image_fill_span_rgb(image, 0, n, rgb);
    } else if (c == n) {
      std::memcpy(image->rgb.x.data, colors->x.data, n * sizeof(float));
      std::memcpy(image->rgb.y.data, colors->y.data, n * sizeof(float));
      std::memcpy(image->rgb.z.data, colors->z.data, n * sizeof(float));
    } else {
      Image_set_error("Image_fill_colors: colors length must be 1 or width*height");
      return 0;
    }
  }
  if (alphas) {
    const uint64_t c = alphas->data ? alphas->count : 0;
    if (c == 1) {
      std::fill_n(image->alpha.data, n, alphas->data[0]);
    } else if (c == n) {
      std::memcpy(image->alpha.data, alphas->data, n * sizeof(float));
    } else {
      Image_set_error("Image_fill_colors: alpha length must be 1 or width*height");
      return 0;
    }
  }
  return 1;
}

}  // namespace brim

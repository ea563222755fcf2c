// Helpers the drawing files share: the clipped pixel box and span writers.
#pragma once

#include <cmath>
#include <cstdint>

#include "image/draw/draw.h"

namespace brim {

// Columns x0..x1 and rows y0..y1 inclusive, inside the image.
struct DrawBox {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The inclusive box [x0, x1] x [y0, y1], given in doubles (any magnitude,
// NaN counting as outside), clipped to the image.
inline DrawBox Draw_clip_box(const Image* image, double x0, double y0, double x1, double y1) {
  const double w = static_cast<double>(image->width) - 1.0, h = static_cast<double>(image->height) - 1.0;
  if (!(x0 <= w) || !(y0 <= h) || !(x1 >= 0.0) || !(y1 >= 0.0) || !(x0 <= x1) || !(y0 <= y1)) return {0, 0, -1, -1};
  const double cx0 = x0 < 0.0 ? 0.0 : x0, cy0 = y0 < 0.0 ? 0.0 : y0;
  const double cx1 = x1 > w ? w : x1, cy1 = y1 > h ? h : y1;
  return {static_cast<int64_t>(std::ceil(cx0)), static_cast<int64_t>(std::ceil(cy0)),
          static_cast<int64_t>(std::floor(cx1)), static_cast<int64_t>(std::floor(cy1))};
}

// True when the image has pixels to draw on.
inline bool Draw_has_pixels(const Image* image) {
  const uint64_t n = uint64_t{image->width} * image->height;
  return n > 0 && Image_pixel_count(image) >= n && image->alpha.data && image->alpha.count >= n;
}

inline void Draw_pixel(Image* image, uint64_t i, const float rgb[3], float alpha) {
  image->rgb.x.data[i] = rgb[0];
  image->rgb.y.data[i] = rgb[1];
  image->rgb.z.data[i] = rgb[2];
  image->alpha.data[i] = alpha;
}

// The colour array must hold 1 or `area` entries and the alpha array, when
// given, too; otherwise "<op>: colors length must be 1 or <what>" (or the
// alpha message) and false. The counts come back in colors_n and alphas_n.
bool Draw_check_array_counts(const VectorArray* colors, const FloatArray* alphas, uint64_t area, const char* op,
                             const char* what, uint64_t* colors_n, uint64_t* alphas_n);

// The colour and alpha over one row's columns [x0, x1] (inclusive).
void Draw_span(Image* image, int64_t y, int64_t x0, int64_t x1, const float rgb[3], float alpha);

}  // namespace brim

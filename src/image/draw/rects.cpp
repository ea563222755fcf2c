// Rectangles, plain and from colour arrays, and rectangles centred in the image.
#include "image/draw/draw_internal.h"

namespace brim {

namespace {
// The rectangle's pixels inside the image; 64-bit sums, so no origin and
// size can wrap.
DrawBox Rect_box(const Image* image, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  // The last column and row are inclusive, so x = -3 with width 5 ends at column 1 and columns 0
  // and 1 are left after clipping. Callers turn away zero sizes first, for which the end would lie
  // before the start.
  const int64_t x1 = int64_t{x} + width - 1, y1 = int64_t{y} + height - 1;
  return Draw_clip_box(image, static_cast<double>(x), static_cast<double>(y), static_cast<double>(x1),
                       static_cast<double>(y1));
}

// Origin of a centred rectangle, truncated towards zero like the signed
// division it stands for.
int32_t Centred_origin(uint32_t image_side, uint32_t side) {
  // Signed 64-bit subtraction lets the rectangle exceed the image: sides 4 and 9 give -5 / 2 = -2,
  // while sides 10 and 4 give 3. Halving brings any pair of u32 sides back into the i32 range.
  return static_cast<int32_t>((int64_t{image_side} - int64_t{side}) / 2);
}
}  // namespace

// Clips once, then writes whole row spans. A rectangle of zero size or fully outside the image
// counts as success and changes nothing.
int Image_draw_rect(Image* image, int32_t x, int32_t y, uint32_t width, uint32_t height, const float rgb[3],
                    float alpha) {
  if (!image) {
    Image_set_error("Image_draw_rect: null image");
    return 0;
  }
  if (width == 0 || height == 0 || !Draw_has_pixels(image)) return 1;
  const DrawBox b = Rect_box(image, x, y, width, height);
  if (b.empty()) return 1;
  for (int64_t py = b.y0; py <= b.y1; ++py) Draw_span(image, py, b.x0, b.x1, rgb, alpha);
  return 1;
}

// The arrays describe the whole rectangle, row by row, including any part outside the image, so
// clipping does not change the length a caller must pass.
int Image_draw_rect_colors(Image* image, int32_t x, int32_t y, uint32_t width, uint32_t height,
                           const VectorArray* colors, const FloatArray* alphas) {
  if (!image || !colors) {
    Image_set_error("Image_draw_rect_colors: null pointer");
    return 0;
  }
  // Comes before the length check, so a rectangle of zero size succeeds whatever the arrays hold.
  if (width == 0 || height == 0) return 1;
  // Widened before multiplying, as two u32 sides can exceed 32 bits.
  const uint64_t area = uint64_t{width} * height;
  uint64_t nc, na;
  if (!Draw_check_array_counts(colors, alphas, area, "Image_draw_rect_colors", "rect area", &nc, &na)) return 0;
  // One colour with one alpha, or with none, takes the plain fill, which then writes alpha 1 if
  // none was given. The loop below keeps the existing alpha in that case.
  if (nc == 1 && (!alphas || na == 1)) {
    const float rgb[3] = {colors->x.data[0], colors->y.data[0], colors->z.data[0]};
    return Image_draw_rect(image, x, y, width, height, rgb, alphas ? alphas->data[0] : 1.0f);
  }
  if (!Draw_has_pixels(image)) return 1;
  const DrawBox b = Rect_box(image, x, y, width, height);
  if (b.empty()) return 1;
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const uint64_t i = static_cast<uint64_t>(py) * image->width + static_cast<uint64_t>(px);
      // Index from the rectangle's own corner, which may be negative: with x = -3, y = 0 and width
      // 5, pixel (0, 2) reads entry 2 * 5 + 3 = 13.
      const uint64_t k = static_cast<uint64_t>(py - y) * width + static_cast<uint64_t>(px - x);
      // Colours and alphas choose between one value and one per pixel separately, so a single
      // colour can go with an alpha array and the other way round.
      const uint64_t c = nc == 1 ? 0 : k;
      image->rgb.x.data[i] = colors->x.data[c];
      image->rgb.y.data[i] = colors->y.data[c];
      image->rgb.z.data[i] = colors->z.data[c];
      if (alphas) image->alpha.data[i] = alphas->data[na == 1 ? 0 : k];
    }
  }
  return 1;
}

int Image_add_square(Image* image, uint32_t width, uint32_t height, const float rgb[3], float alpha) {
  // Needed here although the rectangle call tests for null too, because the image's sides are read
  // to compute its arguments.
  if (!image) {
    Image_set_error("Image_add_square: null image");
    return 0;
  }
  return Image_draw_rect(image, Centred_origin(image->width, width), Centred_origin(image->height, height), width,
                         height, rgb, alpha);
}

// Finds the centred origin and leaves the length checks to Image_draw_rect_colors, so errors about
// the arrays carry that function's name.
int Image_add_square_colors(Image* image, uint32_t width, uint32_t height, const VectorArray* colors,
                            const FloatArray* alphas) {
  if (!image) {
    Image_set_error("Image_add_square_colors: null image");
    return 0;
  }
  return Image_draw_rect_colors(image, Centred_origin(image->width, width), Centred_origin(image->height, height),
                                width, height, colors, alphas);
}

}  // namespace brim

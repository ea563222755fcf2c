// Raster drawing into an Image: fills, rectangles, circles, ellipses, lines,
// triangles and polygons. A covered pixel takes the colour and alpha as
// they are (no blending, no anti-aliasing); coverage tests the pixel centre
// (x + 0.5, y + 0.5), except for one-pixel lines and rectangles, which work
// on whole pixels. Whatever falls outside the image is clipped silently, so
// any centre, radius or width, however far out, draws only the part inside.
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// Whole-image fills; null or empty images do nothing.
void Image_fill(Image* image, const float rgb[3], float alpha);
void Image_fill_rgb(Image* image, const float rgb[3]);
void Image_fill_alpha(Image* image, float alpha);
// Colours (1 or one per pixel) then alphas (likewise); a bad alpha count is
// found after the colours are written.
[[nodiscard]] int Image_fill_colors(Image* image, const VectorArray* colors, const FloatArray* alphas);
// The colour over elements [start, start + count) of the colour planes.
void Image_fill_span_rgb(Image* image, uint64_t start, uint64_t count, const float rgb[3]);

// Pixels x <= px < x + width, y <= py < y + height.
[[nodiscard]] int Image_draw_rect(Image* image, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                  const float rgb[3], float alpha);
// Colours 1 or width*height, alphas absent (alpha kept), 1 or width*height.
[[nodiscard]] int Image_draw_rect_colors(Image* image, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                         const VectorArray* colors, const FloatArray* alphas);
// A rectangle centred in the image.
[[nodiscard]] int Image_add_square(Image* image, uint32_t width, uint32_t height, const float rgb[3], float alpha);
[[nodiscard]] int Image_add_square_colors(Image* image, uint32_t width, uint32_t height, const VectorArray* colors,
                                          const FloatArray* alphas);

[[nodiscard]] int Image_draw_circle(Image* image, int32_t cx, int32_t cy, uint32_t radius, const float rgb[3],
                                    float alpha);
[[nodiscard]] int Image_draw_circle_outline(Image* image, int32_t cx, int32_t cy, uint32_t radius, float thickness,
                                            const float rgb[3], float alpha);
[[nodiscard]] int Image_draw_ellipse(Image* image, int32_t cx, int32_t cy, uint32_t rx, uint32_t ry,
                                     const float rgb[3], float alpha);
[[nodiscard]] int Image_draw_ellipse_outline(Image* image, int32_t cx, int32_t cy, uint32_t rx, uint32_t ry,
                                             float thickness, const float rgb[3], float alpha);
// Width <= 1: Bresenham's line with both end points; wider: a capsule.
[[nodiscard]] int Image_draw_line(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float width,
                                  const float rgb[3], float alpha);
// Either winding; pixels on an edge are covered; degenerate ones draw nothing.
[[nodiscard]] int Image_draw_triangle(Image* image, float x0, float y0, float x1, float y1, float x2, float y2,
                                      const float rgb[3], float alpha);
// Even-odd scanline fill.
[[nodiscard]] int Image_draw_polygon(Image* image, const Vector2Array* points, const float rgb[3], float alpha);
// Colours and alphas 1 or one per pixel of the polygon's bounding box.
[[nodiscard]] int Image_draw_polygon_colors(Image* image, const Vector2Array* points, const VectorArray* colors,
                                            const FloatArray* alphas);
// floor of the smallest and ceil of the largest coordinates, at least one
// pixel each way; false for null or empty points or a null output.
bool Image_polygon_bounds(const Vector2Array* points, int32_t* min_x, int32_t* min_y, int32_t* max_x,
                          int32_t* max_y);

}  // namespace brim

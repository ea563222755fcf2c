// Circles and ellipses, filled and as outlines. Boxes are worked out in
// 64-bit integers or doubles and clipped before anything is converted, so
// radii near 2^32 and centres near the i32 limits only clip.
#include <cmath>

#include "image/draw/draw_internal.h"

namespace brim {

namespace {
// The negative tests come first, so the unsigned casts after them keep the value.
void Set_if_inside(Image* image, int32_t x, int32_t y, const float rgb[3], float alpha) {
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= image->width || static_cast<uint32_t>(y) >= image->height) return;
  Draw_pixel(image, uint64_t(y) * image->width + uint64_t(x), rgb, alpha);
}

// Measures from the pixel's centre to the integer coordinate, which lies on a pixel corner: with c
// = 10, pixel 9 gives -0.5 and pixel 10 gives 0.5. A circle of radius 1 therefore covers a 2 by 2
// block.
inline float Centre_offset(int64_t p, int32_t c) { return static_cast<float>(p) + 0.5f - static_cast<float>(c); }
}  // namespace

int Image_draw_circle(Image* image, int32_t cx, int32_t cy, uint32_t radius, const float rgb[3], float alpha) {
  if (!image) {
    Image_set_error("Image_draw_circle: null image");
    return 0;
  }
  // Having nothing to draw on counts as success; only a null image is an error.
  if (!Draw_has_pixels(image)) return 1;
  // No pixel centre lies within a zero radius, so this case is drawn as the single pixel at the
  // centre coordinates.
  if (radius == 0) {
    Set_if_inside(image, cx, cy, rgb, alpha);
    return 1;
  }
  // Widened to a signed 64-bit value so that cx - r and cx + r cannot wrap.
  const int64_t r = radius;
  const DrawBox b = Draw_clip_box(image, static_cast<double>(cx - r), static_cast<double>(cy - r),
                                  static_cast<double>(cx + r), static_cast<double>(cy + r));
  if (b.empty()) return 1;
  const float rr = static_cast<float>(radius) * static_cast<float>(radius);
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float dy = Centre_offset(py, cy);
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float dx = Centre_offset(px, cx);
      if (dx * dx + dy * dy <= rr) Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

int Image_draw_circle_outline(Image* image, int32_t cx, int32_t cy, uint32_t radius, float thickness,
                              const float rgb[3], float alpha) {
  if (!image) {
    Image_set_error("Image_draw_circle_outline: null image");
    return 0;
  }
  // Written as a negated comparison so that a NaN thickness draws nothing, as zero and negative
  // ones do.
  if (!(thickness > 0.0f) || !Draw_has_pixels(image)) return 1;
  const float half = thickness * 0.5f;
  const float outer = static_cast<float>(radius) + half;
  const float inner_raw = static_cast<float>(radius) - half;
  // Radius 5 with thickness 2 keeps distances 4 to 6. Radius 1 with thickness 4 gives -1, which
  // must become 0: squared as it stands it would be 1 and cut a hole into what should be a full
  // disc.
  const float inner = inner_raw > 0.0f ? inner_raw : 0.0f;
  const double o = outer;
  // Worked out in doubles, which hold every 32-bit centre exactly, and rounded outwards so that no
  // partly reached column or row is lost.
  const DrawBox b = Draw_clip_box(image, std::floor(cx - o), std::floor(cy - o), std::ceil(cx + o), std::ceil(cy + o));
  if (b.empty()) return 1;
  const float oo = outer * outer, ii = inner * inner;
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float dy = Centre_offset(py, cy);
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float dx = Centre_offset(px, cx);
      const float d = dx * dx + dy * dy;
      if (ii <= d && d <= oo) Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

int Image_draw_ellipse(Image* image, int32_t cx, int32_t cy, uint32_t rx, uint32_t ry, const float rgb[3],
                       float alpha) {
  if (!image) {
    Image_set_error("Image_draw_ellipse: null image");
    return 0;
  }
  if (!Draw_has_pixels(image)) return 1;
  if (rx == 0 && ry == 0) {
    Set_if_inside(image, cx, cy, rgb, alpha);
    return 1;
  }
  const int64_t a = rx, c = ry;
  // With one radius zero, the test further down would divide by zero. The shape becomes a straight
  // run including both ends: rx = 0, ry = 3, cy = 10 fills rows 7 to 13, seven pixels.
  if (rx == 0 || ry == 0) {
    // The one-pixel line through the centre, as its clipped span.
    const DrawBox b = Draw_clip_box(image, static_cast<double>(cx - a), static_cast<double>(cy - c),
                                    static_cast<double>(cx + a), static_cast<double>(cy + c));
    if (b.empty()) return 1;
    for (int64_t py = b.y0; py <= b.y1; ++py) Draw_span(image, py, b.x0, b.x1, rgb, alpha);
    return 1;
  }
  const DrawBox b = Draw_clip_box(image, static_cast<double>(cx - a), static_cast<double>(cy - c),
                                  static_cast<double>(cx + a), static_cast<double>(cy + c));
  if (b.empty()) return 1;
  const float frx = static_cast<float>(rx), fry = static_cast<float>(ry);
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float inv_rx2 = 1.0f / (frx * frx), inv_ry2 = 1.0f / (fry * fry);
    const float dy = Centre_offset(py, cy);
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float dx = Centre_offset(px, cx);
      // With rx = 2 and ry = 1, offsets 1.5 and 0.5 give 0.5625 + 0.25 = 0.8125, so the pixel is
      // covered.
      if (dx * dx * inv_rx2 + dy * dy * inv_ry2 <= 1.0f)
        Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

int Image_draw_ellipse_outline(Image* image, int32_t cx, int32_t cy, uint32_t rx, uint32_t ry, float thickness,
                               const float rgb[3], float alpha) {
  if (!image) {
    Image_set_error("Image_draw_ellipse_outline: null image");
    return 0;
  }
  if (!(thickness > 0.0f) || !Draw_has_pixels(image)) return 1;
  const float half = thickness * 0.5f;
  // Zero radii need no special case here, because half the thickness is added to both: rx = ry = 0
  // with thickness 2 is drawn as a disc of radius 1.
  const float ox = static_cast<float>(rx) + half, oy = static_cast<float>(ry) + half;
  const float ix = static_cast<float>(rx) - half, iy = static_cast<float>(ry) - half;
  // The hole exists only when both inner radii are positive. With rx = 10, ry = 1 and thickness 4
  // the inner ry is -1, so the whole outer ellipse of 12 by 3 is filled, and the division by ix
  // and iy is never reached.
  const bool inner = ix > 0.0f && iy > 0.0f;
  const DrawBox b = Draw_clip_box(image, std::floor(cx - double{ox}), std::floor(cy - double{oy}),
                                  std::ceil(cx + double{ox}), std::ceil(cy + double{oy}));
  if (b.empty()) return 1;
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float dy = Centre_offset(py, cy);
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float dx = Centre_offset(px, cx);
      // Pixels exactly on the outer or the inner edge are kept, since both tests skip only what
      // lies strictly beyond.
      if (dx * dx / (ox * ox) + dy * dy / (oy * oy) > 1.0f) continue;
      if (inner && dx * dx / (ix * ix) + dy * dy / (iy * iy) < 1.0f) continue;
      Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

}  // namespace brim

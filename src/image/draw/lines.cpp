// Lines: Bresenham's walk for one-pixel lines, a capsule for wider ones.
#include <cmath>
#include <cstdlib>

#include "image/draw/draw_internal.h"

namespace brim {

namespace {
// Draws both end points and the steps between them; err tracks the distance from the ideal line.
// From (0,0) to (3,1), dx = 3, dy = -1 and err starts at 2, which visits (0,0), (1,0), (2,1) and
// (3,1).
void Bresenham(Image* image, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const float rgb[3], float alpha) {
  // 64-bit steps: end points at opposite i32 limits do not wrap.
  const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  const int64_t w = image->width, h = image->height;
  for (;;) {
    // Pixels outside are skipped while the walk goes on, so the visible part has the same steps as
    // the unclipped line.
    if (x0 >= 0 && y0 >= 0 && x0 < w && y0 < h) Draw_pixel(image, uint64_t(y0) * image->width + uint64_t(x0), rgb, alpha);
    if (x0 == x1 && y0 == y1) break;
    // Both tests below use this one value, taken before err changes; that is what lets a single
    // turn step in x and y together.
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}
}  // namespace

int Image_draw_line(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float width, const float rgb[3],
                    float alpha) {
  if (!image) {
    Image_set_error("Image_draw_line: null image");
    return 0;
  }
  if (!Draw_has_pixels(image)) return 1;
  // Written as a negation so that a NaN width also takes the one-pixel path.
  if (!(width > 1.0f)) {
    Bresenham(image, x0, y0, x1, y1, rgb, alpha);
    return 1;
  }
  const float half = width * 0.5f;
  const double hd = half;
  const DrawBox b = Draw_clip_box(image, std::floor(std::fmin(x0, x1) - hd), std::floor(std::fmin(y0, y1) - hd),
                                  std::ceil(std::fmax(x0, x1) + hd), std::ceil(std::fmax(y0, y1) + hd));
  if (b.empty()) return 1;
  const float ax = static_cast<float>(x0), ay = static_cast<float>(y0);
  const float bx = static_cast<float>(x1) - ax, by = static_cast<float>(y1) - ay;
  const float len2 = bx * bx + by * by;
  const float hh = half * half;
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float pyc = static_cast<float>(py) + 0.5f;
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float pxc = static_cast<float>(px) + 0.5f;
      // t is the place of the nearest point on the segment, 0 at the start and 1 at the end. A
      // segment of almost no length uses t = 0, which gives a disc round the start and avoids
      // dividing by zero.
      float t = len2 <= 1e-20f ? 0.0f : ((pxc - ax) * bx + (pyc - ay) * by) / len2;
      // Clamping t gives the line its round ends.
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      const float qx = pxc - (ax + t * bx), qy = pyc - (ay + t * by);
      // Squared distances spare a root. For (0,0) to (10,0) at width 2, pixel (3,0) has its centre
      // at (3.5, 0.5), so t = 0.35 and 0.25 <= 1 paints it; row 1 gives 2.25 and stays clear.
      if (qx * qx + qy * qy <= hh) Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

}  // namespace brim

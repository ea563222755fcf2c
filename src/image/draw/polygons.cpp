// Triangles by edge functions, polygons by even-odd scanlines.
#include <algorithm>
#include <cmath>
#include <utility>

#include "image/draw/draw_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// floor/ceil as i32, saturated, so that coordinates beyond the i32 range
// still give a box that clips.
inline int32_t Saturate_i32(double v) {
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}
}  // namespace

// Tests the centre of each pixel in the clipped bounding box against the three edges. Either
// winding works, and centres exactly on an edge are painted, so two triangles sharing that edge
// both paint them.
int Image_draw_triangle(Image* image, float x0, float y0, float x1, float y1, float x2, float y2, const float rgb[3],
                        float alpha) {
  if (!image) {
    Image_set_error("Image_draw_triangle: null image");
    return 0;
  }
  if (!Draw_has_pixels(image)) return 1;
  // This is twice the signed area; a triangle with next to none paints nothing. Without the test,
  // points on one line would give edge values of zero and paint pixels along that line.
  if (std::fabs((y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0)) < 1e-20f) return 1;
  const double lx = std::floor(std::fmin(x0, std::fmin(x1, x2))), ly = std::floor(std::fmin(y0, std::fmin(y1, y2)));
  const double hx = std::ceil(std::fmax(x0, std::fmax(x1, x2))), hy = std::ceil(std::fmax(y0, std::fmax(y1, y2)));
  const DrawBox b = Draw_clip_box(image, lx, ly, hx, hy);
  if (b.empty()) return 1;
  for (int64_t py = b.y0; py <= b.y1; ++py) {
    const float cy = static_cast<float>(py) + 0.5f;
    for (int64_t px = b.x0; px <= b.x1; ++px) {
      const float cx = static_cast<float>(px) + 0.5f;
      // Each value tells on which side of an edge the centre lies, and inside means that the three
      // signs agree. For (0,0), (4,0), (0,4) and pixel (1,1), the centre (1.5, 1.5) gives 6, 4 and
      // 6, so it is painted.
      const float e01 = (cy - y0) * (x1 - x0) - (cx - x0) * (y1 - y0);
      const float e12 = (cy - y1) * (x2 - x1) - (cx - x1) * (y2 - y1);
      const float e20 = (cy - y2) * (x0 - x2) - (cx - x2) * (y0 - y2);
      if ((e01 >= 0 && e12 >= 0 && e20 >= 0) || (e01 <= 0 && e12 <= 0 && e20 <= 0))
        Draw_pixel(image, uint64_t(py) * image->width + uint64_t(px), rgb, alpha);
    }
  }
  return 1;
}

// Gives the box as floor of the minimum and ceil of the maximum, with the maximum exclusive when
// read as pixels: x from 1.2 to 4.5 gives 1 and 5, columns 1 to 4. On false the outputs are not
// written. Colour arrays for polygons are sized by this box, so a change here changes the length
// callers must supply.
bool Image_polygon_bounds(const Vector2Array* points, int32_t* min_x, int32_t* min_y, int32_t* max_x,
                          int32_t* max_y) {
  if (!points || !min_x || !min_y || !max_x || !max_y) return false;
  // If the x and y arrays differ in length, the surplus of the longer one is ignored.
  const uint64_t n = std::min(points->x.data ? points->x.count : 0, points->y.data ? points->y.count : 0);
  if (n == 0) return false;
  float lx = points->x.data[0], ly = points->y.data[0], hx = lx, hy = ly;
  for (uint64_t i = 1; i < n; ++i) {
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate drops out as
    // long as another point has a number.
    lx = std::fmin(lx, points->x.data[i]);
    hx = std::fmax(hx, points->x.data[i]);
    ly = std::fmin(ly, points->y.data[i]);
    hy = std::fmax(hy, points->y.data[i]);
  }
  int32_t x0 = Saturate_i32(std::floor(double{lx})), y0 = Saturate_i32(std::floor(double{ly}));
  int32_t x1 = Saturate_i32(std::ceil(double{hx})), y1 = Saturate_i32(std::ceil(double{hy}));
  // A box of at least one pixel each way, kept inside the i32 range.
  if (x0 >= x1) {
    // Moves the start back by one first, as x0 + 1 would overflow at the limit.
    if (x0 == INT32_MAX) x0 = INT32_MAX - 1;
    x1 = x0 + 1;
  }
  if (y0 >= y1) {
    if (y0 == INT32_MAX) y0 = INT32_MAX - 1;
    y1 = y0 + 1;
  }
  *min_x = x0;
  *min_y = y0;
  *max_x = x1;
  *max_y = y1;
  return true;
}

namespace {
// What Scanline_fill paints with: one colour, or arrays indexed by position in the polygon's
// bounds. Both callers fill it by position in a brace list, so the field order must match theirs.
struct PolygonPaint {
  const VectorArray* colors;  // null: the single colour below
  const FloatArray* alphas;   // null: alpha kept (with colors) or `alpha`
  float rgb[3];
  float alpha;
  // Read just when `colors` is null; with colour arrays the `alphas` pointer decides whether alpha
  // is written.
  bool write_alpha;
  // Box the array sources index, and the clip it adds.
  int64_t bx0, by0, bx1, by1;
  // Row stride of the arrays, taken from the unclipped bounds and not from the visible part.
  uint64_t box_width;
  // Must be set with colour arrays, as it keeps the computed array index within the box.
  bool clip_to_box;
};

// For each row it collects where the edges cross the line through the pixel centres, sorts the
// crossings and fills between pairs of them. Callers must have checked for at least 3 points,
// which is why the result of the bounds call is dropped. It returns 0 just when the crossing
// buffer cannot be allocated.
int Scanline_fill(Image* image, const Vector2Array* points, const PolygonPaint& paint, const char* alloc_message) {
  int32_t min_x, min_y, max_x, max_y;
  (void)Image_polygon_bounds(points, &min_x, &min_y, &max_x, &max_y);
  // A polygon wholly outside the image leaves before any allocation.
  if (max_x <= 0 || max_y <= 0 || static_cast<int64_t>(min_x) >= image->width ||
      static_cast<int64_t>(min_y) >= image->height)
    return 1;
  const uint64_t n = std::min(points->x.count, points->y.count);
  // An edge adds at most one crossing per row, so n entries are enough for any row, and the buffer
  // is reused from row to row.
  float* cross = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
  if (!cross) {
    Image_set_error(alloc_message);
    return 0;
  }
  const float* xs = points->x.data;
  const float* ys = points->y.data;
  const int64_t row_end = std::min<int64_t>(image->height, max_y);
  for (int64_t py = std::max<int64_t>(0, min_y); py < row_end; ++py) {
    if (paint.clip_to_box && (py < paint.by0 || py > paint.by1)) continue;
    const float yc = static_cast<float>(py) + 0.5f;
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i) {
      // Pairs each point with the one before it; point 0 pairs with the last, which closes the
      // outline.
      const uint64_t j = i == 0 ? n - 1 : i - 1;
      float xa = xs[j], ya = ys[j], xb = xs[i], yb = ys[i];
      if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
      }
      // The upper end counts and the lower one does not, so a vertex at y = 2.5 between edges 0 to
      // 2.5 and 2.5 to 5 gives row 2 one crossing, not two. A horizontal edge fails the test, so
      // yb - ya is not zero in the division.
      if (yc >= ya && yc < yb) cross[k++] = xa + (xb - xa) * (yc - ya) / (yb - ya);
    }
    // Insertion sort in place, cheap for the few crossings a row usually has.
    for (uint64_t i = 1; i < k; ++i) {
      const float v = cross[i];
      uint64_t j = i;
      while (j > 0 && cross[j - 1] > v) {
        cross[j] = cross[j - 1];
        --j;
      }
      cross[j] = v;
    }
    // Even-odd rule: the inside lies between crossings 0 and 1, 2 and 3, and so on, leaving the
    // gap between 1 and 2 unpainted.
    for (uint64_t p = 0; p + 1 < k; p += 2) {
      // Picks the pixels whose centres lie between the crossings, both ends included. Crossings
      // 1.2 and 4.5 give ceil(0.7) = 1 and floor(4.0) = 4, centres 1.5 to 4.5.
      double x0 = std::ceil(double{cross[p]} - 0.5), x1 = std::floor(double{cross[p + 1]} - 0.5);
      if (paint.clip_to_box) {
        x0 = std::fmax(x0, static_cast<double>(paint.bx0));
        x1 = std::fmin(x1, static_cast<double>(paint.bx1));
      }
      const DrawBox b = Draw_clip_box(image, x0, static_cast<double>(py), x1, static_cast<double>(py));
      if (b.empty()) continue;
      if (!paint.colors) {
        if (paint.write_alpha)
          Draw_span(image, py, b.x0, b.x1, paint.rgb, paint.alpha);
        else
          Image_fill_span_rgb(image, uint64_t(py) * image->width + uint64_t(b.x0), uint64_t(b.x1 - b.x0 + 1), paint.rgb);
        continue;
      }
      const uint64_t nc = paint.colors->x.count;
      const uint64_t na = paint.alphas ? paint.alphas->count : 0;
      for (int64_t px = b.x0; px <= b.x1; ++px) {
        const uint64_t i = uint64_t(py) * image->width + uint64_t(px);
        // Position in the arrays, counted from the corner of the bounds even if that corner is off
        // the image. With bounds starting at (-2, 3) and box width 10, pixel (0, 4) reads entry 1
        // * 10 + 2 = 12.
        const uint64_t at = uint64_t(py - paint.by0) * paint.box_width + uint64_t(px - paint.bx0);
        const uint64_t c = nc == 1 ? 0 : at;
        image->rgb.x.data[i] = paint.colors->x.data[c];
        image->rgb.y.data[i] = paint.colors->y.data[c];
        image->rgb.z.data[i] = paint.colors->z.data[c];
        if (paint.alphas) image->alpha.data[i] = paint.alphas->data[na == 1 ? 0 : at];
      }
    }
  }
  // Once the buffer exists no path returns before this line; a new early return must free it too.
  Heap_free(cross);
  return 1;
}

// A missing coordinate array counts as no points, so after the callers' minimum of 3 both data
// pointers are known to be set.
uint64_t Point_count(const Vector2Array* points) {
  return std::min(points->x.data ? points->x.count : 0, points->y.data ? points->y.count : 0);
}
}  // namespace

int Image_draw_polygon(Image* image, const Vector2Array* points, const float rgb[3], float alpha) {
  if (!image || !points) {
    Image_set_error("Image_draw_polygon: null pointer");
    return 0;
  }
  // Checked before the test for pixels, so too few points are reported even for an image that has
  // none.
  if (Point_count(points) < 3) {
    Image_set_error("Image_draw_polygon: polygon needs at least 3 points");
    return 0;
  }
  if (!Draw_has_pixels(image)) return 1;
  PolygonPaint paint{nullptr, nullptr, {rgb[0], rgb[1], rgb[2]}, alpha, true, 0, 0, 0, 0, 0, false};
  return Scanline_fill(image, points, paint, "Image_draw_polygon: allocation failed");
}

// The arrays hold one value for the whole polygon or one per pixel of its bounds, row by row,
// including pixels outside the outline or the image.
int Image_draw_polygon_colors(Image* image, const Vector2Array* points, const VectorArray* colors,
                              const FloatArray* alphas) {
  if (!image || !points || !colors) {
    Image_set_error("Image_draw_polygon_colors: null pointer");
    return 0;
  }
  if (Point_count(points) < 3) {
    Image_set_error("Image_draw_polygon_colors: polygon needs at least 3 points");
    return 0;
  }
  int32_t min_x, min_y, max_x, max_y;
  (void)Image_polygon_bounds(points, &min_x, &min_y, &max_x, &max_y);
  // Subtracted in 64 bits, as the sides may lie at opposite i32 limits. Each side is then at most
  // 2^32 - 1, so the product below still fits in 64 bits.
  const uint64_t box_w = static_cast<uint64_t>(int64_t{max_x} - min_x);
  const uint64_t area = box_w * static_cast<uint64_t>(int64_t{max_y} - min_y);
  uint64_t nc, na;
  if (!Draw_check_array_counts(colors, alphas, area, "Image_draw_polygon_colors", "polygon bounds area", &nc, &na))
    return 0;
  // A uniform paint goes to the plain fill. Without alphas this route writes alpha 1, whereas the
  // array route below leaves the alpha plane as it was.
  if (nc == 1 && (!alphas || na == 1)) {
    const float rgb[3] = {colors->x.data[0], colors->y.data[0], colors->z.data[0]};
    return Image_draw_polygon(image, points, rgb, alphas ? alphas->data[0] : 1.0f);
  }
  if (!Draw_has_pixels(image)) return 1;
  // The exclusive maximum of the bounds becomes an inclusive one here, the form the box fields
  // use.
  PolygonPaint paint{colors, alphas, {0, 0, 0}, 1.0f, false, min_x, min_y, int64_t{max_x} - 1, int64_t{max_y} - 1,
                     box_w, true};
  return Scanline_fill(image, points, paint, "Image_draw_polygon_colors: allocation failed");
}

}  // namespace brim

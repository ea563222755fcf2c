// Resampling an image to another size with a nearest, bilinear or bicubic filter.
#include <cmath>
#include <cstring>

#include "image/resample/resample.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Fills each destination pixel by mapping its centre into the source and sampling the four planes
// there. Image_resample checks its input, sizes dst and hands index ranges to
// Image_resample_range, which calls Image_sample_plane once per plane. All reads end in
// Image_plane_fetch_clamped, so filters may ask for neighbours beyond the border and get the edge
// pixel.
constexpr uint64_t kResampleParallelFrom = 4096;
constexpr uint64_t kResampleGrain = 8192;

// floor() as an integer, saturated to the i32 range so that far positions
// still clamp to the plane's edge.
inline int32_t Floor_i32(float v) {
  const float f = std::floor(v);
  // The negated test also catches NaN, which thus ends up at the first column or row.
  if (!(f > -2147483648.0f)) return INT32_MIN;
  // As a float this limit is 2147483648, so a value that passes both tests fits in int32_t.
  if (f >= 2147483647.0f) return INT32_MAX;
  return static_cast<int32_t>(f);
}
}  // namespace

// Neither size may be zero, since the upper clamp would then give index -1. Comparing in 64 bits
// keeps sizes above INT32_MAX correct.
float Image_plane_fetch_clamped(const float* plane, uint32_t width, uint32_t height, int32_t x, int32_t y) {
  const int64_t cx = x < 0 ? 0 : (x >= static_cast<int64_t>(width) ? int64_t{width} - 1 : x);
  const int64_t cy = y < 0 ? 0 : (y >= static_cast<int64_t>(height) ? int64_t{height} - 1 : y);
  return plane[static_cast<uint64_t>(cy) * width + static_cast<uint64_t>(cx)];
}

// Gives p1 at t = 0 and p2 at t = 1. Between them it can leave the range of its inputs: 0, 1, 1, 0
// at t = 0.5 gives 1.125.
float Image_cubic(float p0, float p1, float p2, float p3, float t) {
  const float a3 = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
  const float a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
  const float a1 = 0.5f * p2 - 0.5f * p0;
  return ((a3 * t + a2) * t + a1) * t + p1;
}

float Image_sample_plane(const float* plane, uint32_t width, uint32_t height, float x, float y, uint32_t filter) {
  if (!plane || width == 0 || height == 0) return 0.0f;
  const int32_t ix = Floor_i32(x), iy = Floor_i32(y);
  if (filter == 0) return Image_plane_fetch_clamped(plane, width, height, ix, iy);
  // The fractions come from the unclamped position. At x = -0.25 the cell is -1 and fx is 0.75,
  // but both neighbours clamp to column 0, so the edge value comes out unchanged.
  const float fx = x - std::floor(x), fy = y - std::floor(y);
  // Neighbours at ix + 1 and so on: saturate so the sums cannot wrap.
  auto at = [&](int64_t cx, int64_t cy) {
    const int32_t sx = static_cast<int32_t>(cx > INT32_MAX ? INT32_MAX : (cx < INT32_MIN ? INT32_MIN : cx));
    const int32_t sy = static_cast<int32_t>(cy > INT32_MAX ? INT32_MAX : (cy < INT32_MIN ? INT32_MIN : cy));
    return Image_plane_fetch_clamped(plane, width, height, sx, sy);
  };
  if (filter == 1) {
    const float p00 = at(ix, iy), p10 = at(int64_t{ix} + 1, iy);
    const float p01 = at(ix, int64_t{iy} + 1), p11 = at(int64_t{ix} + 1, int64_t{iy} + 1);
    const float top = p00 + (p10 - p00) * fx;
    const float bottom = p01 + (p11 - p01) * fx;
    return top + (bottom - top) * fy;
  }
  // Four rows, iy - 1 to iy + 2, are each interpolated across x, and the four results are then
  // interpolated down y.
  float rows[4];
  for (int j = 0; j < 4; ++j) {
    const int64_t ry = int64_t{iy} - 1 + j;
    rows[j] = Image_cubic(at(int64_t{ix} - 1, ry), at(ix, ry), at(int64_t{ix} + 1, ry), at(int64_t{ix} + 2, ry), fx);
  }
  return Image_cubic(rows[0], rows[1], rows[2], rows[3], fy);
}

// Writes only dst elements lo to hi - 1 and allocates nothing, so separate ranges can run at the
// same time. dst must already have its final size.
void Image_resample_range(const Image* src, Image* dst, uint64_t lo, uint64_t hi, uint32_t filter) {
  const float sx = static_cast<float>(src->width) / static_cast<float>(dst->width);
  const float sy = static_cast<float>(src->height) / static_cast<float>(dst->height);
  const float* sp[4] = {src->rgb.x.data, src->rgb.y.data, src->rgb.z.data, src->alpha.data};
  float* dp[4] = {dst->rgb.x.data, dst->rgb.y.data, dst->rgb.z.data, dst->alpha.data};
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t row = i / dst->width, col = i - row * dst->width;
    // The half-pixel shifts line up centres, not corners. Going from 4 columns to 2, sx is 2 and
    // columns 0 and 1 read at 0.5 and 2.5.
    const float x = (static_cast<float>(col) + 0.5f) * sx - 0.5f;
    const float y = (static_cast<float>(row) + 0.5f) * sy - 0.5f;
    for (int p = 0; p < 4; ++p) dp[p][i] = Image_sample_plane(sp[p], src->width, src->height, x, y, filter);
  }
}

int Image_resample(const Image* src, Image* dst, uint32_t width, uint32_t height, uint32_t filter) {
  if (!src || !dst) {
    Image_set_error("Image_resample: null pointer");
    return 0;
  }
  const uint64_t src_n = uint64_t{src->width} * src->height;
  // Planes longer than width * height are accepted; shorter ones would be read past their end.
  if (src_n == 0 || Image_is_empty(src) || src->rgb.x.count < src_n || src->rgb.y.count < src_n ||
      src->rgb.z.count < src_n || !src->alpha.data || src->alpha.count < src_n) {
    Image_set_error("Image_resample: empty source");
    return 0;
  }
  if (width == 0 || height == 0) {
    Image_set_error("Image_resample: invalid destination size");
    return 0;
  }
  // Image_sample_plane would treat such a code as bicubic, so it has to be refused here.
  if (filter >= 3) {
    Image_set_error("Image_resample: unsupported filter");
    return 0;
  }
  const float black[3] = {0.0f, 0.0f, 0.0f};
  // src and dst must be different images, as dst is resized before src is read. A failure here
  // keeps the error text set by Image_resize.
  if (!Image_resize(dst, width, height, black, 1.0f)) return 0;
  // Image_resize has just set these to 4 and 32; the result describes the source's format instead.
  dst->channels = src->channels;
  dst->bits = src->bits;
  const uint64_t n = uint64_t{width} * height;
  // At equal size the nearest filter maps each pixel onto itself, so copying the planes gives the
  // result directly.
  if (width == src->width && height == src->height && filter == 0) {
    std::memcpy(dst->rgb.x.data, src->rgb.x.data, n * sizeof(float));
    std::memcpy(dst->rgb.y.data, src->rgb.y.data, n * sizeof(float));
    std::memcpy(dst->rgb.z.data, src->rgb.z.data, n * sizeof(float));
    std::memcpy(dst->alpha.data, src->alpha.data, n * sizeof(float));
    return 1;
  }
  Parallel_for_from(kResampleParallelFrom, 0, n, kResampleGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Image_resample_range(src, dst, lo, hi, filter); });
  return 1;
}

}  // namespace brim

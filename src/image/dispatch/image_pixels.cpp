// Plain pixel buffers to and from files, through an Image.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/exr/exr.h"
#include "image/png/png.h"
#include "image/psd/psd.h"
#include "image/syscodec/syscodec.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Loops over more pixels than this go to the pool.
constexpr uint64_t kPixelsParallelFrom = 4096;
// The pool's grain for loops over pixels, and for the row pairs of Flip_rows as well, where one
// unit is a pair of rows rather than a pixel.
constexpr uint64_t kPixelsGrain = 8192;
// Compared with the image height, not with the number of row pairs, so a height of 8192 already
// goes to the pool with 4096 pairs.
constexpr uint64_t kRowsParallelFrom = 8192;
// The widest or tallest buffer that Image_write_pixels hands straight to the PNG writer; a larger
// one takes the route through an Image.
constexpr uint32_t kRgba8MaxSide = 65535;

// Where each channel of a layout comes from: 0..2 red, green, blue, 3 alpha.
struct LayoutMap {
  uint32_t channels;
  // Only the first `channels` entries mean anything; the zeros after them are padding and do not
  // stand for red.
  uint8_t source[4];
  bool planar;
};
// An unknown layout gives zero channels. The callers that take a path test for that and report an
// error, while the range functions simply loop over no channels.
LayoutMap Layout_map(uint32_t layout) {
  switch (layout) {
    case kPixelGrey: return {1, {0, 0, 0, 0}, false};
    case kPixelGreyAlpha: return {2, {0, 3, 0, 0}, false};
    case kPixelRgb: return {3, {0, 1, 2, 0}, false};
    case kPixelBgr: return {3, {2, 1, 0, 0}, false};
    case kPixelRgba: return {4, {0, 1, 2, 3}, false};
    case kPixelBgra: return {4, {2, 1, 0, 3}, false};
    case kPixelRgbPlanar: return {3, {0, 1, 2, 0}, true};
    case kPixelBgrPlanar: return {3, {2, 1, 0, 0}, true};
    case kPixelRgbaPlanar: return {4, {0, 1, 2, 3}, true};
    case kPixelBgraPlanar: return {4, {2, 1, 0, 3}, true};
    default: return {0, {0, 0, 0, 0}, false};
  }
}

// Rounds to the nearest step, so 0.5 becomes 0.5 * 255 + 0.5 = 128. The negated comparison also
// sends NaN to 0, and together the two tests keep the cast within 0..255.
inline uint8_t To_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<uint32_t>(v * 255.0f + 0.5f));
}

template <class T>
void Flip_rows(T* pixels, uint32_t width, uint32_t height, uint32_t channels, bool planar) {
  // An interleaved buffer is treated as a single plane whose rows are width * channels elements
  // long; a planar one has `channels` planes with rows of width elements.
  const uint64_t planes = planar ? channels : 1;
  const uint64_t row = planar ? uint64_t{width} : uint64_t{width} * channels;
  const uint64_t plane_size = row * height;
  // The middle row of an odd height stays where it is: with 5 rows there are 2 pairs, 0 with 4 and
  // 1 with 3. Each pair touches two rows no other pair uses, so ranges of pairs can run at the
  // same time.
  const uint64_t pairs = height / 2;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = 0; p < planes; ++p) {
      T* base = pixels + p * plane_size;
      for (uint64_t i = lo; i < hi; ++i) std::swap_ranges(base + i * row, base + (i + 1) * row, base + (height - 1 - i) * row);
    }
  };
  if (height >= kRowsParallelFrom)
    Parallel_for(0, pairs, kPixelsGrain, body);
  else
    body(0, 0, pairs);
}
}  // namespace

uint32_t PixelLayout_channels(uint32_t layout) { return Layout_map(layout).channels; }

void Pixels_flip_rows_u8(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels, bool planar) {
  Flip_rows(pixels, width, height, channels, planar);
}
void Pixels_flip_rows_f32(float* pixels, uint32_t width, uint32_t height, uint32_t channels, bool planar) {
  Flip_rows(pixels, width, height, channels, planar);
}

void Image_to_pixels_range(const Image* image, uint32_t layout, uint32_t type, void* pixels, uint64_t lo,
                           uint64_t hi) {
  const LayoutMap m = Layout_map(layout);
  // Indexed by LayoutMap::source, so the order must stay red, green, blue, alpha. A grey layout
  // reads the red plane alone, without weighing in green or blue.
  const float* src[4] = {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data, image->alpha.data};
  const uint64_t n = uint64_t{image->width} * image->height;
  for (uint32_t c = 0; c < m.channels; ++c) {
    const float* s = src[m.source[c]];
    const uint64_t stride = m.planar ? 1 : m.channels;
    // With n = 12, channel 2 of pixel 5 lands at 2 * 12 + 5 = 29 in a planar buffer and at 2 + 5 *
    // 3 = 17 in interleaved RGB. Since lo and hi count pixels in both cases, separate ranges write
    // separate elements.
    const uint64_t base = m.planar ? c * n : c;
    // Bytes are clamped and rounded by To_u8; floats are copied as they are, so values outside
    // 0..1 survive. Any type other than kPixelU8 is taken as float, which is why callers check the
    // type first.
    if (type == kPixelU8) {
      uint8_t* d = static_cast<uint8_t*>(pixels) + base;
      for (uint64_t i = lo; i < hi; ++i) d[i * stride] = To_u8(s[i]);
    } else {
      float* d = static_cast<float*>(pixels) + base;
      for (uint64_t i = lo; i < hi; ++i) d[i * stride] = s[i];
    }
  }
}

void Image_from_pixels_range(Image* image, const void* pixels, uint32_t layout, uint32_t type, int32_t flip,
                             uint64_t lo, uint64_t hi) {
  const LayoutMap m = Layout_map(layout);
  float* dst[4] = {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data, image->alpha.data};
  const uint64_t w = image->width, h = image->height, n = w * h;
  const uint64_t stride = m.planar ? 1 : m.channels;
  // One or two channels mean grey, with or without alpha; the first channel is then spread over
  // all three colour planes.
  const bool grey = m.channels <= 2;
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t y = i / w, x = i - y * w;
    // The flip moves only the source row. In a 4 by 3 image, pixel 1 is row 0, column 1, and with
    // flip it is read from (3 - 1 - 0) * 4 + 1 = 9. Destination indices stay in order, so parallel
    // ranges never write the same pixel.
    const uint64_t s = (flip ? h - 1 - y : y) * w + x;
    for (uint32_t c = 0; c < m.channels; ++c) {
      const uint64_t at = m.planar ? c * n + s : s * stride + c;
      const float v = type == kPixelU8 ? static_cast<float>(static_cast<const uint8_t*>(pixels)[at]) * kImageU8Scale
                                       : static_cast<const float*>(pixels)[at];
      if (grey && c == 0) {
        dst[0][i] = dst[1][i] = dst[2][i] = v;
      } else {
        // Alpha is written only when the layout carries it; for the others the plane keeps what it
        // held before the call.
        dst[m.source[c]][i] = v;
      }
    }
  }
}

int Image_read_pixels(const char* path, uint32_t layout, uint32_t type, int32_t flip, void** pixels, int32_t* width,
                      int32_t* height, int32_t* channels) {
  // Each output is reset on its own before the null check, so even a call refused for one null
  // pointer leaves the others cleared.
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (channels) *channels = 0;
  if (!path || !pixels || !width || !height || !channels) {
    Image_set_error("Image_read_pixels: null pointer");
    return 0;
  }
  const LayoutMap m = Layout_map(layout);
  if (m.channels == 0) {
    Image_set_error("Image_read_pixels: unsupported pixel layout");
    return 0;
  }
  if (type != kPixelU8 && type != kPixelF32) {
    Image_set_error("Image_read_pixels: unsupported pixel type");
    return 0;
  }
  // The shortcut for RGBA bytes lets the decoder do the flip and hands its buffer on without a
  // copy. The sizes must fit the signed outputs. A refusal here is not an error: the general route
  // below tries the file again.
  if (layout == kPixelRgba && type == kPixelU8) {
    uint8_t* rgba = nullptr;
    uint32_t w = 0, h = 0;
    if (Image_decode_file_rgba8(path, flip, &rgba, &w, &h) && rgba && w > 0 && h > 0 && w <= INT32_MAX &&
        h <= INT32_MAX) {
      *pixels = rgba;
      *width = static_cast<int32_t>(w);
      *height = static_cast<int32_t>(h);
      *channels = 4;
      return 1;
    }
    // The decoder may have returned a buffer that was turned down for its size, so it is released
    // before the second attempt.
    Image_free_pixels(rgba);
  }
  Image tmp;
  if (!Image_read(path, &tmp)) return 0;
  const uint64_t n = uint64_t{tmp.width} * tmp.height;
  if (Image_is_empty(&tmp) || n == 0) {
    Image_free(&tmp);
    Image_set_error("Image_read_pixels: decoded empty image");
    return 0;
  }
  const uint64_t element = type == kPixelU8 ? 1 : 4;
  void* out = Image_malloc(n * m.channels * element);
  if (!out) {
    Image_free(&tmp);
    Image_set_error("Image_read_pixels: allocation failed");
    return 0;
  }
  Parallel_for_from(kPixelsParallelFrom, 0, n, kPixelsGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Image_to_pixels_range(&tmp, layout, type, out, lo, hi); });
  // Image_to_pixels_range has no flip of its own, so the rows are reversed in place once the whole
  // buffer has been filled.
  if (flip) {
    if (type == kPixelU8)
      Pixels_flip_rows_u8(static_cast<uint8_t*>(out), tmp.width, tmp.height, m.channels, m.planar);
    else
      Pixels_flip_rows_f32(static_cast<float*>(out), tmp.width, tmp.height, m.channels, m.planar);
  }
  *pixels = out;
  *width = static_cast<int32_t>(tmp.width);
  *height = static_cast<int32_t>(tmp.height);
  *channels = static_cast<int32_t>(m.channels);
  Image_free(&tmp);
  return 1;
}

namespace {
// Relies on the layout values 1, 2 and 3 being grey, grey+alpha and RGB; 0 and 4 both become RGBA.
uint32_t Layout_for_desired(uint32_t desired) { return desired >= 1 && desired <= 3 ? desired : kPixelRgba; }
}  // namespace

int Image_load_f32(const char* path, uint32_t desired_channels, int32_t flip, float** pixels, int32_t* width,
                   int32_t* height, int32_t* channels) {
  // This refusal comes before Image_read_pixels runs, so none of the outputs is touched.
  if (desired_channels > 4) {
    Image_set_error("Image_load_f32: desired_channels must be in [0,4]");
    return 0;
  }
  void* out = nullptr;
  // A null `pixels` is passed on as null so that Image_read_pixels reports it. The local void
  // pointer is there because a float** cannot be passed as a void**.
  const int ok = Image_read_pixels(path, Layout_for_desired(desired_channels), kPixelF32, flip, pixels ? &out : nullptr,
                                   width, height, channels);
  // Written on success only; after a failure the caller's pointer keeps its old value, although
  // the sizes have been zeroed.
  if (ok) *pixels = static_cast<float*>(out);
  return ok;
}

int Image_load_u8(const char* path, uint32_t desired_channels, int32_t flip, uint8_t** pixels, int32_t* width,
                  int32_t* height, int32_t* channels) {
  if (desired_channels > 4) {
    Image_set_error("Image_load_u8: desired_channels must be in [0,4]");
    return 0;
  }
  void* out = nullptr;
  const int ok = Image_read_pixels(path, Layout_for_desired(desired_channels), kPixelU8, flip, pixels ? &out : nullptr,
                                   width, height, channels);
  // As in Image_load_f32, the caller's pointer changes only on success.
  if (ok) *pixels = static_cast<uint8_t*>(out);
  return ok;
}

int Image_write_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t layout,
                       uint32_t type, int32_t flip, uint32_t bits, int32_t quality) {
  if (!path || !pixels) {
    Image_set_error("Image_write_pixels: null pointer");
    return 0;
  }
  if (width == 0 || height == 0) {
    Image_set_error("Image_write_pixels: invalid size");
    return 0;
  }
  const LayoutMap m = Layout_map(layout);
  if (m.channels == 0) {
    Image_set_error("Image_write_pixels: unsupported pixel layout");
    return 0;
  }
  if (type != kPixelU8 && type != kPixelF32) {
    Image_set_error("Image_write_pixels: unsupported pixel type");
    return 0;
  }
  char ext[16];
  const size_t ext_len = BrimPath_extension_lower(path, ext, sizeof ext);
  // A length that reaches the buffer size means the extension was cut, so it must not be compared
  // with the names below. The text includes the dot and is already lower-case.
  const bool fits = ext_len < sizeof ext;
  // The bytes already have the form the PNG writer takes, so no Image is built. A flip, another
  // depth, layout or type, or a side above the limit goes through the Image below.
  if (fits && std::strcmp(ext, ".png") == 0 && layout == kPixelRgba && type == kPixelU8 && !flip && bits == 8 &&
      width <= kRgba8MaxSide && height <= kRgba8MaxSide) {
    if (!Png_write_rgba8_file(path, width, height, static_cast<const uint8_t*>(pixels), 0)) {
      Image_set_error("Image_write_png_rgba8: encode or write failed");
      return 0;
    }
    return 1;
  }
  // The PSD and EXR writers take the caller's buffer directly, with its layout, type and flip, so
  // no float copy is made for them.
  if (fits && std::strcmp(ext, ".psd") == 0)
    return Image_write_psd_pixels(path, pixels, width, height, layout, type, flip, bits);
  // A request for 8 bits is raised to 16 for EXR, the same rule Image_write applies.
  if (fits && std::strcmp(ext, ".exr") == 0)
    return Image_write_exr_pixels(path, pixels, width, height, layout, type, flip, bits == 8 ? 16 : bits);
  Image tmp;
  Image_init(&tmp);
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(&tmp, width, height, black, 1.0f)) {
    Image_set_error("Image_write_pixels: allocation failed");
    return 0;
  }
  // These record what the source buffer held; the depth of the written file comes from the `bits`
  // argument passed to Image_write.
  tmp.channels = m.channels;
  tmp.bits = type == kPixelF32 ? 32 : 8;
  const uint64_t n = uint64_t{width} * height;
  Parallel_for_from(kPixelsParallelFrom, 0, n, kPixelsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Image_from_pixels_range(&tmp, pixels, layout, type, flip, lo, hi);
  });
  // The extension is judged here, so a path without a listed one fails only after the pixels have
  // been converted.
  const int ok = Image_write(&tmp, path, bits, quality);
  Image_free(&tmp);
  return ok;
}

}  // namespace brim

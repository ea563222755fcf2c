// The image library's records: the planar float Image, the sampling
// settings, the encoders' growable byte buffer, and the per-thread error
// text every image operation reports through.
//
// An Image owns its four planes (engine heap); a plain copy of the record
// hands that ownership over. Failures return 0 and leave a message that
// starts with the operation's name in the calling thread's error text; a
// later success leaves the text alone.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "runtime/arrays/arrays.h"

namespace brim {

// Red, green and blue live in rgb.x, rgb.y and rgb.z, each width*height
// floats, pixel (x, y) at y*width + x with row 0 at the top. channels and
// bits describe the source (4 and 32 for an image made in memory) and never
// change the layout. An image whose colour planes hold nothing is empty.
struct Image {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  uint32_t bits;
  VectorArray rgb;
  FloatArray alpha;
};

// filter 0 nearest, 1 bilinear, 2 bicubic; wrap 0 clamp, 1 repeat, 2
// mirror; a non-zero flip mirrors v.
struct ImageSampler {
  uint32_t filter;
  uint32_t wrap_u;
  uint32_t wrap_v;
  int32_t flip;
};

// Bytes appended by the encoders; data from the engine heap.
struct ImageByteBuffer {
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
};

// Capacity of the per-thread error text, NUL included.
constexpr size_t kImageErrorBytes = 256;
// The most pixels any reader of the library decodes; larger headers are
// refused before anything is allocated for them.
constexpr uint64_t kImageDecodePixelBudget = uint64_t{1} << 28;

// Zeroes the sizes and makes the planes empty without freeing; null ignored.
void Image_init(Image* image);
// Frees the four planes and zeroes the sizes; null ignored.
void Image_free(Image* image);
// True for null or an image whose colour planes hold nothing.
bool Image_is_empty(const Image* image);
// Element count of the colour planes; 0 for null.
uint64_t Image_pixel_count(const Image* image);
// Makes every plane width*height long: existing elements keep their place in
// storage order (rows are reinterpreted, pixels never move), new ones take
// the fill. Channels 4 and bits 32 for a non-empty result, else 0. When the
// alpha plane cannot grow, the colour planes go back to their old count, so
// the image keeps its pixels and sizes.
[[nodiscard]] int Image_resize(Image* image, uint32_t width, uint32_t height, const float fill_rgb[3],
                               float fill_alpha);
// Deep copy into dst, which is taken as empty (free it first if it holds
// pixels).
[[nodiscard]] int Image_copy(const Image* src, Image* dst);

// Copies the message (null: "unknown image error") into this thread's error
// text, cut to 255 bytes.
void Image_set_error(const char* message);
// printf-style Image_set_error.
void Image_set_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// This thread's error text: "ok" until the thread's first failure; never
// null.
const char* Image_last_error();
// "<function>: <what the exception says>" as the error text; returns 0, so
// an entry point's catch can end with it.
int Image_set_exception_error(const char* function, const std::exception& error);

// 1 when width x height fits the decode budget; otherwise 0 with
// "<reader>: image dimensions exceed decode budget".
[[nodiscard]] int Image_check_decode_budget(uint64_t width, uint64_t height, const char* reader);

// Pixel buffers shared with callers: engine heap, freed on any thread.
void* Image_malloc(uint64_t bytes);
// Returns any engine-heap block (pixel buffers, file data); null ignored.
void Image_free_pixels(void* pixels);

// {1, 1, 1, 1}: bilinear, repeat, repeat, flip; null ignored.
void ImageSampler_init(ImageSampler* sampler);

// 1 when the capacity is at least n afterwards: doubling from 256 (or the
// current capacity); a failure leaves the buffer as it was.
[[nodiscard]] int ImageByteBuffer_reserve(ImageByteBuffer* buffer, uint64_t n);
// Releases the data and zeroes the record; null ignored.
void ImageByteBuffer_free(ImageByteBuffer* buffer);

// Float samples to integers: NaN and negatives give 0, else the truncation of
// min(x, 1) * max + 0.5.
inline uint8_t Image_float_to_u8(float x) {
  if (!(x >= 0.0f)) return 0;
  const float v = (x < 1.0f ? x : 1.0f) * 255.0f + 0.5f;
  return static_cast<uint8_t>(v >= 255.0f ? 255 : static_cast<uint32_t>(v));
}
inline uint16_t Image_float_to_u16(float x) {
  if (!(x >= 0.0f)) return 0;
  const float v = (x < 1.0f ? x : 1.0f) * 65535.0f + 0.5f;
  return static_cast<uint16_t>(v >= 65535.0f ? 65535 : static_cast<uint32_t>(v));
}
// Little-endian fields of the file formats.
inline uint32_t Image_le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
inline uint32_t Image_le32(const uint8_t* p) { return Image_le16(p) | Image_le16(p + 2) << 16; }

// Readers' scales: the floats nearest to 1/255 and 1/65535.
constexpr float kImageU8Scale = 0.003921569f;
constexpr float kImageU16Scale = 1.5259022e-05f;

}  // namespace brim

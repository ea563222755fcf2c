// Image lifecycle, resize and copy; the sampler defaults and the byte buffer.
#include <cstring>

#include "image/record/image.h"
#include "runtime/heap/heap.h"

namespace brim {

// Manages the memory and size fields of an Image, plus the sampler defaults and the encoders' byte
// buffer. Image_init must run on a new record before Image_resize, which reads the existing
// planes. Image_resize and Image_copy work on the colour planes first, then alpha, and write the
// sizes only when both have succeeded.
void Image_init(Image* image) {
  if (!image) return;
  std::memset(image, 0, sizeof *image);
}

void Image_free(Image* image) {
  if (!image) return;
  VectorArray_free(&image->rgb);
  PodArray_free(AsPod(&image->alpha));
  image->width = image->height = image->channels = image->bits = 0;
}

// The red plane stands for all three colour planes here; green, blue and alpha are not looked at.
bool Image_is_empty(const Image* image) { return !image || !image->rgb.x.data || image->rgb.x.count == 0; }

uint64_t Image_pixel_count(const Image* image) { return image && image->rgb.x.data ? image->rgb.x.count : 0; }

int Image_resize(Image* image, uint32_t width, uint32_t height, const float fill_rgb[3], float fill_alpha) {
  if (!image) {
    Image_set_error("Image_resize: null image");
    return 0;
  }
  const uint64_t n = uint64_t{width} * height;
  const uint64_t old_count = image->rgb.x.data ? image->rgb.x.count : 0;
  // A null fill colour means black.
  const Vec3 fill{fill_rgb ? fill_rgb[0] : 0.0f, fill_rgb ? fill_rgb[1] : 0.0f, fill_rgb ? fill_rgb[2] : 0.0f};
  if (!VectorArray_resize_fill(&image->rgb, n, fill)) {
    Image_set_error("Image_resize: rgb allocation failed");
    return 0;
  }
  if (!FloatArray_resize_fill(&image->alpha, n, fill_alpha)) {
    // Shrinking keeps the storage, so this cannot fail: the planes agree
    // with the unchanged sizes again.
    (void)VectorArray_resize_fill(&image->rgb, old_count, fill);
    Image_set_error("Image_resize: alpha allocation failed");
    return 0;
  }
  image->width = width;
  image->height = height;
  // With a zero side n is 0, yet width and height are stored as given: 0 x 5 keeps height 5 with
  // channels and bits 0.
  image->channels = n > 0 ? 4 : 0;
  image->bits = n > 0 ? 32 : 0;
  return 1;
}

int Image_copy(const Image* src, Image* dst) {
  if (!src || !dst) {
    Image_set_error("Image_copy: null pointer");
    return 0;
  }
  // dst is zeroed before src is read, so the two must be different records.
  Image_init(dst);
  if (!VectorArray_copy(&src->rgb, &dst->rgb)) {
    Image_set_error("Image_copy: rgb copy failed");
    return 0;
  }
  if (!PodArray_copy(AsPod(&src->alpha), AsPod(&dst->alpha))) {
    VectorArray_free(&dst->rgb);
    Image_set_error("Image_copy: alpha copy failed");
    return 0;
  }
  // The sizes come last, so a failed copy leaves dst with zero sizes.
  dst->width = src->width;
  dst->height = src->height;
  dst->channels = src->channels;
  dst->bits = src->bits;
  return 1;
}

void* Image_malloc(uint64_t bytes) {
  // Where size_t is narrower than 64 bits, the cast would drop the high bits and ask for too small
  // a block.
  if (bytes > SIZE_MAX) return nullptr;
  return Heap_alloc(static_cast<size_t>(bytes));
}

void Image_free_pixels(void* pixels) { Heap_free(pixels); }

void ImageSampler_init(ImageSampler* sampler) {
  if (!sampler) return;
  *sampler = ImageSampler{1, 1, 1, 1};
}

namespace {
constexpr uint64_t kByteBufferFirstCapacity = 256;
}  // namespace

int ImageByteBuffer_reserve(ImageByteBuffer* buffer, uint64_t n) {
  if (!buffer) return 0;
  // Reserving 0 bytes succeeds without allocating, even with null data.
  if (buffer->capacity >= n && (buffer->data || n == 0)) return 1;
  return Heap_reserve_doubling(&buffer->data, &buffer->capacity, n, kByteBufferFirstCapacity);
}

void ImageByteBuffer_free(ImageByteBuffer* buffer) {
  if (!buffer) return;
  Heap_free(buffer->data);
  *buffer = ImageByteBuffer{};
}

}  // namespace brim

// An Image's colour planes to a JPEG file through the kit's encoder.
#include <cstring>

#include "image/jpeg/jpeg.h"
#include "platform/jpeg/jpeg_kit.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Converts the image to packed 8-bit RGB, encodes that into a memory buffer and writes the buffer
// to the file. The kit hands its output to Jpeg_buffer_write piece by piece, and a JpegBuffer on
// the stack of Jpeg_encode_to_file collects it. The file is thus not touched until the encode has
// fully succeeded.
constexpr uint64_t kJpegFirstCapacity = 4096;
constexpr int32_t kJpegLevel2From = 45;
constexpr int32_t kJpegLevel3From = 85;
constexpr uint64_t kJpegPixelsParallelFrom = 4096;
constexpr uint64_t kJpegPixelsGrain = 8192;
}  // namespace

int Jpeg_quality_level(int32_t quality) {
  if (quality >= kJpegLevel3From) return 3;
  if (quality >= kJpegLevel2From) return 2;
  return 1;
}

void Jpeg_buffer_write(void* context, void* bytes, int count) {
  auto* buffer = static_cast<JpegBuffer*>(context);
  if (!buffer || !buffer->ok || count <= 0) return;
  const uint64_t need = buffer->length + static_cast<uint64_t>(count);
  if (need > buffer->capacity) {
    // With capacity 4096 and need 10000 the loop goes to 8192, then 16384, so many small writes
    // cause few reallocations.
    uint64_t capacity = buffer->capacity ? buffer->capacity : kJpegFirstCapacity;
    while (capacity < need) capacity = capacity > UINT64_MAX / 2 ? need : capacity * 2;
    void* grown = capacity <= SIZE_MAX ? Heap_realloc(buffer->data, static_cast<size_t>(capacity)) : nullptr;
    if (!grown) {
      buffer->ok = 0;
      return;
    }
    // Stored after the growth succeeded; on failure data keeps the earlier pointer, which
    // Jpeg_encode_to_file still frees.
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->length, bytes, static_cast<size_t>(count));
  buffer->length = need;
}

int Jpeg_encode_to_file(const char* path, int level, uint32_t width, uint32_t height, uint32_t components,
                        const uint8_t* pixels) {
  JpegBuffer buffer{nullptr, 0, 0, 1};
  const int encoded = width <= INT32_MAX && height <= INT32_MAX &&
                      JpegKit_encode(Jpeg_buffer_write, &buffer, level, static_cast<int>(width),
                                     static_cast<int>(height), static_cast<int>(components), pixels);
  // The callback returns nothing, so the encoder can report success although bytes were dropped;
  // buffer.ok has to be tested as well.
  const int ok = encoded && buffer.ok && BrimFileIO_write_file(path, buffer.data, buffer.length);
  Heap_free(buffer.data);
  return ok ? 1 : 0;
}

int Image_write_jpg(const Image* image, const char* path, int32_t quality) {
  if (!image || !path) {
    Image_set_error("Image_write_jpg: null pointer");
    return 0;
  }
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32. A zero on either side
  // gives n = 0 and is refused below.
  const uint64_t n = uint64_t{image->width} * image->height;
  if (n == 0 || Image_pixel_count(image) < n) {
    Image_set_error("Image_write_jpg: empty image");
    return 0;
  }
  uint8_t* rgb = static_cast<uint8_t*>(Image_malloc(n * 3));
  if (!rgb) {
    Image_set_error("Image_write_jpg: allocation failed");
    return 0;
  }
  // The callback converts just the pixels [lo, hi) it is given, all into the one rgb buffer of 3
  // bytes a pixel.
  Parallel_for_from(kJpegPixelsParallelFrom, 0, n, kJpegPixelsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Image_to_pixels_range(image, kPixelRgb, kPixelU8, rgb, lo, hi);
  });
  const int ok = Jpeg_encode_to_file(path, Jpeg_quality_level(quality), image->width, image->height, 3, rgb);
  // Freed before the result is tested, so both returns below are covered.
  Image_free_pixels(rgb);
  if (!ok) {
    Image_set_error("Image_write_jpg: tiny_jpeg encode failed");
    return 0;
  }
  return 1;
}

}  // namespace brim

// JPEG files to an Image through the kit's decoder, one decode at a time.
#include "image/jpeg/jpeg.h"
#include "platform/jpeg/jpeg_kit.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
// The kit's decoder has one state for the whole process.
OsMutex g_jpeg_decode_lock{};
}  // namespace

// Reads the file, decodes it under the process-wide lock and scales the decoder's bytes into float
// colour planes. The pixels are read through the decoder's own pointer, so the lock is held until
// return and the decoder is released after the copy or on a failure past its init. The image is
// resized once the decode has given valid sizes.
int Image_read_jpg(const char* path, Image* image) {
  char* data = nullptr;
  size_t size = 0;
  if (!path || !image || !BrimFileIO_read_file(path, &data, &size)) {
    Image_set_error("Image_read: failed to open jpg");
    return 0;
  }
  OsLockGuard hold(&g_jpeg_decode_lock);
  JpegKit_decoder_init(kImageDecodePixelBudget);
  // The kit takes an int size, so a file above INT32_MAX bytes fails without a decode.
  const int failed = size > INT32_MAX ? 1 : JpegKit_decode(data, static_cast<int>(size));
  Heap_free(data);
  if (failed) {
    JpegKit_decoder_release();
    Image_set_error("Image_read: nanojpeg decode failed");
    return 0;
  }
  const int w = JpegKit_width(), h = JpegKit_height(), components = JpegKit_components();
  const uint8_t* pixels = JpegKit_image();
  if (w <= 0 || h <= 0 || !pixels) {
    JpegKit_decoder_release();
    Image_set_error("Image_read: invalid jpg output");
    return 0;
  }
  const float black[3] = {0.0f, 0.0f, 0.0f};
  // The loop below fills just the colour planes; alpha is left to the 1.0 passed here.
  if (!Image_resize(image, static_cast<uint32_t>(w), static_cast<uint32_t>(h), black, 1.0f)) {
    JpegKit_decoder_release();
    return 0;
  }
  const uint64_t n = uint64_t(w) * uint64_t(h);
  const bool grey = components == 1;
  for (uint64_t i = 0; i < n; ++i) {
    // Grey output has 1 byte a pixel, otherwise 3: pixel 5 starts at byte 5 or 15.
    const uint8_t* p = pixels + i * (grey ? 1 : 3);
    image->rgb.x.data[i] = p[0] * kImageU8Scale;
    image->rgb.y.data[i] = p[grey ? 0 : 1] * kImageU8Scale;
    image->rgb.z.data[i] = p[grey ? 0 : 2] * kImageU8Scale;
  }
  image->channels = grey ? 1 : 3;
  image->bits = 8;
  JpegKit_decoder_release();
  return 1;
}

}  // namespace brim

// TGA files to and from an Image, through the codec's RGBA8 and packed
// buffers.
#include <cmath>

#include "image/tga/tga.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Connects the TGA codec with files and the float Image. Reading maps the file, decodes it to
// RGBA8, releases the map and converts the pixels into the resized image. Writing scans the image
// for the fewest channels that hold it, packs those to bytes, encodes them with RLE and writes the
// result. Both return 1 on success and 0 on failure, and a failed read leaves the image freed.
constexpr uint64_t kTgaPixelsParallelFrom = 4096;
constexpr uint64_t kTgaPixelsGrain = 8192;
constexpr uint32_t kTgaMaxSide = 65535;
}  // namespace

int Image_read_tga(const char* path, Image* image) {
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!path || !image || !BrimFileIO_map_readonly(path, &map)) {
    Image_free(image);
    Image_set_error("Image_read_tga: failed to open file");
    return 0;
  }
  uint8_t* rgba = nullptr;
  uint32_t width = 0, height = 0, channels = 0;
  const char* message = nullptr;
  const int ok = Tga_decode(reinterpret_cast<const uint8_t*>(map.data), map.size, false, &rgba, &width, &height,
                            &channels, &message);
  // The decoded pixels live in their own buffer and the message is a static text, so neither
  // depends on the map after this point.
  BrimFileIO_unmap(&map);
  if (!ok) {
    Image_free(image);
    Image_set_error(message ? message : "Image_read_tga: decode failed");
    return 0;
  }
  const float black[3] = {0.0f, 0.0f, 0.0f};
  Image_free(image);
  if (!Image_resize(image, width, height, black, 1.0f)) {
    Image_free_pixels(rgba);
    Image_free(image);
    return 0;
  }
  Parallel_for_from(kTgaPixelsParallelFrom, 0, uint64_t{width} * height, kTgaPixelsGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) {
                      Image_from_pixels_range(image, rgba, kPixelRgba, kPixelU8, 0, lo, hi);
                    });
  Image_free_pixels(rgba);
  // Records the decoder's channel count rather than the 4 of the buffer. Image_write_tga relies on
  // it to decide whether grey output may be considered.
  image->channels = channels;
  image->bits = 8;
  return 1;
}

int Image_write_tga(const Image* image, const char* path) {
  if (!image || !path) {
    Image_set_error("Image_write_tga: null pointer");
    return 0;
  }
  const uint64_t n = Image_pixel_count(image);
  if (image->width == 0 || image->height == 0 || n == 0) {
    Image_set_error("Image_write_tga: empty image");
    return 0;
  }
  if (image->width > kTgaMaxSide || image->height > kTgaMaxSide) {
    Image_set_error("Image_write_tga: dimensions must be <= 65535");
    return 0;
  }
  const float* r = image->rgb.x.data;
  const float* g = image->rgb.y.data;
  const float* b = image->rgb.z.data;
  // An alpha array shorter than the image is treated as absent, which makes the output opaque and
  // keeps the loops below in bounds.
  const float* a = image->alpha.count >= n ? image->alpha.data : nullptr;
  bool needs_alpha = false;
  // The channel count only proposes grey; the scan withdraws it at the first pixel whose three
  // values differ. A NaN also withdraws it, since it never equals itself.
  bool grey = image->channels == 1 || image->channels == 2;
  // Stops early once both answers are final, that is when alpha is needed and grey is ruled out.
  for (uint64_t i = 0; i < n && !(needs_alpha && !grey); ++i) {
    // Compared after conversion to 8 bits, so an alpha below 1.0 that still converts to 255 does
    // not cost a channel.
    if (a && Image_float_to_u8(a[i]) < 255) needs_alpha = true;
    if (grey && !(r[i] == g[i] && g[i] == b[i])) grey = false;
  }
  // Opaque grey takes 1 channel, grey with alpha 2, opaque colour 3 and colour with alpha 4.
  const uint32_t channels = (grey ? 1u : 3u) + (needs_alpha ? 1u : 0u);
  uint8_t* packed = static_cast<uint8_t*>(Heap_alloc(n * channels));
  if (!packed) {
    Image_set_error("Image_write_tga: allocation failed");
    return 0;
  }
  Parallel_for_from(kTgaPixelsParallelFrom, 0, n, kTgaPixelsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      uint8_t* d = packed + i * channels;
      if (grey) {
        d[0] = Image_float_to_u8(r[i]);
      } else {
        d[0] = Image_float_to_u8(r[i]), d[1] = Image_float_to_u8(g[i]), d[2] = Image_float_to_u8(b[i]);
      }
      // Alpha goes last: index 1 for grey and 3 for colour.
      if (needs_alpha) d[channels - 1] = Image_float_to_u8(a[i]);
    }
  });
  uint8_t* file = nullptr;
  uint64_t size = 0;
  // Stride 0 tells the encoder that the rows are packed without gaps, as the loop above wrote
  // them.
  const int encoded = Tga_encode(packed, image->width, image->height, 0, channels, true, &file, &size);
  Heap_free(packed);
  if (!encoded) {
    Image_set_error("Image_write_tga: encode failed");
    return 0;
  }
  const int written = BrimFileIO_write_file(path, file, size);
  // The encoded buffer is freed before the result is tested, so success and failure share one
  // release.
  Image_free_pixels(file);
  if (!written) {
    Image_set_error("Image_write_tga: write failed");
    return 0;
  }
  return 1;
}

}  // namespace brim

// Building the PixelSource views.
#include <stdexcept>

#include "image/pixel_source/pixel_source.h"
#include "runtime/fileio/fileio.h"

namespace brim {

namespace {
// Both builders check the dimensions first, then the memory, and reduce their input to four
// channel pointers and one byte stride. Samples are later read through that one formula, whether
// the source was planar or interleaved. Bad input is thrown as std::runtime_error, which
// PixelSource_write_file turns into the error text. No pixels are copied, so the source memory
// must outlive the view.
constexpr uint32_t kPixelSourceMaxSide = 32768;

// Both limits matter: 32768 x 32768 passes the side test, but its 2^30 pixels exceed the 2^28
// budget.
void Check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > kPixelSourceMaxSide || height > kPixelSourceMaxSide ||
      width * height > kImageDecodePixelBudget)
    throw std::runtime_error("image dimensions exceed decode budget");
}
}  // namespace

PixelSource PixelSource_from_image(const Image* image) {
  if (!image) throw std::runtime_error("null image");
  Check_size(image->width, image->height);
  const uint64_t n = uint64_t{image->width} * image->height;
  // The count must match exactly, and alpha is required like the colours; a larger plane is
  // refused too.
  const auto holds = [n](const FloatArray& a) { return a.data && a.count == n; };
  if (!holds(image->rgb.x) || !holds(image->rgb.y) || !holds(image->rgb.z) || !holds(image->alpha))
    throw std::runtime_error("inconsistent image planes");
  const auto bytes = [](const FloatArray& a) { return reinterpret_cast<const uint8_t*>(a.data); };
  return PixelSource{image->width,     image->height,     4, kPixelF32, bytes(image->rgb.x), bytes(image->rgb.y),
                     bytes(image->rgb.z), bytes(image->alpha), sizeof(float), false};
}

PixelSource PixelSource_from_pixels(const void* pixels, uint32_t width, uint32_t height, uint32_t layout,
                                    uint32_t type, bool flip) {
  Check_size(width, height);
  if (!pixels || (type != kPixelU8 && type != kPixelF32)) throw std::runtime_error("invalid source pixels");
  if (layout < kPixelGrey || layout > kPixelBgraPlanar) throw std::runtime_error("invalid pixel layout");
  // Channel count by layout code; the range test above keeps the index within 1 to 10, so slot 0
  // is never read.
  static constexpr uint32_t kChannels[11] = {0, 1, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  const uint32_t channels = kChannels[layout];
  const bool planar = layout >= kPixelRgbPlanar;
  const uint64_t element = type == kPixelU8 ? 1 : sizeof(float);
  // Bytes from one channel's first element to the next channel's: for 100 x 50 floats 20000 when
  // planar, 4 when interleaved.
  const uint64_t step = planar ? uint64_t{width} * height * element : element;
  const auto* base = static_cast<const uint8_t*>(pixels);
  // Starts as nulls, so a three-channel layout leaves ch[3] null and its alpha reads as 1.
  const uint8_t* ch[4] = {};
  for (uint32_t i = 0; i < channels; ++i) ch[i] = base + i * step;
  PixelSource s{width, height, channels, type, nullptr, nullptr, nullptr, nullptr,
                planar ? element : channels * element, flip};
  if (channels <= 2) {
    s.red = s.green = s.blue = ch[0];
    s.alpha = channels == 2 ? ch[1] : nullptr;
    return s;
  }
  // The swap happens in the pointers alone: for 8-bit BGRA red is base + 2, blue is base, and the
  // stride stays 4.
  const bool blue_first = layout == kPixelBgr || layout == kPixelBgra || layout == kPixelBgrPlanar ||
                          layout == kPixelBgraPlanar;
  s.red = blue_first ? ch[2] : ch[0];
  s.green = ch[1];
  s.blue = blue_first ? ch[0] : ch[2];
  s.alpha = ch[3];
  return s;
}

void PixelSource_write_bytes(const char* path, const std::vector<uint8_t>& bytes) {
  if (!path || !BrimFileIO_write_file(path, bytes.data(), bytes.size())) throw std::runtime_error("cannot write image");
}

}  // namespace brim

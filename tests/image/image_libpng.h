// libpng as the reference decoder and a second encoder (Linux tests only).
#pragma once

#if defined(BRIM_TEST_LIBPNG)
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace brim::test {

// Reads and writes PNG files with libpng alone, so the project's own codec can be compared with an
// independent one. Libpng_decode fills a RefPng with samples as the file stores them, and
// Libpng_encode takes samples in the same row-major layout, one uint32_t per sample. Both report
// failure through a flag or return value, and both free the libpng structures and close the file
// on the error path too.
struct RefPng {
  uint32_t width = 0, height = 0, channels = 0, depth = 0, color_type = 0;
  std::vector<uint32_t> samples;  // row-major, channels per pixel
  bool ok = false;
};

inline RefPng Libpng_decode(const std::string& path) {
  RefPng r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a non-zero value, so a damaged file ends in
  // this cleanup with ok still false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = false;
    return r;
  }
  png_init_io(png, f);
  // The identity transform leaves samples as stored: a palette image yields indices, not colours.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.channels = png_get_channels(png, info);
  r.depth = png_get_bit_depth(png, info);
  r.color_type = png_get_color_type(png, info);
  // The rows belong to the libpng structures, so they are copied out before the destroy call
  // below.
  png_bytepp rows = png_get_rows(png, info);
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t i = 0; i < r.width * r.channels; ++i)
      r.samples.push_back(r.depth == 16 ? (uint32_t{rows[y][2 * i]} << 8) | rows[y][2 * i + 1] : rows[y][i]);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  r.ok = true;
  return r;
}

// Writes samples (row-major, big values for 16 bits) with every filter
// libpng may choose, so the file exercises all five row filters.
inline bool Libpng_encode(const std::string& path, uint32_t w, uint32_t h, int color_type, int depth,
                          const std::vector<uint32_t>& samples, int level = 6) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  // Colour type 0 is grey, 2 RGB and 4 grey with alpha. Anything else counts as four channels,
  // which fits type 6, so palette type 3 must not be passed.
  const int channels = color_type == 0 ? 1 : color_type == 2 ? 3 : color_type == 4 ? 2 : 4;
  const size_t per_row = size_t{w} * channels;
  // Sized in whole bytes per sample, so depth has to be 8 or 16, and samples must hold w * h *
  // channels values.
  std::vector<uint8_t> row(per_row * (depth / 8));
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < per_row; ++i) {
      const uint32_t v = samples[y * per_row + i];
      if (depth == 16) {
        // PNG stores 16-bit samples high byte first: 0x1234 is written as 12 34.
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
    png_write_row(png, row.data());
  }
  // Writes the closing part of the PNG, so it has to come before the structures are destroyed.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

}  // namespace brim::test
#endif

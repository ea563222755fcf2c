// The stand-in's file decoders: JPEG through libjpeg-turbo (its scaled
// decoding gives the closest sizes), PNG through libpng, WebP through
// libwebp, all into packed RGBA.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "platform/wic/wic_internal.h"

namespace wic_standin {

namespace {

// Sides past which the stand-in refuses, as a decoder of bounded memory.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// mgr must stay the first member: libjpeg hands back a pointer to it, and Jpeg_fail casts that
// pointer to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit never return, so this jumps back to the setjmp in With_jpeg.
void Jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void Jpeg_quiet(j_common_ptr, int) {}

// Runs body(cinfo) between create and destroy; false when the library
// reports an error on the way.
template <class Body>
bool With_jpeg(const std::vector<uint8_t>& file, Body body) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = Jpeg_fail;
  err.mgr.emit_message = Jpeg_quiet;
  // Armed before the first library call that can fail. A jump from inside body skips destructors,
  // so body must not own objects that need them; the bitmaps it fills belong to the callers.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The library reads these bytes in place, so file must stay unchanged until the destroy call.
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && body(cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace

Container Sniff(const std::vector<uint8_t>& f) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) return Container::kJpeg;
  if (f.size() >= 8 && std::memcmp(f.data(), kPng, 8) == 0) return Container::kPng;
  // Bytes 4 to 7 hold the RIFF length and are not compared.
  if (f.size() >= 12 && std::memcmp(f.data(), "RIFF", 4) == 0 && std::memcmp(f.data() + 8, "WEBP", 4) == 0)
    return Container::kWebp;
  return Container::kNone;
}

bool Jpeg_size(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height) {
  return With_jpeg(file, [&](jpeg_decompress_struct& c) {
    *width = c.image_width;
    *height = c.image_height;
    return c.image_width > 0 && c.image_height > 0;
  });
}

bool Jpeg_decode(const std::vector<uint8_t>& file, uint32_t denom, Bitmap* out) {
  return With_jpeg(file, [&](jpeg_decompress_struct& c) {
    // Other colour spaces, such as CMYK, are refused up front because libjpeg does not convert
    // them to RGBA.
    if (c.jpeg_color_space != JCS_GRAYSCALE && c.jpeg_color_space != JCS_YCbCr && c.jpeg_color_space != JCS_RGB)
      return false;
    // Scale and output format must be set before jpeg_start_decompress, which derives output_width
    // and output_height from them.
    c.scale_num = 1;
    c.scale_denom = denom;
    c.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&c);
    // The limit applies to the scaled size and comes before the allocation: 2^28 pixels at 4 bytes
    // are 1 GiB.
    if (uint64_t{c.output_width} * c.output_height > kMaxPixels) {
      jpeg_abort_decompress(&c);
      return false;
    }
    out->width = c.output_width;
    out->height = c.output_height;
    out->deep = false;
    out->pixels.resize(uint64_t{out->width} * out->height * 4);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the next
    // destination row.
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out->pixels.data() + uint64_t{c.output_scanline} * out->width * 4;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    return true;
  });
}

namespace {
struct PngReader {
  const std::vector<uint8_t>* file;
  // Never passes the file's size, so the subtraction in Png_read cannot wrap.
  size_t at;
};
void Png_read(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when n bytes remain.
  if (n > r->file->size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->file->data() + r->at, n);
  r->at += n;
}
void Png_warn(png_structp, png_const_charp) {}
void Png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
}  // namespace

bool Png_decode(const std::vector<uint8_t>& file, Bitmap* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Png_fail, Png_warn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  PngReader reader{&file, 0};
  // reader and rows are declared ahead of setjmp so that a jump back crosses no construction, and
  // both are destroyed normally on either return.
  std::vector<png_bytep> rows;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, Png_read);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Raised as a libpng error so that the setjmp branch above frees both structs.
  if (uint64_t{w} * h > kMaxPixels) png_error(png, "too large");
  const bool deep = png_get_bit_depth(png, info) == 16;
  // Expansion turns palettes into RGB, widens low-depth gray to 8 bits and makes transparency
  // entries into alpha. With the next two calls, every colour type ends up with four channels.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, deep ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  // PNG stores 16-bit samples high byte first; swapping puts the low byte first.
  if (deep) png_set_swap(png);
  png_set_interlace_handling(png);
  // Must follow all the transform settings, since it fixes the row layout that the 4 or 8 bytes
  // per pixel below rely on.
  png_read_update_info(png, info);
  out->width = w;
  out->height = h;
  out->deep = deep;
  out->pixels.resize(uint64_t{w} * h * out->pixel_bytes());
  rows.resize(h);
  // These point into out->pixels, which must not be resized until reading is done.
  for (uint32_t y = 0; y < h; ++y) rows[y] = out->pixels.data() + uint64_t{y} * w * out->pixel_bytes();
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool Webp_decode(const std::vector<uint8_t>& file, Bitmap* out) {
  int w = 0, h = 0;
  if (!WebPGetInfo(file.data(), file.size(), &w, &h) || w <= 0 || h <= 0) return false;
  if (uint64_t(w) * uint64_t(h) > kMaxPixels) return false;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->deep = false;
  out->pixels.resize(uint64_t(w) * uint64_t(h) * 4);
  // The size fields and buffer are already set when this fails, so callers must go by the result,
  // not by out.
  return WebPDecodeRGBAInto(file.data(), file.size(), out->pixels.data(), out->pixels.size(), w * 4) != nullptr;
}

bool Area_scale(const Bitmap& in, uint32_t width, uint32_t height, Bitmap* out) {
  if (!width || !height || !in.width || !in.height) return false;
  out->width = width;
  out->height = height;
  out->deep = in.deep;
  out->pixels.assign(uint64_t{width} * height * in.pixel_bytes(), 0);
  const uint64_t W = in.width, H = in.height;
  // In units of 1/width of a source column (1/height of a source row),
  // target x spans [x W, (x + 1) W) and source column i spans [i w, (i + 1) w).
  auto sample = [&](uint64_t x, uint64_t y, int c) -> uint64_t {
    const uint64_t i = y * W + x;
    if (!in.deep) return in.pixels[i * 4 + c];
    uint16_t v;
    std::memcpy(&v, &in.pixels[i * 8 + c * 2], 2);
    return v;
  };
  // The weights wx * wy for one target pixel add up to W * H. Scaling a single row from 3 to 2
  // pixels, target 0 spans [0, 3) and takes source 0 with weight 2 and source 1 with weight 1, a
  // total of 3.
  const uint64_t total = W * H;
  for (uint64_t ty = 0; ty < height; ++ty) {
    const uint64_t y0 = ty * H, y1 = (ty + 1) * H;
    for (uint64_t tx = 0; tx < width; ++tx) {
      const uint64_t x0 = tx * W, x1 = (tx + 1) * W;
      uint64_t sum[4] = {0, 0, 0, 0};
      // Starts at the source row containing y0 and stops at the first one that begins at or beyond
      // y1, so each visited row has a positive weight.
      for (uint64_t sy = y0 / height; sy * height < y1; ++sy) {
        const uint64_t wy = std::min(y1, (sy + 1) * height) - std::max(y0, sy * height);
        for (uint64_t sx = x0 / width; sx * width < x1; ++sx) {
          const uint64_t wx = std::min(x1, (sx + 1) * width) - std::max(x0, sx * width);
          for (int c = 0; c < 4; ++c) sum[c] += sample(sx, sy, c) * wx * wy;
        }
      }
      for (int c = 0; c < 4; ++c) {
        // Adding half the divisor rounds to nearest: samples 10 and 20 with weights 2 and 1 give
        // (40 + 1) / 3 = 13.
        const uint64_t v = (sum[c] + total / 2) / total;
        uint8_t* d = &out->pixels[(ty * width + tx) * in.pixel_bytes()];
        if (in.deep) {
          const uint16_t s = static_cast<uint16_t>(v);
          std::memcpy(d + c * 2, &s, 2);
        } else {
          d[c] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  return true;
}

void Convert(const Bitmap& in, bool deep, Bitmap* out) {
  out->width = in.width;
  out->height = in.height;
  out->deep = deep;
  if (in.deep == deep) {
    out->pixels = in.pixels;
    return;
  }
  const uint64_t samples = uint64_t{in.width} * in.height * 4;
  out->pixels.resize(samples * (deep ? 2 : 1));
  for (uint64_t i = 0; i < samples; ++i) {
    if (deep) {
      // 257 maps the full range exactly: 255 becomes 65535 and 128 becomes 32896.
      const uint16_t v = static_cast<uint16_t>(in.pixels[i] * 257u);
      std::memcpy(&out->pixels[i * 2], &v, 2);
    } else {
      uint16_t v;
      std::memcpy(&v, &in.pixels[i * 2], 2);
      // Undoes the widening with rounding: (32896 + 128) / 257 gives 128 again, and 65535 gives
      // 255, so the result always fits a byte.
      out->pixels[i] = static_cast<uint8_t>((v + 128u) / 257u);
    }
  }
}

}  // namespace wic_standin

// TGA files reduced on the pool by a box filter over integer source
// rectangles.
#include <algorithm>

#include "image/dispatch/dispatch.h"
#include "image/syscodec/syscodec.h"
#include "image/tga/tga.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Decodes the whole TGA to RGBA8 first and then averages it down, so both buffers exist at once
// during a reduction. Tga_decode_file_scaled owns the full-size buffer until it either hands it to
// the caller or frees it after filtering. The filter allocates nothing and only reads the source,
// and each pool block writes its own target rows.
constexpr uint64_t kBoxRowsGrain = 8;
}  // namespace

void Image_box_filter_rgba8(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst, uint32_t tw,
                            uint32_t th) {
  const uint64_t W = width, H = height;
  Parallel_for(0, th, kBoxRowsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t y = lo; y < hi; ++y) {
      // Each rectangle starts where the previous one ends: 10 rows onto 4 give the bounds 0, 2, 5,
      // 7, 10. The max keeps at least one source row when the target is larger, so n is never 0.
      const uint64_t y0 = y * H / th, y1 = std::max((y + 1) * H / th, y0 + 1);
      for (uint64_t x = 0; x < tw; ++x) {
        const uint64_t x0 = x * W / tw, x1 = std::max((x + 1) * W / tw, x0 + 1);
        uint64_t sum[4] = {0, 0, 0, 0};
        for (uint64_t sy = y0; sy < y1; ++sy)
          for (uint64_t sx = x0; sx < x1; ++sx)
            for (int c = 0; c < 4; ++c) sum[c] += src[(sy * W + sx) * 4 + c];
        const uint64_t n = (y1 - y0) * (x1 - x0);
        // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3.
        for (int c = 0; c < 4; ++c) dst[(y * tw + x) * 4 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
      }
    }
  });
}

int Tga_decode_file_scaled(const char* path, int32_t flip, uint32_t largest, uint8_t** pixels, uint32_t* width,
                           uint32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !pixels || !width || !height) return 0;
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!BrimFileIO_map_readonly(path, &map)) return 0;
  uint8_t* full = nullptr;
  uint32_t w = 0, h = 0;
  // Flipping happens here, so the filter can keep the row order it is given.
  const int ok = Tga_decode(reinterpret_cast<const uint8_t*>(map.data), map.size, flip != 0, &full, &w, &h, nullptr,
                            nullptr);
  BrimFileIO_unmap(&map);
  if (!ok) return 0;
  uint32_t tw = w, th = h;
  // False means no reduction is needed, and the full buffer itself goes to the caller without a
  // copy.
  if (!Image_reduction_target(w, h, largest, true, &tw, &th)) {
    *pixels = full;
    *width = w;
    *height = h;
    return 1;
  }
  auto* reduced = static_cast<uint8_t*>(Image_malloc(uint64_t{tw} * th * 4));
  if (reduced) Image_box_filter_rgba8(full, w, h, reduced, tw, th);
  // The source is finished with whether or not the second allocation worked.
  Image_free_pixels(full);
  if (!reduced) return 0;
  *pixels = reduced;
  *width = tw;
  *height = th;
  return 1;
}

}  // namespace brim

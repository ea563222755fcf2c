// Truevision TGA files: a codec over bytes in memory (any header the format
// allows, RLE decoded in parallel from a pre-scan of packet starts) and the
// file entry points Image_read_tga and Image_write_tga declared with the
// dispatch. Codec failures come back as static, unprefixed texts; the entry
// points copy them into the thread's image error text.
#pragma once

#include <cstdint>

#include "image/dispatch/dispatch.h"

namespace brim {

// Decodes a whole TGA file into a new packed RGBA8 buffer (Image_malloc; the
// caller frees it with Image_free_pixels), top row first, or bottom row
// first when flip is set. channels (may be null) receives 1 grey, 2 grey and
// alpha, 3 RGB or 4 RGBA. Headers larger than the decode budget are refused
// before anything is allocated. On failure every output is zero or null and
// message (may be null) names the reason.
[[nodiscard]] int Tga_decode(const uint8_t* data, uint64_t size, bool flip, uint8_t** pixels, uint32_t* width,
                             uint32_t* height, uint32_t* channels, const char** message);

// Encodes width x height pixels of 1..4 8-bit channels (grey; grey, alpha;
// R, G, B; R, G, B, A; top row first; stride 0 means packed) as a whole TGA
// 2.0 file, written bottom-up, in a new Image_malloc buffer. 0 with nothing
// allocated for bad arguments, sides above 65535 or a failed allocation.
[[nodiscard]] int Tga_encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint64_t row_stride,
                             uint32_t channels, bool rle, uint8_t** file, uint64_t* size);

// Rows per parallel chunk: about four chunks per thread, but at least
// 64 KiB of rows where the image has them; between 1 and rows.
uint32_t Image_rows_per_chunk(uint32_t rows, uint64_t bytes_per_row);

}  // namespace brim

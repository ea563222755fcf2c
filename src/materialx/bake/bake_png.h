// The PNG writer of baked maps: 8-bit grey, RGB or RGBA from texels of 4
// bytes each, rows filtered Up (None for the first), deflated as strips in
// parallel (raw deflate at level 1, a sync flush between strips) into one
// IDAT with the strips' Adler-32 sums combined. Each call keeps its own
// buffers, so several tiles may write at once. On one thread the strips
// deflate straight into the file's buffer; the bytes are the same.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/arrays/unset_vector.h"

namespace brim_mtlx {

// Growing a byte buffer leaves the new bytes unset: the encoder writes every
// byte it keeps, and room it never reaches is never touched.
using PngBytes = brim::UnsetVector<uint8_t>;

struct PngStripLayout {
  uint32_t rows_per_strip = 0;
  uint32_t strips = 0;
};

// max(8, (h + 127) / 128) rows a strip, so at most 128 strips.
PngStripLayout Png_bake_strip_layout(uint32_t height);
void Png_put_u32_be(uint8_t* out, uint32_t v);

// The whole file in memory; false for a zero size, missing texels,
// channels outside 1..4 or a compressor failure.
bool Png_encode_bake(uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels,
                     PngBytes* out);
// Png_encode_bake written to path with BrimFileIO_write_file (a temporary
// beside it replaced atomically), so readers never see a partial map.
bool Png_write_bake(const char* path, uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels);

}  // namespace brim_mtlx

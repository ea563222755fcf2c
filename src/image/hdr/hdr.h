// Radiance RGBE files: Image_read_hdr and Image_write_hdr (declared with the
// dispatch) and the run-length coder of one scanline component. Rows are
// read as if the file said -Y height +X width whatever its axis signs.
#pragma once

#include <cstdint>

#include "image/dispatch/dispatch.h"

namespace brim {

// Scanlines of these widths may be run-length coded; others are always flat.
constexpr uint32_t kHdrRleMinWidth = 8;
constexpr uint32_t kHdrRleMaxWidth = 32767;

// Decodes RGBE file bytes into image (made empty first); 1, or 0 with the
// message set and the image empty. Image_read_hdr reads the file and calls it.
[[nodiscard]] int Image_read_hdr_memory(const uint8_t* bytes, uint64_t size, Image* image);

// Appends the packets of one component of one scanline: runs of 4 to 127
// equal bytes as (128 + length, byte), everything else as literals of at most
// 128 bytes. 0 when the buffer cannot grow (its content is then partial).
[[nodiscard]] int Hdr_rle_encode_component(ImageByteBuffer* out, const uint8_t* bytes, uint64_t count);

}  // namespace brim

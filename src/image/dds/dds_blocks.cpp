// The two block decoders BC1, BC3 and BC5 are made of.
#include "image/dds/dds.h"

namespace brim {

namespace {
// Expands 8-byte blocks into 4x4 pixels: two stored endpoints become a small palette, and each
// pixel picks an entry by an index read from the lowest bits up. The decoders keep no state and do
// not check lengths, so the caller must supply 8 readable bytes.
inline uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }

// 5:6:5 to 8 bits per channel, rounding down.
inline void Unpack_565(uint32_t c, uint32_t out[3]) {
  out[0] = ((c >> 11) & 31u) * 255u / 31u;
  out[1] = ((c >> 5) & 63u) * 255u / 63u;
  out[2] = (c & 31u) * 255u / 31u;
}
}  // namespace

void Dds_decode_bc1_block(const uint8_t* block, uint8_t rgb[16][3], uint8_t alpha[16]) {
  const uint32_t c0 = Le16(block), c1 = Le16(block + 2);
  uint32_t palette[4][3];
  Unpack_565(c0, palette[0]);
  Unpack_565(c1, palette[1]);
  // The packed 16-bit values are compared, not the unpacked channels; their stored order selects
  // the palette mode.
  const bool four_colours = c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t a = palette[0][ch], b = palette[1][ch];
    if (four_colours) {
      palette[2][ch] = (2 * a + b) / 3;
      palette[3][ch] = (a + 2 * b) / 3;
    } else {
      palette[2][ch] = (a + b) / 2;
      palette[3][ch] = 0;
    }
  }
  const uint32_t bits = uint32_t{block[4]} | (uint32_t{block[5]} << 8) | (uint32_t{block[6]} << 16) |
                        (uint32_t{block[7]} << 24);
  for (int i = 0; i < 16; ++i) {
    const uint32_t index = (bits >> (2 * i)) & 3u;
    for (int ch = 0; ch < 3; ++ch) rgb[i][ch] = static_cast<uint8_t>(palette[index][ch]);
    alpha[i] = (!four_colours && index == 3) ? 0 : 255;
  }
}

void Dds_decode_bc4_block(const uint8_t* block, uint8_t out[16]) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint32_t palette[8] = {a0, a1};
  if (a0 > a1) {
    // With a0 = 240 and a1 = 30, the first steps are (6 * 240 + 30) / 7 = 210 and then 180.
    for (uint32_t k = 1; k <= 6; ++k) palette[k + 1] = ((7 - k) * a0 + k * a1) / 7;
  } else {
    for (uint32_t k = 1; k <= 4; ++k) palette[k + 1] = ((5 - k) * a0 + k * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  // Sixteen 3-bit indices fill 48 bits; pixel 10 uses bits 30 to 32, so a 32-bit word would not
  // do.
  for (int i = 0; i < 6; ++i) bits |= uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(palette[(bits >> (3 * i)) & 7u]);
}

}  // namespace brim

// CRC-32 of the PNG chunks, table-driven.
#include <array>

#include "image/png/png.h"

namespace brim {

namespace {
// Built at compile time, so there is no first use for threads to race on.
constexpr std::array<uint32_t, 256> Make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = Make_crc_table();
}  // namespace

uint32_t Png_crc32(uint32_t crc, const uint8_t* data, uint64_t size) {
  uint32_t c = crc ^ 0xffffffffu;
  for (uint64_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

}  // namespace brim

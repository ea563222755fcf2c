// The CRC-32C block routine: eight CRC lanes over 64-byte stripes, the rest
// into lane 0.
#include <immintrin.h>

#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"

namespace brim {

namespace {
inline uint64_t LoadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace

uint64_t Hash_block_crc32(const void* data, uint64_t n, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t c[8];
  Hash_crc_lanes_init(seed, c);
  const uint64_t words = n / 8;
  const uint64_t stripes = words / 8;
  for (uint64_t t = 0; t < stripes; ++t, p += 64) {
    for (int j = 0; j < 8; ++j) c[j] = _mm_crc32_u64(c[j], LoadU64(p + 8 * j));
  }
  for (uint64_t w = stripes * 8; w < words; ++w, p += 8) c[0] = _mm_crc32_u64(c[0], LoadU64(p));
  const uint64_t r = n % 8;
  if (r) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, r);  // little-endian, zero-extended
    c[0] = _mm_crc32_u64(c[0], tail);
  }
  return Hash_tree8(c);
}

}  // namespace brim

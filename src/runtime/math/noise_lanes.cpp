// Partial loads and stores of eight 32-bit lanes for blocks shorter than 8.
#include <cstring>

#include "runtime/math/noise.h"

namespace brim {

__m256i Noise_load_lanes(const void* src, uint32_t n) {
  alignas(32) uint32_t lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t m = n < 8 ? n : 8;
  if (m) std::memcpy(lanes, src, m * sizeof(uint32_t));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

void Noise_store_lanes(void* dst, __m256i v, uint32_t n) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  const uint32_t m = n < 8 ? n : 8;
  if (m) std::memcpy(dst, lanes, m * sizeof(uint32_t));
}

}  // namespace brim

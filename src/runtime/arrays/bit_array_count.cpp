// Population count of a bit array.
#include <bit>
#include <cstring>

#include "runtime/arrays/arrays.h"

namespace brim {

uint64_t BitArray_count(const BitArray* a) {
  const uint64_t n = a->bit_count;
  const uint16_t* w = a->words;
  uint64_t c = 0;
  const uint64_t groups = n / 64;
  for (uint64_t g = 0; g < groups; ++g) {
    uint64_t v;
    std::memcpy(&v, w + 4 * g, 8);
    c += static_cast<uint64_t>(std::popcount(v));
  }
  const uint64_t whole = n / 16;
  for (uint64_t i = 4 * groups; i < whole; ++i) c += static_cast<uint64_t>(std::popcount(w[i]));
  // The partial last word is masked here rather than trusted to its tail.
  if (n % 16) {
    const uint16_t mask = static_cast<uint16_t>((1u << (n % 16)) - 1);
    c += static_cast<uint64_t>(std::popcount(static_cast<uint16_t>(w[whole] & mask)));
  }
  return c;
}

}  // namespace brim

// The weld's key sort, shared by the grid clustering and its tests.
#pragma once

#include <cstdint>

namespace brim::weld {

// Keys with an optional point index carried along (index null: the index
// sits in the key's low half). The sort ping-pongs between the arrays and
// the spares, so on return keys/index name whichever holds the result.
struct RadixKeys {
  uint64_t* keys;
  uint64_t* spare_keys;
  uint32_t* index;        // may be null
  uint32_t* spare_index;  // null when index is
  uint64_t count;
};

// Stable sort by bits [shift, shift + bits) of the keys, in 11-bit digits.
// 0 when the histogram scratch cannot be had (keys untouched).
[[nodiscard]] int Radix_sort(RadixKeys* keys, uint32_t shift, uint32_t bits);

}  // namespace brim::weld

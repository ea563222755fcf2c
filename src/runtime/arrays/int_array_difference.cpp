// Distances between neighbouring integers.
#include "runtime/arrays/arrays.h"

namespace brim {

// Writes the unsigned distance between each element and the next, so {3, 10, 4} gives {7, 6}, and
// an input of 0 or 1 elements gives an empty result.
int IntArray_difference(const IntArray* a, IntArray* out) {
  const uint64_t n = a->count > 1 ? a->count - 1 : 0;
  if (!PodArray_resize(AsPod(out), n)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t x = static_cast<uint32_t>(a->data[i]);
    const uint32_t y = static_cast<uint32_t>(a->data[i + 1]);
    out->data[i] = static_cast<int32_t>(y > x ? y - x : x - y);
  }
  return 1;
}

}  // namespace brim

// Strided slices and reversal of integer arrays.
#include <utility>

#include "runtime/arrays/arrays.h"

namespace brim {

int IntArray_slice(const IntArray* a, uint64_t start, uint64_t stop, uint64_t step, IntArray* out) {
  // Taken before out is emptied, which may be a itself.
  const uint64_t end = stop < a->count ? stop : a->count;
  const int32_t* src = a->data;
  PodArray_clear(AsPod(out));
  if (start >= end || step == 0) return 1;
  const uint64_t n = (end - start - 1) / step + 1;
  // When out is a, the storage is kept (n never exceeds the old count) and
  // element k reads from start + k * step >= k, not yet overwritten.
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (out == a) src = out->data;
  for (uint64_t k = 0; k < n; ++k) out->data[k] = src[start + k * step];
  return 1;
}

void IntArray_reverse(IntArray* a) {
  const uint64_t n = a->count;
  for (uint64_t i = 0; i < n / 2; ++i) std::swap(a->data[i], a->data[n - 1 - i]);
}

}  // namespace brim

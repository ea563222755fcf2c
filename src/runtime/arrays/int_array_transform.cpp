// Integer arrays rewritten element by element: the linear remap onto a new
// range, neighbour differences, strided slices, reversal and indexed writes.
// All of them read elements as unsigned 32-bit values where order or
// distance matters.
#include <utility>

#include "runtime/arrays/arrays.h"

namespace brim {

int IntArray_remap(const IntArray* a, int32_t new_min, int32_t new_max, IntArray* out) {
  const uint64_t n = a->count;
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  int32_t lo_s = 0, hi_s = 0;
  IntArray_bounds(a, &lo_s, &hi_s);
  const uint32_t lo = static_cast<uint32_t>(lo_s);
  const uint32_t hi = static_cast<uint32_t>(hi_s);
  const uint32_t base = static_cast<uint32_t>(new_min);
  if (lo == hi) {
    for (uint64_t i = 0; i < n; ++i) out->data[i] = new_min;
    return 1;
  }
  // The target runs upward from new_min modulo 2^32, so [-10, 10] holds 21
  // values. The offset is capped at the span: the f32 arithmetic can round
  // past it for large values, which would wrap the maximum onto new_min.
  const uint32_t span = static_cast<uint32_t>(new_max) - base;
  const float scale = static_cast<float>(span) / static_cast<float>(hi - lo);
  for (uint64_t i = 0; i < n; ++i) {
    const float scaled = static_cast<float>(static_cast<uint32_t>(a->data[i]) - lo) * scale;
    const float rounded = scaled + 0.5f;
    int64_t off = static_cast<int64_t>(rounded);
    if (off > static_cast<int64_t>(span)) off = span;
    out->data[i] = static_cast<int32_t>(base + static_cast<uint32_t>(off));
  }
  return 1;
}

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

int IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values) {
  if (indices->count != values->count) return 0;
  for (uint64_t i = 0; i < indices->count; ++i) {
    const uint32_t j = static_cast<uint32_t>(indices->data[i]);
    if (j < target->count) target->data[j] = values->data[i];
  }
  return 1;
}

}  // namespace brim

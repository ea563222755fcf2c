// Linear remapping of integers onto a new range.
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

}  // namespace brim

// Selections by position in the set and by stored state: index range,
// every n-th, source object, enabled.
#include <algorithm>

#include "instancing/selections/selections_internal.h"

namespace brim {

// The range is half-open: start 2 and end 5 select 2, 3 and 4. A negative start means 0 and a
// negative end means the count.
int Instancing_select_by_index_range(const Instancing* inst, int32_t start, int32_t end, int32_t invert,
                                     IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  uint64_t s = start < 0 ? 0 : static_cast<uint64_t>(start);
  uint64_t e = end < 0 ? n : static_cast<uint64_t>(end);
  // Reversed bounds select the same range as ordered ones. Bounds past the count are cut in the
  // loop, so a range wholly outside selects nothing.
  if (s > e) std::swap(s, e);
  SelectionMask mask;
  if (!mask.Clear(n)) return 0;
  for (uint64_t i = s; i < std::min(e, n); ++i) BitArray_set(&mask.bits, i, 1);
  return Instancing_emit_selection(&mask.bits, invert, out);
}

// Counting starts at offset. With 8 instances, n = 3 and offset 1, skip_mode 0 selects 1, 4, 7 and
// any other value selects 2, 3, 5, 6. Instances before offset are selected in neither mode.
int Instancing_select_every_nth(const Instancing* inst, int32_t n, int32_t offset, int32_t skip_mode, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t count = inst->points.count;
  SelectionMask mask;
  if (!mask.Clear(count)) return 0;
  // A step of zero or less, or an offset past the end, is a success with an empty list. The test
  // also keeps the modulo below from dividing by zero.
  const bool empty = n <= 0 || (offset > 0 && static_cast<uint64_t>(offset) >= count);
  if (!empty) {
    const uint64_t s = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    const uint64_t step = static_cast<uint64_t>(n);
    for (uint64_t k = 0; s + k < count; ++k)
      if ((k % step == 0) == (skip_mode == 0)) BitArray_set(&mask.bits, s + k, 1);
  }
  return Instancing_emit_selection(&mask.bits, 0, out);
}

int Instancing_select_by_source_index(const Instancing* inst, int32_t value, int32_t invert, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  SelectionMask mask;
  if (!mask.Clear(n)) return 0;
  for (uint64_t i = 0; i < n; ++i)
    if (inst->source_index.data[i] == value) BitArray_set(&mask.bits, i, 1);
  return Instancing_emit_selection(&mask.bits, invert, out);
}

// The stored enable bits already are a classification, so they go straight to the emitter without
// a scratch mask.
int Instancing_select_enabled(const Instancing* inst, int32_t invert, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  return Instancing_emit_selection(&inst->points.enabled, invert, out);
}

}  // namespace brim

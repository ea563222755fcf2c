// What the selection files share: reading input lists, ranges and masks.
#pragma once

#include <cstdint>

#include "meshops/selections/selections.h"

namespace brim {

// An input list as unsigned entries; null data or a null list reads empty.
struct IdList {
  const uint32_t* ids;
  uint64_t count;
};
inline IdList Select_ids(const IntArray* list) {
  if (!list || !list->data) return IdList{nullptr, 0};
  return IdList{reinterpret_cast<const uint32_t*>(list->data), list->count};
}

// An inclusive float range from two ends in either order.
struct SelectRange {
  float lo, hi;
  bool holds(float v) const { return lo <= v && v <= hi; }
};
inline SelectRange Select_range(float a, float b) { return b < a ? SelectRange{b, a} : SelectRange{a, b}; }

// How many of mask[0, n) are non-zero; large masks are counted on the pool.
uint64_t Select_count(const uint8_t* mask, uint64_t n);

// Indices of the non-zero bytes, ascending, on the calling thread.
IntArray Select_mask_serial(const uint8_t* mask, uint64_t n);

// Appends v; on failure the list is freed (left empty) and 0 comes back.
inline int Select_push(IntArray* out, uint32_t v) {
  if (IntArray_push(out, static_cast<int32_t>(v))) return 1;
  PodArray_free(AsPod(out));
  return 0;
}

// Shortcuts into a topology's offset/list pairs, for valid indices.
inline const uint32_t* Topo(const IntArray& a) { return reinterpret_cast<const uint32_t*>(a.data); }

}  // namespace brim

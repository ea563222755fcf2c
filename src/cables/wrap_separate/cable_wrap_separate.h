// Cable separation: movable points pushed out of the segments of other
// curves. So far the parent lookup it uses.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"

namespace brim {

// (cable id, curve index) records, ordered by signed id then index.
struct CableWrapIdRecord {
  int64_t id;
  uint32_t curve;
};
int CableWrap_compare_id(const void* a, const void* b);

// Writes per curve of the view the index of the curve whose cable_id equals
// its cable_parent (the lowest such index), or -1 for none, a zero parent or
// curves without those attributes. 1, or 0 when the sort buffer cannot be
// had (out then holds -1 everywhere).
int CableWrapCurves_parent_map(const CableWrapCurves* view, int32_t* out);

}  // namespace brim

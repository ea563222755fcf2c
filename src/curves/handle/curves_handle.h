// The exported Curves handle is a Curves record in a block of its own from
// the C runtime heap: no header, no cached hash. This module makes and
// releases such blocks and computes the content hash the handle reports.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// A new block holding an empty set; null without memory.
Curves* CurvesHandle_create();
// Curves_free, then the block back to the heap. Null is ignored.
void CurvesHandle_release(Curves* c);

// Content hash of the set: positions, channels, offsets, flags,
// attributes and (when kept) ids and the next id. Stored frames and the
// cache take no part, so equal contents hash equally. 0 for null.
uint64_t Curves_hash(const Curves* c);

}  // namespace brim

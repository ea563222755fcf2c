// Expand: every open curve of two or more points lengthened by one new
// point before its first and one after its last, at a distance along the
// curve's direction at that end.
//
// Caller's thread.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// The lengthened set in out (cleared first; nothing more for a null out).
// blend (clamped to [0, 1], NaN 0) turns the end direction from the first
// segment's toward the one reaching two points in; ends 0 start, 1 end, 2
// both (larger values: 2). |distance| <= 1e-7 copies the source. A new
// point takes the channels and attribute values of the end it extends and
// a fresh id; copied points keep theirs. Closed and one-point curves are
// copied as they stand.
void Curves_expand(const Curves* source, float distance, float blend, uint32_t ends, Curves* out);

}  // namespace brim

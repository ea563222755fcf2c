// Hanging the loose ends of cables that lie along a parent cable, and the
// closest-point query on one cable that the tail passes share.
#pragma once
#include <cstdint>

#include "cables/wrap/cable_wrap.h"

namespace brim {

// Closest point on curve `curve` of the view to q, with the interpolated
// radius there. hint is the first point of a segment to search around
// (segments hint - 6 up to those ending before hint + 7), -1 for the whole
// curve; it is set to the segment found. The curve's first point is the
// answer until a segment is strictly nearer.
struct CableWrapClosest {
  float p[3];
  float radius;
};
CableWrapClosest CableWrap_closest_on_cable(const CableWrapCurves* view, uint64_t curve, const float q[3],
                                            int64_t* hint);

}  // namespace brim

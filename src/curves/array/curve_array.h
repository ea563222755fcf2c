// The curve array: a curve set replaced in place by a grid of copies of
// itself, copy v turned by v times a per-copy rotation and scaled by the
// per-copy scale to the power v, with an optional seeded jitter.
//
// Caller's thread; all result arrays are sized before the copy loop.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Counts below 1 count as 1; fewer than two copies leave the set as it is
// (its channels sized). Copies run z outermost, x innermost; rotation
// (degrees per copy) is Ry Rx Rz about the world origin, z first; radii
// scale by the largest |component| of the running scale. The result has
// no roll, attributes, ids or stored frames. When the copies would pass
// kCurvesMaxPoints or memory runs out the set stays unchanged.
void Curves_array(Curves* c, int32_t nx, int32_t ny, int32_t nz, Vec3 step, Vec3 rotation, Vec3 scale,
                  int32_t centre, Vec3 jitter, uint32_t seed);

}  // namespace brim

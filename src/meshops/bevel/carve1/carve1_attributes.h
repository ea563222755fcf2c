// Channel values of carved points and of piece corners.
#pragma once

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Three-float channel values (indexed by input point) of a carved point,
// and at a position inside a face in the frame of its first corner or of
// `corner` (absolute). Corner positions are those before any pull.
Vec3 Carve_point_attribute(const BevelState* s, const VectorArray* channel, uint32_t point);
Vec3 Carve_face_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, Vec3d position);
Vec3 Carve_corner_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, uint32_t corner,
                               Vec3d position);
// A carried corner channel's value at a piece corner: the corner's own
// value, the interpolation along its face edge, or the face's attribute at
// the point's position when a point moved or the corner lies inside.
Vec3 CarveCorner_channel_value(const BevelState* s, const CarveCorner* corner, int32_t channel);

}  // namespace brim

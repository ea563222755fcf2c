// The walks stage and the point locations the other stages share.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

int32_t Carve_walk_segments(BevelState* s, CarveState* carve);
CarveLocation Carve_point_location(const BevelState* s, const CarveState* carve, uint32_t point);
int32_t Carve_locate_point(BevelState* s, CarveState* carve, uint32_t point, int32_t owner, int32_t slot,
                           CarveLocation* out);
// A new point at the location; its index, or kBevelNone on allocation failure.
uint32_t Carve_new_point_at(BevelState* s, CarveState* carve, const CarveLocation* location);
int32_t Carve_grow_locations(BevelState* s, CarveState* carve);
Vec3d Carve_location_normal(const BevelState* s, const CarveLocation* location);
void Carve_relabel_face_steps(BevelState* s, CarveState* carve);

}  // namespace brim

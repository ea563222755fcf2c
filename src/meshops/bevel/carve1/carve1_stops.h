// The vids stage's stop points and the insert stage's edge split table.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Points of every stop: input points, one shared point per edge parameter.
int32_t Carve_assign_stop_points(BevelState* s, CarveState* carve);
// The edge split table from the runs and the insertion requests.
int32_t Carve_build_splits(BevelState* s, CarveState* carve);
// The split table's slot of the edge between points a and b, or kBevelNone.
uint32_t CarveSplit_find(const CarveState* carve, uint32_t a, uint32_t b);

}  // namespace brim

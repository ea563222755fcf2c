// The segments stage: the rails of every span and the runs of every vertex patch.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Two rails per span, then the runs of every vertex patch. 0 on allocation failure.
int32_t Carve_build_segments(BevelState* s, CarveState* carve);
// The resolved points bounding vertex `vertex`'s hole along its j-th face,
// in order (at most 4 segments + 300); their count.
uint32_t Carve_fan_side_chain(const BevelState* s, uint32_t vertex, uint32_t j, uint32_t* out);

}  // namespace brim

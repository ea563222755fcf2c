// The carve v2 clamp of the offsets where bands meet.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

uint32_t Carve2_clamp_offsets(Carve2State* state);
int32_t Carve2_bands_meet(const Carve2State* state, uint32_t e1, uint32_t e2, double gap, const double p1[3],
                          const double p2[3], double tolerance);

}  // namespace brim

// The carve v2 weld of the points the strips made.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Merges vertices joined by an edge of at most 0.001 x min_offset with an
// end at or above `first_new` into the smaller id. The number of unions;
// 0 when none, on memory, or when the weld was undone (the mesh then
// exactly as before). `edges` is stale afterwards.
uint32_t Carve2_weld_new_points(Carve2State* state, uint32_t first_new);

}  // namespace brim

// The carve v2 edge frames and cut rows.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Nine doubles per end of a selected edge: tangent, side into face 0,
// side into face 1; two records per edge (lo end, hi end).
inline constexpr size_t kCarve2FrameDoubles = 9;
int32_t Carve2_edge_frames(Carve2State* state, double* frames, int32_t* sheet_pairs);
int32_t Carve2_cut_rows(Carve2State* state);
uint32_t Carve2_keep_open_eaten(Carve2State* state);

}  // namespace brim

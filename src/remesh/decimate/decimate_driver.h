// The driver's pieces: option clamps, the target count and the triangle limit.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// The options with every clamp applied.
DecimateOptions Decimate_clamp_options(const DecimateOptions* options);
// Clamped options and the values derived from them into the state.
void Decimate_apply_options(DecimateState* s, const DecimateOptions* clamped);
// Triangles to collapse down to: ceil(live x ratio) in double, at least 1.
uint64_t Decimate_target_count(uint64_t live, float ratio);
// Whether needles exceed a fifth of the live triangles at this ratio.
int Decimate_wants_condition_fans(float ratio, uint64_t needles, uint64_t live);
// The most triangles a run accepts; a test may lower it (0 restores the
// default) and gets the previous value back.
uint64_t Decimate_set_triangle_limit(uint64_t limit);

}  // namespace brim

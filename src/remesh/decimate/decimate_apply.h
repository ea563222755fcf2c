// Collapse application: an accepted plan written into the working record.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Collapse application; touched null is the serial form.
void Decimate_apply_collapse(DecimateState* s, const CollapsePlan* plan, uint32_t* touched);
void Decimate_collapse_box(const DecimateState* s, const CollapsePlan* plan, double* lo, double* hi);
uint32_t Decimate_collapse_vertices(const DecimateState* s, uint32_t a, uint32_t b, uint32_t* out);
void Decimate_update_triangle(DecimateState* s, uint32_t triangle);
void ThinBvh_grow_leaf(DecimateState* s, uint32_t triangle);
void ThinBvh_grow_leaf_atomic(DecimateState* s, uint32_t triangle);

}  // namespace brim

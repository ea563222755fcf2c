// Steps of the hole-filling pipeline shared by its files. Only
// src/meshops/fill_holes/*.cpp includes this.
#pragma once

#include <cstdint>

#include "meshops/fill_holes/fill_holes.h"

namespace brim {

// Appends the filled records' patches to result->geometry in loop order and
// fills patch_face_offsets and patch_faces. 0 when memory runs out (the
// caller then empties the result).
[[nodiscard]] int FillHoles_assemble(FillHolesResult* result, uint64_t input_points, const BoundaryLoopList* loops,
                                     const HoleFillRecord* records, const FillHolesOptions* options);

}  // namespace brim

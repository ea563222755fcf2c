// Handing double-precision UVs over to float storage: a check that finds
// the triangles rounding would flip or distort, and a quantizer that snaps
// every UV vertex to floats itself and repairs flipped triangles by moving
// vertices a few units in the last place.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

// 1 when rounding u and v to float harms no triangle; otherwise 0 with
// failed[chart] set to 1 for the chart of every harmed triangle. Reads
// face_chart, u and v only.
int UvMesh_check_float_uvs(const UvMesh* mesh, uint8_t* failed);

// Replaces every corner's u and v by its UV vertex's float values, with
// flips repaired (inside [0, 1]^2 when unit_square is 1). 0 with u and v
// unchanged when a repair does not succeed, a non-degenerate triangle has
// zero UV area, a changed chart's boundary crosses itself, or memory runs
// out.
[[nodiscard]] int UvMesh_quantize_uvs(UvMesh* mesh, int unit_square);

}  // namespace brim

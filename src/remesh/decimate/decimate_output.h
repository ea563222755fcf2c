// Output: the live triangles written into the result mesh.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// The live triangles into result (initialised empty): points numbered by
// first use, per-point normals, texture coordinates and colours per point
// or per corner, surviving sharp input edges, named attributes on request.
// 0 after emptying result again.
int Decimate_write_output(DecimateState* s, Geometry* result);
// Corner flags on both corners of every output edge that a sharp input
// edge survives in; nothing when no output face carries one. 0 when an
// allocation fails.
int Decimate_write_sharp_corners(Geometry* result, const DecimateState* s, const uint32_t* face_triangle);

}  // namespace brim

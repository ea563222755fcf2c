// Polygon re-merge: faces of a triangulated cut result that share a key
// and form simple discs become one polygon per disc again, traced along
// the group's boundary. Groups that are not clean discs stay as they are.
// Free of any one cut's state: every cut that triangulates polygon faces
// calls it.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Rewrites g's faces, corners and per-corner channels (normals only with
// carry_corner_normals) in place. keys: one per face; face_count must be
// g's. The caller arrays (all three or none) hold one entry per corner and
// follow their corners. face_map, when given, receives per input face the
// output face now holding it. 1 on success or with nothing to do; 0 on a
// mismatch or failure, g unchanged.
[[nodiscard]] int Cut_remerge_polygons(Geometry* g, const uint64_t* keys, uint64_t face_count,
                                       int carry_corner_normals, IntArray* extra_a, IntArray* extra_b,
                                       FloatArray* extra_c, int32_t* face_map);

// Ascending order of unsigned 64-bit keys, for qsort-style sorts.
int EdgeKey_compare(const void* a, const void* b);

}  // namespace brim

// Small services every cutting operation shares: the profile clock, the
// mesh scale that relative tolerances follow, the positional hash behind
// every seeded choice, and equal-weight point normals of a triangle mesh.
// None of them keeps state.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Wall-clock milliseconds for profile lines; only differences mean anything.
double Cut_clock_ms();

// Largest side of the point bounds; 1.0 for null, no points, or a side not
// above 1e-20.
float Cut_extent(const Geometry* g);

// Non-finite or <= 0 gives 0, else min(v, 1).
float Cut_clamp01(float v);

// A float in [0, 1) from the top 23 bits of the splitmix64 mix of v.
float Cut_hash01(uint64_t v);

// The face's unit Newell normal; zero below squared length 1e-12.
Vec3 Cut_face_unit_normal(const Geometry* g, uint32_t face);

// One normal per point. On an all-triangle mesh every non-degenerate
// triangle adds its unit normal once, whatever its area; other meshes get
// MeshOps_vertex_normals. Empty when the array cannot be sized.
VectorArray Cut_triangle_vertex_normals(const Geometry* g);

}  // namespace brim

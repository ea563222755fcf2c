// Elastic contact: a mesh pressed against a target like an elastic skin.
// Points inside the target or nearer than the offset go onto its surface
// (plus the offset along the surface normal); each move is carried to the
// points within a geodesic radius, smoothed and tapered off, and a ring
// around the contact can bulge outward by a factor of the deepest move or
// by exactly what keeps a closed mesh's volume. A result that would leave
// free points inside the target is refused.
//
// All working data is taken once per call and freed before it returns; the
// mesh is written only at the end, in one piece. The smoothing passes run on
// the pool in fixed chunks, so results do not depend on the worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Deforms mesh where it meets target. radius > 0 is the geodesic reach,
// bulge >= 0 the bulge factor, strength in 0..1, surface_offset >= 0,
// preserve_volume non-zero for the exact volume bulge (closed, consistently
// oriented meshes only), weights null or one value in 0..1 per point.
// 1 when deformed or when there was nothing to do; 0 for invalid arguments,
// a refused result or a failure, with the mesh unchanged.
int32_t ElasticContact_run(Geometry* mesh, Geometry* target, float radius, float bulge, float strength,
                           float surface_offset, int32_t preserve_volume, const FloatArray* weights);

// Edge records of the neighbour graph: one per face corner.
struct EdgeKey {
  uint32_t lower;
  uint32_t higher;
  int32_t direction;  // +1 when the corner's point is the lower one
};
// qsort comparator: by lower point, then higher point, unsigned.
int ElasticContact_edge_key_compare(const void* a, const void* b);

// Smallest root in [0, bound] of a0 + a1 t + a2 t^2 + a3 t^3 (coefficients
// constant first), to within `tolerance` of the value: 1 with *root, or 0
// when the polynomial has none there.
int32_t Cubic_smallest_root(const double coefficients[4], double bound, double tolerance, double* root);

}  // namespace brim

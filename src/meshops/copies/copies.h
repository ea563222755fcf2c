// Copies of meshes stamped at points or on the components of another mesh,
// merged into one new mesh.
//
// Each copy is scaled per axis, rotated by Euler angles in degrees
// (R = Ry·Rx·Rz on column vectors) and moved to its point. The merged mesh
// keeps a channel (normals, UVs, colours, hard flags) only when every copy
// has it in the same layout. Results do not depend on the worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Fills `result` (initialised here; whatever it held is overwritten, not
// freed) with one copy per usable point. Rotations and scales: none or
// empty gives the default, one element applies to all, else per point
// (past the end: default). Source choice per point: no index list, point
// i mod the source count (always 0 for one source); one index, that
// source; else index i (points past the list are skipped). Points naming a
// missing or empty source are skipped. Empty on failure. Returns result.
Geometry* MeshOps_copy_to_points(Geometry* result, const Geometry* const* sources, uint64_t source_count,
                                 const VectorArray* positions, const VectorArray* rotations,
                                 const VectorArray* scales, const IntArray* source_indices);

// Copies `mesh` onto the components of `target`: kind 0 points, 1 edges,
// 2 faces, 3 corners (others: points), oriented by each component's frame
// (+Y along its normal) or by `rotation` when fixed_rotation is set, with
// seeded jitter of the angles (degrees) and of the scale (fraction).
// `selection` (may be null) picks components by index, in order, repeats
// kept, out-of-range entries dropped. Empty on failure. Returns result.
Geometry* MeshOps_copy_to_components(Geometry* result, const Geometry* mesh, Geometry* target, int32_t kind,
                                     int32_t fixed_rotation, Vec3 rotation, Vec3 scale, float rotation_jitter,
                                     float scale_jitter, uint32_t seed, const IntArray* selection);

}  // namespace brim

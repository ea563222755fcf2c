// Numbers about a whole mesh (area, volume, box) and the transforms that
// move its points, plus selection shrinking, which needs the same
// neighbourhoods.
//
// Measures never write the mesh, and bad input (a point index past the
// end, offsets outside the corner list) simply contributes nothing.
// Transforms touch positions and normals only. They drop no cache: the
// position-keyed caches see the new hash, and faces are unchanged, so the
// topology holds. Parallel paths give the same answer on any worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Total of the face areas, each face's being |Newell normal| / 2. 0 for
// null or no faces.
float Geometry_area(const Geometry* g);
// The absolute sum of signed tetrahedron volumes (origin and each fan
// triangle), terms in float and accumulated in double. The absolute value
// makes a closed mesh's volume independent of its winding. 0 for null or a
// record without face offsets.
float Geometry_volume(const Geometry* g);

// The box around all points; Bounds_empty() for null, no points or a
// coordinate array without storage. NaN coordinates are skipped axis by
// axis, so an axis that is NaN at every point stays at +inf and -inf.
Bounds Geometry_bounds(const Geometry* g);
// The same over points start .. end - 1 of three coordinate arrays.
Bounds Geometry_bounds_range(const float* x, const float* y, const float* z, uint64_t start, uint64_t end);
// (min + max) / 2 per axis (NaN without points).
Vec3 Geometry_center(const Geometry* g);
// Box size per axis; zero when the box is empty.
Vec3 Geometry_extent(const Geometry* g);
Vec3 Geometry_min(const Geometry* g);
Vec3 Geometry_max(const Geometry* g);

// Turns the mesh about the origin by Mat4_euler(rx, ry, rz), angles in
// radians. Normals turn too and are renormalised, (0, 1, 0) where they
// collapse.
void Geometry_rotate(Geometry* g, float rx, float ry, float rz);
// Applies the rotation part (upper 3x3) of m to every vector; no
// translation.
void Geometry_rotate_points(VectorArray* v, const Mat4& m);
// Multiplies the points component-wise; normals are multiplied by the
// inverse factors (0 for a factor of magnitude up to 1e-20) and made unit.
// Negative factors flip no face.
void Geometry_scale(Geometry* g, Vec3 factor);
void Geometry_scale_uniform(Geometry* g, float factor);
// Adds the offset to every point; normals are untouched.
void Geometry_translate(Geometry* g, Vec3 offset);

// Peels `steps` rings off a face selection: each step drops the selected
// faces that share an edge with an unselected one. Returns a new sorted
// array without duplicates or out-of-range faces (steps <= 0 just tidies
// the input), owned by the caller. Empty for null, no faces, or when the
// topology or memory is missing.
IntArray Geometry_shrink_face_selection(Geometry* g, const IntArray* selection, int32_t steps);
// Point version: neighbours are the points joined by an edge. Isolated
// points are never peeled.
IntArray Geometry_shrink_point_selection(Geometry* g, const IntArray* selection, int32_t steps);

}  // namespace brim

// Whole-mesh measures and point transforms of a Geometry: surface area,
// enclosed volume, axis-aligned bounds with their centre, size and corners,
// rotation, scaling and translation of the points (normals kept consistent),
// and the shrinking of a face or point selection by whole rings.
//
// Measures only read the mesh; a corner whose point index is out of range,
// or a face whose offsets leave the corner list, adds nothing. Transforms
// change positions (and normals) only: they release no cache, since the
// caches keyed by the position hash notice the change, and the topology
// stays valid. Bounds and rotation of large point sets run parallel loops;
// their results do not depend on the number of workers.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/math/math.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Sum of the face areas (half the length of each face's Newell normal);
// 0 for null or a mesh without faces.
float Geometry_area(const Geometry* g);
// |sum of the signed volumes of the fan triangles of every face|, the terms
// in single precision and the sum in double; 0 for null or an empty
// face_offsets. A closed mesh gives its volume whichever way it is wound.
float Geometry_volume(const Geometry* g);

// Bounds of every point; the empty box for null, no points or a coordinate
// array without storage. A NaN that enters the running box makes the next
// point restart it.
Bounds Geometry_bounds(const Geometry* g);
// Bounds of the points [start, end) of three coordinate arrays.
Bounds Geometry_bounds_range(const float* x, const float* y, const float* z, uint64_t start, uint64_t end);
// (min + max) / 2 per axis (NaN without points).
Vec3 Geometry_center(const Geometry* g);
// max - min per axis when the bounds are valid, else (0, 0, 0).
Vec3 Geometry_extent(const Geometry* g);
Vec3 Geometry_min(const Geometry* g);
Vec3 Geometry_max(const Geometry* g);

// Rotates points and normals about the origin by Mat4_euler(rx, ry, rz)
// (radians); normals are then made unit ((0, 1, 0) where they vanish).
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

// The selection minus, `steps` times, every selected face with an edge
// neighbour outside the selection (one ring per step). The result is sorted,
// without repeats or indices past the face count; steps <= 0 only cleans the
// selection. Empty for null, a mesh without faces, or when memory or the
// edge topology cannot be had. The caller frees the result.
IntArray Geometry_shrink_face_selection(Geometry* g, const IntArray* selection, int32_t steps);
// The same over points, a point's neighbours being the other ends of its
// edges; a point without edges stays selected.
IntArray Geometry_shrink_point_selection(Geometry* g, const IntArray* selection, int32_t steps);

}  // namespace brim

// Convex hulls of prototype geometries for the settling solver: a bounded
// hull (at most 64 vertices) with its merged face planes, their areas and
// the vertices on each plane, the hull's volume and its centre of volume,
// and one array per coordinate so support scans can read 8 at a time.
//
// A StackHull is a plain fixed-size value without pointers: a caller may
// keep many in one zeroed block and copy them as bytes. Coordinates are
// those of the prototype, before any instance transform. Only the prototype's point positions are
// read, never its faces. Both builders may run on any thread.
#pragma once

#include <cstdint>

#include "runtime/math/math.h"

namespace brim {

struct Geometry;

// Capacities of a hull record.
inline constexpr int32_t kStackHullMaxVertices = 64;
inline constexpr int32_t kStackHullMaxPlanes = 128;
// A hull box larger than the prototype's by this factor on some axis is
// replaced by the fitted hull when that one can be built.
inline constexpr float kStackHullOvershoot = 1.15f;

struct StackHullPlane {
  Vec3 normal;           // unit, pointing away from the vertex mean
  float offset;          // dot(normal, p) for points p of the plane
  float area;            // summed area of the hull triangles merged into the plane
  uint64_t vertex_mask;  // bit k: hull vertex k lies on the plane (within the plane tolerance)
};

struct StackHull {
  Vec3 vertices[kStackHullMaxVertices];  // the first vertex_count are valid
  Vec3 centroid;                         // volume centroid (vertex mean without volume)
  // Vertex coordinates by slot, padded with copies of the last vertex so
  // a scan may read all 64 slots without checking the count.
  float lane_x[kStackHullMaxVertices];
  float lane_y[kStackHullMaxVertices];
  float lane_z[kStackHullMaxVertices];
  float volume;
  StackHullPlane planes[kStackHullMaxPlanes];  // the first plane_count are valid
  int32_t vertex_count;                        // 1..64 in a usable hull
  int32_t plane_count;                         // 1..128 in a usable hull
};

// Zeroes out, then builds the hull of the prototype's points (capped at 64
// vertices, replaced by StackHull_fitted_hull when the capped hull's box
// overshoots the prototype's by more than 15% on an axis and the fitted one
// builds). True for a hull with one or more planes. False, leaving counts
// of zero or a partial record the caller must not use, for a null argument,
// a hull that cannot be built, more than 64 vertices or 128 distinct planes.
bool StackSolve_build_prototype_hull(const Geometry* prototype, StackHull* out);

// The hull of a polytope bounding the prototype along 26 directions (axes, face
// diagonals and corner diagonals, each pushed out to the farthest point plus
// a small margin) as a triangle Geometry in `out`, which must hold no
// storage on entry. False for a null argument, a polytope of more than 64
// corners or a hull that cannot be built.
bool StackHull_fitted_hull(const Geometry* prototype, Geometry* out);

}  // namespace brim

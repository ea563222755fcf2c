// Where a component of a mesh sits and how it is turned: the position,
// normal and orientation of one point, edge, face, shell or corner uv, for
// operations that place things on the parts of a mesh; and read-only views
// of a face's corners and an edge's two points.
//
// Every query returns a value: a missing index or missing data gives a fixed
// fallback vector. Edges are numbered as in the mesh's edge topology, shells
// as in its shell cache; queries about them build those caches on first use
// (hence the mutable mesh), so they follow the caches' concurrency rules and
// must not run while another thread changes the mesh.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

// Component kinds.
inline constexpr uint32_t kComponentPoint = 0;
inline constexpr uint32_t kComponentEdge = 1;
inline constexpr uint32_t kComponentFace = 2;
inline constexpr uint32_t kComponentShell = 3;
inline constexpr uint32_t kComponentCorner = 4;  // its uv

// 32-bit indices inside the mesh's own arrays, valid until the mesh changes.
struct GeometryIndexView {
  const uint32_t* data;
  uint64_t count;
};

// Point: its coordinates; edge: the midpoint of its two points; face: the
// average of its corner points; shell: the average of its faces' centres;
// corner: its uv (the per-corner uv, else the uv of its point when uvs are
// per point). (0, 0, 0) for an index out of range, missing data, an empty
// shell, another kind or a null mesh.
Vec3 Geometry_component_position(Geometry* g, uint32_t kind, uint32_t index);

// Point: Geometry_point_normal; edge: the normalised sum of its faces' unit
// normals, (0, 0, 1) when that vanishes or the edge is missing; face: its
// unit normal; shell: the normalised sum of its faces' unit normals, (0, 1, 0)
// when that vanishes or the shell is missing or empty; corner (0, 0, 0);
// another kind (0, 1, 0).
Vec3 Geometry_component_normal(Geometry* g, uint32_t kind, uint32_t index);

// Orientation as Euler angles in degrees (Mat3_to_euler_degrees): edges from
// their direction and normal, faces from their tangent and normal, other
// kinds from the component normal alone; corners (0, 0, 0).
Vec3 Geometry_component_frame(Geometry* g, uint32_t kind, uint32_t index);

// The stored normal made unit when it has a squared length above 1e-20
// ((0, 0, 0) when that is below 1e-12); otherwise the normalised sum of the
// unit normals of the point's faces (a face once per corner on the point);
// (0, 0, 0) for a point out of range, no faces or no topology.
Vec3 Geometry_point_normal(Geometry* g, uint32_t point);

// The edge's lower and higher point (count 2), or {null, 0} for an edge out
// of range or no topology.
GeometryIndexView Geometry_edge_points_view(Geometry* g, uint32_t edge);
// The face's corner point indices, or {null, 0} for a face out of range or
// offsets that decrease or leave the corner list.
GeometryIndexView Geometry_face_corners_view(const Geometry* g, uint32_t face);

}  // namespace brim

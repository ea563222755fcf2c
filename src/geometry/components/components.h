// Components: a single point, edge, face, shell or corner (its uv) of a
// mesh, queried for where it is, which way it faces and how it is turned,
// for code that attaches things to parts of a mesh. Also borrowed index
// views of a face's points and an edge's ends, and the frames of a whole
// domain at once.
//
// Queries always answer; a bad index or absent data gives a fixed fallback
// vector. Edge and shell numbers are those of the mesh's topology and shell
// cache, which these queries build on demand (hence the non-const mesh), so
// they obey the cache rules: fine alongside other readers, never during an
// edit.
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

// Position of a component: a point's coordinates, an edge's midpoint, a
// face's point mean, a shell's mean of face centres, a corner's uv (its own
// if uvs are per corner, its point's if per point). The origin for a bad
// index, missing data, an empty shell, an unknown kind or a null mesh.
Vec3 Geometry_component_position(Geometry* g, uint32_t kind, uint32_t index);

// Facing direction: points use Geometry_point_normal; faces their unit
// normal; edges and shells the normalised total of their faces' unit
// normals, with fallback +Z for edges and +Y for shells when it cancels or
// the element is missing. Corners give zero; unknown kinds +Y.
Vec3 Geometry_component_normal(Geometry* g, uint32_t kind, uint32_t index);

// Orientation, as Mat3_to_euler_degrees of a frame: for an edge, built from
// its direction and normal; for a face, from its tangent and normal; for
// anything else, from its normal alone. Corners give zero.
Vec3 Geometry_component_frame(Geometry* g, uint32_t kind, uint32_t index);
// The same orientation for every element of a domain at once (0 faces,
// 1 edges, else points): faces from their tangent and unit normal, points
// from their normal (stored per point, else computed), edges as
// Geometry_component_frame. Empty for null or on failure.
VectorArray MeshOps_domain_frames(Geometry* g, uint32_t domain);

// A point's normal. A stored normal for the point (channel on and long
// enough) is used when |n|^2 > 1e-20: normalised, or zero if |n|^2 < 1e-12.
// Otherwise its faces' unit normals, once per corner on the point, summed
// and normalised. Zero for a bad point, no faces or no topology.
Vec3 Geometry_point_normal(Geometry* g, uint32_t point);

// The edge's two points, lower first, as a view of count 2; empty for a bad
// edge or when there is no topology.
GeometryIndexView Geometry_edge_points_view(Geometry* g, uint32_t edge);
// The face's points in corner order; empty for a bad face or broken
// offsets.
GeometryIndexView Geometry_face_corners_view(const Geometry* g, uint32_t face);

// ---- frames

// Frames are Mat3s with unit columns X, Y, Z where Y is the normal and X
// leans towards the tangent. "Normalise" below leaves zero vectors alone.
//
// Y: the normal, or +Y if it is shorter than 1e-20. X: the tangent with its
// Y part removed; if nothing is left, Y x Z-axis (Y x X-axis when Y is
// within about 23 degrees of Z, i.e. |Y.z| >= 0.92); if still nothing, +X.
// Then Z = X x Y and X = Y x Z, each normalised.
Mat3 MeshOps_frame_from_normal_tangent(Vec3 tangent, Vec3 normal);
// As above with no tangent, so X comes from the fallback axis.
Mat3 MeshOps_frame_from_normal(Vec3 normal);
// The (x, y, z) angles in degrees that Mat4_euler would turn into this
// frame (order Ry Rx Rz). When x is at +-90 degrees (|cos x| <= 1e-6) the
// split is ambiguous and z is taken as 0.
Vec3 Mat3_to_euler_degrees(const Mat3& frame);

}  // namespace brim

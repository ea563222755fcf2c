// Components: a single point, edge, face, shell or corner (its uv) of a
// mesh, queried for where it is, which way it faces and how it is turned,
// for code that attaches things to parts of a mesh. Also borrowed index
// views of a face's points and an edge's ends.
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

}  // namespace brim

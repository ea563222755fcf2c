// Primitive generators: new meshes built from nothing or from caller arrays.
//
// Every body starts `out` afresh (Geometry_init; whatever it held is not
// freed), builds a Y-up mesh centred on the origin whose faces wind
// counter-clockwise seen from outside, and never reports an error: counts
// below their minimum are clamped, unusable input gives an empty mesh, and
// so does an allocation that fails. `level` multiplies every segment count
// before clamping and `scale` every length; ring point j of n sits at angle
// 2*pi*j/n from +X towards +Z. A corner flag marks the edge to the next
// corner of its face as hard.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Copies caller arrays into a mesh if they are consistent (face offsets
// from 0 up to the corner count without going back, every corner naming an
// existing point, read as unsigned); an empty mesh otherwise. Normals, UVs and colours are taken only at
// the point count, hard flags only at the corner count. The last four may be
// null.
void Primitives_from_arrays(Geometry* out, const VectorArray* points, const IntArray* face_offsets,
                            const IntArray* corner_points, const VectorArray* normals, const VectorArray* uvs,
                            const VectorArray* colors, const IntArray* hard_flags);

// Box of size sx, sy, sz with shared lattice points, per-corner UVs and the
// twelve box edges hard.
void Primitives_create_cube(Geometry* out, int32_t level, float scale, float sx, float sy, float sz, int32_t nx,
                            int32_t ny, int32_t nz);
// One-segment box spanning [min, max].
void Primitives_create_bounds(Geometry* out, Vec3 min, Vec3 max);
// Plane in XZ facing +Y, per-point normals and UVs.
void Primitives_create_plane(Geometry* out, int32_t level, float scale, float width, float depth, int32_t nx,
                             int32_t nz);
// Triangle fan around a centre point, facing +Y.
void Primitives_create_disk(Geometry* out, int32_t level, float scale, float radius, int32_t segments);
// One face through the points (scaled); empty below 3 points.
void Primitives_create_polygon(Geometry* out, float scale, const VectorArray* points);
// Faceted mesh from caller faces: every face of 3 or more corners gets its
// own points. A face that names a point outside `points`, or runs past the
// corner list, is skipped, never read.
void Primitives_create_polyhedron(Geometry* out, const VectorArray* points, const IntArray* face_offsets,
                                  const IntArray* corner_points, float scale);
// Faceted platonic solids; `size` is the circumradius.
void Primitives_create_tetrahedron(Geometry* out, float size);
void Primitives_create_octahedron(Geometry* out, float size);
void Primitives_create_icosahedron(Geometry* out, float size);

// UV sphere with pole points; fewer than 2 rings leaves only the poles.
void Primitives_create_sphere(Geometry* out, int32_t level, float scale, float radius, int32_t rings,
                              int32_t segments);
// Cube lattice pushed onto the sphere: 6 s^2 quads, UVs in a cross atlas.
void Primitives_create_sphere_quad(Geometry* out, int32_t level, float scale, float radius, int32_t subdivisions);
// Cylinder with hemispherical ends; `height` is the total height.
void Primitives_create_capsule(Geometry* out, int32_t level, float scale, float radius, float height,
                               int32_t segments, int32_t rings, int32_t cap_rings);
// Cone with its base at -h/2 and the apex at +h/2; per-corner normals.
void Primitives_create_cone(Geometry* out, int32_t level, float scale, float radius, float height, int32_t segments,
                            int32_t rings);
// Cylinder, solid or hollow (inner radius above 1e-6), with simple caps
// (cap rings below 1), ringed caps or none.
void Primitives_create_cylinder(Geometry* out, int32_t level, float scale, float radius, float height,
                                int32_t segments, int32_t height_segments, int32_t caps, int32_t cap_rings,
                                float inner_radius);
// Torus around the Y axis.
void Primitives_create_torus(Geometry* out, int32_t level, float scale, float major_radius, float minor_radius,
                             int32_t ring_segments, int32_t tube_segments);

}  // namespace brim

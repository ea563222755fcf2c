// The mesh as triangles: index arrays that view each face as n - 2
// triangles (point ids, corner slots, source faces), and the triangulated
// copy of a mesh with its channels, flags and attributes carried along.
//
// Triangulation methods: 0 the fan, 1 the projected triangulation (ear
// clipping in the face's plane), 2 the polygon triangulator (quad
// splits, ear clipping and Delaunay flips); both 1 and 2 fall back to the
// fan for faces they cannot handle, so every method yields exactly n - 2
// triangles per face of n >= 3 corners, wound like the face, faces in order.
// The index routines take the method unsigned: any value above 2 is the fan.
//
// Faces whose offsets run backwards or past the corner list count as having
// no corners. Results are new arrays owned by the caller; the source mesh is
// only read (apart from its cached face-kind summary).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Three ids per triangle for every selected face (every face without a
// selection) of n >= 3 corners: point ids (flag 0) or corner slots (flag 1),
// by method 0, 1 or 2 (other values: the fan). Empty for null or on
// failure. Parallel over faces.
IntArray MeshOps_triangulate_faces(const Geometry* g, const IntArray* selection, int method, int flag);

// Point ids, three per triangle. Without a selection on an all-triangle mesh
// a copy of the corner point indices; methods 0..2 through
// MeshOps_triangulate_faces; larger methods the fan. Empty for null, for a
// selection with no entries, or on failure.
IntArray MeshOps_triangle_vertex_indices(const Geometry* g, uint32_t method, const IntArray* selection);
// Corner slots (positions in the corner list), as above; the identity for an
// all-triangle mesh without a selection.
IntArray MeshOps_triangle_corner_indices(const Geometry* g, uint32_t method, const IntArray* selection);
// The source face of each triangle of those arrays (the method does not
// change it): n - 2 entries per selected face of n >= 3 corners.
IntArray MeshOps_triangle_face_indices(const Geometry* g, uint32_t method, const IntArray* selection);

// Selected faces of 3 or more corners become triangles (method 0 the fan, 2
// the polygon triangulator, other values the projected triangulation); all
// other faces stay whole with their corners in order. Fills the corner
// slots, the face offsets (starting at 0) and the source face of every
// output face. 1, or 0 with the three outputs emptied. Null selection: 0.
[[nodiscard]] int MeshOps_triangulate_selected_faces(const Geometry* g, int method, const IntArray* selection, IntArray* slots,
                                       IntArray* face_offsets, IntArray* source_faces);

// The attribute table of `source` copied into `result`, re-indexed for a
// result whose corners come from `corner_slots` and whose faces from
// `source_faces`: edge attributes emptied, face attributes gathered by
// source face, corner attributes (both corner domains) by slot, point and
// other attributes kept. Indices out of range give zero elements. 1, or 0 on
// failure (result's table then empty).
[[nodiscard]] int MeshOps_carry_attributes(const Geometry* source, Geometry* result, const IntArray* corner_slots,
                             const IntArray* source_faces);

// The triangulated copy of `source` into `result` (an initialised record,
// freed and replaced). Without a selection every face of 3 or more corners
// becomes n - 2 triangles by the method (as MeshOps_triangle_corner_indices);
// with one, only the selected faces do (as
// MeshOps_triangulate_selected_faces) and the others stay whole. Positions
// are copied unchanged; normals, UVs and colours that are present keep
// their layout (per point copied, per corner gathered through the slots),
// corner flags and attributes follow their corners and faces. When no face
// results (no face of 3 or more corners without a selection) the result is
// an empty mesh, points included, and 1 is returned. 0 with an empty mesh
// for a null source or on failure (a slot out of range, an allocation or
// the attribute carry failing). The result has no derived caches.
[[nodiscard]] int MeshOps_triangulate_mesh(const Geometry* source, int method, const IntArray* selection, Geometry* result);

}  // namespace brim

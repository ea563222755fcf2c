// Building and growing a Geometry: points and faces one at a time or from
// index lists with -1 separators, meshes from a point array and such a list,
// appending one mesh to another, and welding close points.
//
// Every operation here changes the mesh it is given and ends with
// Geometry_invalidate of it, so the cache block is dropped and the topology
// marked stale. Channels (normals, uvs, colours) and corner flags are kept in
// step with the points and corners they belong to; a channel whose values
// cannot be extended is dropped (its has_ flag cleared) rather than left
// half extended. All of it runs on the caller's thread except the offsetting
// of large index arrays in Geometry_append, which uses parallel loops.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Appends p and returns its index (the point count before the call); every
// flagged channel gains its default whatever its form: normal (0, 1, 0),
// uv (0, 0, 0), colour (1, 1, 1). When p cannot be stored nothing changes
// and the index it would have had is returned. 0 for null.
uint32_t Geometry_add_point(Geometry* g, Vec3 p);

// Appends one face of n corners. Per-corner channels (flag set, one value
// per corner) gain their defaults and corner flags (one per corner) gain 0.
// Returns 1 when the face was added; 0 and nothing changed for a null mesh
// or list, n < 3, an index outside 0 .. point count - 1, or storage that
// cannot be had.
int Geometry_add_face(Geometry* g, const int32_t* indices, uint64_t n);
int Geometry_add_triangle(Geometry* g, int32_t a, int32_t b, int32_t c);
int Geometry_add_quad(Geometry* g, int32_t a, int32_t b, int32_t c, int32_t d);

// Splits the list at each -1 and adds every run of at least 3 indices as one
// face (shorter runs and faces Geometry_add_face refuses are skipped). 0 for
// a null mesh or when a face buffer cannot be allocated (the faces before it
// stay added); 1 otherwise, also for a null list or count 0.
int Geometry_add_faces(Geometry* g, const int32_t* indices, uint64_t count);

// Appends the points (when given), then the faces of the -1-separated list,
// whose indices count from the first new point; a run holding another
// negative index is skipped. 0 for a null mesh or a failed allocation, else 1.
int Geometry_add_polygons(Geometry* g, const VectorArray* points, const int32_t* indices, uint64_t count);

// A new, initialised mesh filled by Geometry_add_polygons. It holds no
// caches, so it may be returned by value; the caller frees it.
Geometry Geometry_from_polygons(const VectorArray* points, const int32_t* indices, uint64_t count);

// Appends s to d: points, faces (s's point indices offset by d's point
// count; an index outside s's points stays out of range as -1), channels
// reconciled between their per-point / per-corner / missing forms, corner
// flags and attributes. Nothing happens when either is null or s's
// face_offsets is empty. s may be d.
void Geometry_append(Geometry* d, const Geometry* s);

// The attribute step of Geometry_append, for d's state before the append:
// every attribute of d (domains 1, 2, 3, 4, 9) is resized to offset + s's
// element count of its domain and takes s's values of the same name hash,
// domain, type and component count from the offset on; attributes only s
// has are added to d with d's elements zeroed. Offsets are d's point, edge,
// face and corner counts before the append.
void Geometry_append_attributes(Geometry* d, const Geometry* s, uint64_t point_offset, uint64_t edge_offset,
                                uint64_t face_offset, uint64_t corner_offset);

// Merges points at most `distance` apart (transitively) into the one of
// lowest index, placed at their mean, and re-indexes the mesh. Nothing
// happens for null, a distance that is not finite and above 0, or fewer
// than 2 points.
void Geometry_weld(Geometry* g, float distance);

}  // namespace brim

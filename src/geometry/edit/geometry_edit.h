// Growing meshes: adding points and faces singly or from -1-separated
// index lists, building a mesh from points plus such a list, joining two
// meshes, and welding points that lie close together.
//
// Each edit finishes with Geometry_invalidate, so caches and topology are
// never stale afterwards. Channels and corner flags grow along with the
// points and corners they describe; if a channel cannot grow it is switched
// off (has_ flag cleared) instead of being left short. Only the index
// offsetting inside Geometry_append uses the pool.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Adds a point and returns its index, i.e. the old point count. Each
// enabled channel, per point or per corner alike, gets a default entry:
// normal +Y, uv 0, colour white. If the point cannot be stored the mesh is
// unchanged but the would-be index is still returned. 0 for null.
uint32_t Geometry_add_point(Geometry* g, Vec3 p);

// Adds a face over n existing points. Enabled per-corner channels get
// default entries, and per-corner flags a 0 each. 0, with the mesh as it
// was, for null input, fewer than 3 indices, an index that is not a point,
// or no memory.
int Geometry_add_face(Geometry* g, const int32_t* indices, uint64_t n);
int Geometry_add_triangle(Geometry* g, int32_t a, int32_t b, int32_t c);
int Geometry_add_quad(Geometry* g, int32_t a, int32_t b, int32_t c, int32_t d);

// Cuts the list at every -1 and adds each piece of 3+ indices as a face;
// shorter pieces, and faces Geometry_add_face rejects for their indices,
// are skipped. 1 even for an empty or null list; 0 for a null mesh, or when
// memory for a face runs out, with the mesh as it was.
int Geometry_add_faces(Geometry* g, const int32_t* indices, uint64_t count);

// Adds `points` (if any) and then the faces of a -1-separated list whose
// indices are relative to the first added point. A piece with some other
// negative index is skipped. 0 for a null mesh or no memory.
int Geometry_add_polygons(Geometry* g, const VectorArray* points, const int32_t* indices, uint64_t count);

// Geometry_add_polygons into a fresh mesh, returned by value (it has no
// caches pointing into itself yet); the caller frees it.
Geometry Geometry_from_polygons(const VectorArray* points, const int32_t* indices, uint64_t count);

// Adds all of s to d. s's faces are renumbered onto the new points; an
// index that was not one of s's points becomes -1 so it cannot land on a
// real one. Channels are reconciled when the two meshes store them
// differently (per point, per corner, or not at all); flags and attributes
// follow. No-op for null input or an s without face offsets. d == s is
// allowed. 0 when s could not be added whole: more than 2^32 points or
// corners, or memory ran out (d is then as it was, or holds s's points and
// faces without some of the channels, flags or attributes, so a caller that
// needs the whole join discards d); 1 otherwise, also for the no-ops.
int Geometry_append(Geometry* d, const Geometry* s);

// Geometry_append's attribute part, called with d's element counts from
// before the append as offsets. Each of d's mesh-domain attributes grows by
// s's count for its domain, and the tail is filled from s's attribute with
// matching name hash, domain, type and components (zeros if s has none).
// Attributes only s has are created on d, zero over d's own elements.
void Geometry_append_attributes(Geometry* d, const Geometry* s, uint64_t point_offset, uint64_t edge_offset,
                                uint64_t face_offset, uint64_t corner_offset);

// Makes the channels picked by the three switches per corner, each corner
// taking its point's value; the caller says they are per point, since a
// channel as long as both counts cannot say so itself. A channel that is
// off or not one per point is left alone; one whose copy fails is dropped.
// Nothing changes when corner k names point k throughout, as both readings
// then agree. 0 when a channel was dropped.
int Geometry_point_channels_to_corners(Geometry* g, bool normals, bool uvs, bool colors);

// Reverses the winding of every face, each keeping its first corner. The
// per-corner channels (one value per corner), hard flags and corner
// attributes stay with their corners and sides; per-point data and
// positions do not change.
void Geometry_reverse_winding(Geometry* g);

// Welds points within `distance` of each other, chains included: each group
// becomes its lowest-numbered point, moved to the group's mean, and the
// mesh is renumbered. Does nothing for null, fewer than 2 points, or a
// distance that is not a positive finite number.
void Geometry_weld(Geometry* g, float distance);

}  // namespace brim

// Topology edits: removing faces, edges and points, compacting unused
// points, collapsing, splitting and flipping edges, reversing the winding of
// faces, inflating along normals and pairing triangles into quads.
//
// Every routine edits the mesh in place on the calling thread (fanning out
// to the pool for large loops) and leaves channels, corner flags and named
// attributes consistent with the new faces. Edges are named by their index
// in the mesh's EdgeTopology. Bad indices in a list are skipped silently.
// Results never depend on the worker count.
//
// Failure rule: every new array is allocated before anything is moved into
// the mesh, so a failed allocation leaves the mesh as it was.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ removal

// Deletes the listed faces (indices past the face count ignored); per-corner
// channels, corner flags and face and corner attributes follow the kept
// corners, edge attributes are zeroed when the edge count changes. A null
// or empty list deletes nothing. compact: also drop points no face uses
// (which never removes points of a mesh left without corners). ring_count
// is reserved and must be 0.
void MeshOps_delete_faces(Geometry* g, const IntArray* faces, int compact, int ring_count);
// Deletes every face with a corner on a listed point; the points themselves
// only go with compact.
void MeshOps_delete_vertices(Geometry* g, const IntArray* points, int compact);
// Pairs (2k, 2k + 1) of points; deletes every face with a side between the
// two points of a pair, either direction, the closing side included.
void MeshOps_delete_edges(Geometry* g, const IntArray* pairs, int compact);
// Removes points no corner refers to, renumbering the rest in order;
// per-point channels and owned point attributes follow. A mesh whose points
// are all used (or that has no corner) is left exactly as it was.
void MeshOps_compact_unused_vertices(Geometry* g);
// Edges of the mesh's topology; 0 when it cannot be built.
uint32_t MeshOps_edge_count(Geometry* g);

// Compacts owned point attributes of old_count elements to new_count using
// the used marks and remap table. 0 when an allocation failed (nothing
// changed then).
[[nodiscard]] int MeshOps_compact_point_attributes(Geometry* g, const uint8_t* used, const int32_t* remap,
                                                   uint64_t old_count, uint64_t new_count);

// Point-face lists of a topology whose counts are already set: offsets of
// point count + 1 and the faces of each point's corners in face order. 0
// when memory runs out.
[[nodiscard]] int EdgeTopology_fill_point_faces(const Geometry* g, EdgeTopology* t);

// ------------------------------------------------------------ edge edits

// Merges the two points of each listed edge at their midpoint as long as
// every surrounding face keeps three distinct points; a point takes part in
// at most one collapse per call. Reads BRIM_COLLAPSE_PROFILE on each call.
void MeshOps_edges_collapse(Geometry* g, const IntArray* edges);

// Inserts a point on each listed edge (parameter from `params` when given,
// else 0.5, measured from the lower point) and threads it into every face
// on the edge; cut_count >= 2 halves the pieces again per extra pass. The
// new points go to `created` (emptied first) in creation order when given.
// Reads BRIM_SPLIT_PROFILE on each call.
void MeshOps_edges_split(Geometry* g, const IntArray* edges, const FloatArray* params, int32_t cut_count,
                         IntArray* created);
// Whether MeshOps_edges_split with these edges and cut_count (below 1 as 1)
// leaves a mesh whose points and corners stay within kGeometryIndexMax:
// each distinct listed edge gains 2^cuts - 1 points, and each corner on it
// as many corners. Builds the cached edge topology; changes nothing else.
bool MeshOps_edges_split_fits(Geometry* g, const IntArray* edges, int32_t cut_count);
// Edge index of the pair (a, b) in either order, or -1.
int64_t EdgeTopology_find_edge(const EdgeTopology* t, uint32_t a, uint32_t b);

// Turns the diagonal of each listed edge's two triangles, keeping their
// facing; refuses degenerate results. An edge whose faces an earlier entry
// of the same call rewrote is skipped.
void MeshOps_edges_flip(Geometry* g, const IntArray* edges);

// ------------------------------------------------------------ winding

// Reverses every face; corner data and side flags stay with their corners
// and sides; per-point normals are recomputed.
void MeshOps_flip(Geometry* g);
// Reverses the listed faces (a null or empty list: nothing here; the export
// turns an empty list into all faces). detach: points shared with other
// faces are copied first so normals can point the other way.
void MeshOps_flip_faces(Geometry* g, const IntArray* faces, int detach);

// ------------------------------------------------------------ inflate

// Moves every point by distance along its per-point normal (recomputed when
// the channel is not per point). Nothing for |distance| < 1e-20.
void MeshOps_inflate(Geometry* g, float distance);
// The points of the listed faces only; a list as long as the face count
// moves every point.
void MeshOps_inflate_faces(Geometry* g, const IntArray* faces, float distance);

// ------------------------------------------------------------ quads

// Merges pairs of adjacent triangles into quads, best pairs first. Reads
// BRIM_QUAD_PROFILE on each call.
void MeshOps_quadrangulate(Geometry* g);

}  // namespace brim

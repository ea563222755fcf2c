// Subdivision: every face of k corners becomes k quads around a new point
// inside it (the face point), through new points on its sides (the edge
// points). Linear passes put edge points at side midpoints and face points
// at centroids and leave old points alone; smooth passes follow the
// Catmull-Clark rules, with boundary and non-manifold crease rules.
//
// A pass builds the whole new mesh beside the old one and swaps it in only
// once every stage worked, so a failed pass leaves the caller's mesh as it
// was. Normals, UVs, colours, corner flags and every named attribute travel
// to the new mesh. Passes fan out over the pool; results do not depend on
// the worker count.
//
// Layout of a whole-mesh pass over p points, e edges and f faces: the old
// points, then edge point p + edge id, then face point p + e + face; new
// face i is the quad made from old corner i, with corners (old point, edge
// point of the side leaving it, face point, edge point of the side entering
// it).
//
// BRIM_SUBDIV_PROFILE (read on every pass, any value) prints one timing
// line per pass to standard error.
#pragma once

#include <cstdint>

#include "geometry/rebuild/rebuild.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

inline constexpr int32_t kSubdivLinear = 0;
inline constexpr int32_t kSubdivSmooth = 1;

// One distinct side of the mesh (an unordered point pair): lower and
// higher point, the face where it was first met, the second distinct face
// on it (-1 while none) and the number of distinct faces on it (1:
// boundary). The rebuild record's stencil reads the same records.
using SubdivEdge = RebuildStencilEdge;

// Edges numbered in the order they are first met, faces in order and each
// face's corners in order; corner_edges names the edge of the side from
// each corner to the next corner of its face. Engine heap.
struct SubdivEdgeTable {
  SubdivEdge* edges;
  uint64_t count;
  IntArray corner_edges;
  // 1 when some edge lies on more than two faces or twice on one face, so
  // face0 and face1 no longer tell every face entry of it.
  uint32_t crowded;
};

void SubdivEdgeTable_init(SubdivEdgeTable* t);
void SubdivEdgeTable_free(SubdivEdgeTable* t);

// 1 when the mesh can be subdivided: f + 1 offsets from 0 to c, every face
// at least 3 corners inside the corner list, every side joining two
// different points below the point count. A mesh without points, faces or
// corners passes.
int Subdivide_validate(const Geometry* g);

// Fills an empty table for a mesh that passed Subdivide_validate. Small
// meshes hash serially, large ones by bucket on the pool; both give the
// same ids. 0 when memory runs out (table left empty).
[[nodiscard]] int Subdivide_build_edges(const Geometry* g, SubdivEdgeTable* out);

// One whole-mesh pass in mode kSubdivLinear or kSubdivSmooth. Per-corner
// UVs and colours are interpolated linearly; per-point ones follow the
// mode like positions. With compute_normals the new mesh gets smooth point
// normals, otherwise none. 1 on success and for a mesh without points,
// faces or corners; 0, mesh unchanged, for another mode, a mesh that fails
// validation, channels or attributes that fit no domain, sizes beyond 32
// bits (2^30 corners) or no memory.
int32_t Subdivide_pass(Geometry* g, int32_t mode, int32_t compute_normals);

// `passes` whole-mesh passes; normals are recomputed on the last one only
// when the mesh had them. All or nothing: 0, mesh unchanged, for null, a
// mode above 1, a run refused by Subdivide_run_fits under the process's
// memory ceiling (Os_memory_ceiling_bytes) or a failed pass; 1 without work
// when passes < 1 or the mesh has no points, faces or corners.
int32_t Subdivide_run(Geometry* g, uint32_t mode, int32_t passes);

// Subdivide_run with its own memory limit in bytes (0: none).
int32_t Subdivide_run_limited(Geometry* g, uint32_t mode, int32_t passes, uint64_t memory_limit);

// 0 when `passes` passes cannot fit, known from the counts alone: some pass
// would meet more corners, points, edges or faces than a pass accepts, or
// the finished mesh's positions, faces and channels would take more than
// memory_limit bytes (0: no limit). 1 otherwise, and for null or nothing
// to do. It errs only towards 1; the passes check again.
int Subdivide_run_fits(const Geometry* g, int32_t passes, uint64_t memory_limit);

// Refines the listed faces `levels` times (indices out of range or
// repeated are ignored). Listing every face runs whole-mesh passes in the
// given mode; otherwise the passes are linear whatever the mode, and the
// faces around the refined ones get the new edge points inserted so the
// mesh stays conforming. With a current selection list it then holds
// only "subdivided_faces": the faces that came from listed faces. All or
// nothing: 0, mesh unchanged, for null, a mode above 1, levels whose
// result cannot fit (known before the first pass), no memory or a failed
// pass; 1 otherwise, also when there is nothing to do.
int32_t Subdivide_selected(Geometry* g, uint32_t mode, int32_t levels, const IntArray* faces);

}  // namespace brim

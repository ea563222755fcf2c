// Shading normals of a mesh: per-point normals from face normals, per-corner
// normals that are smooth, flat or split at hard edges, the normal mode
// (smooth, flat, by angle) and writing normals from an array.
//
// A mesh stores a normal channel (per point or per corner, by its length)
// and one flag per corner; a set flag marks the edge from that corner to the
// next corner of its face as hard. The corner-flag summary caches the mode
// the flags describe: 1 smooth, 2 mixed, 3 flat (0 not computed).
//
// Readers take the mesh as const but may compute the face-kind and
// corner-flag summaries and install the cached edge topology, which is safe
// for concurrent readers of an unchanging mesh. Results are new records
// owned by the caller; any failure gives an empty result, never a partial
// one.
#pragma once

#include <cstdint>

#include "geometry/frame/meshops_frame.h"

namespace brim {

// One unit normal per point: the plain sum of the unit normals of its faces
// (a face holding the point twice counts twice), normalised, or (0, 0, 0)
// where the sum vanishes. Zeros for every point when there are no faces;
// empty for null, no points or on failure. Uses the face scratch of the
// calling thread.
VectorArray MeshOps_vertex_normals(const Geometry* g);

// The stored per-point normals (a copy) when has_normals is set and the
// channel has the point count, else MeshOps_vertex_normals; empty for null.
VectorArray MeshOps_copy_vertex_normals(const Geometry* g);

// One normal per corner. A stored corner-sized channel is copied. Otherwise
// the reference per-point normals (the argument when point-sized, else the
// stored point-sized channel, else computed) are spread by the corner-flag
// summary: flat corners take their face normal, mixed corners the normal of
// their group of faces between hard edges, smooth corners their point's
// normal. `vc` (optional) saves rebuilding the point-to-corner lists.
// Mixed meshes use the edge-topology variant when the environment variable
// BRIM_CORNER_NORMALS_ADJACENCY is set (read on every call) or when the
// corner-list variant fails. Empty for null, no points, no corners, or any
// failure (including a smooth corner whose point is out of range).
VectorArray MeshOps_corner_normals(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc);
VectorArray MeshOps_corner_normals_default(const Geometry* g);
VectorArray MeshOps_corner_normals_with(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc);

// Every corner of face f gets unit face normal f (corners of no face get
// zero). 1, or 0 without faces or corners or on allocation failure (output
// empty). `out` is replaced.
[[nodiscard]] int MeshOps_flat_corner_normals(const Geometry* g, VectorArray* out);

// Mixed-mode corner normals through point-to-corner lists: corners of a
// point that reach each other across edges that are not hard share the
// normalised sum of their faces' unit normals ((0, 1, 0) when it vanishes),
// each face counted once. The lists come from `vc_in`, else are built (and
// handed to `vc_out` when given, which must hold no lists). Needs faces of 3
// or more corners and a corner-sized flag array; fails when a corner names a
// point out of range. Ends with MeshOps_orient_corner_normals. 1, or 0 with
// `out` empty.
[[nodiscard]] int MeshOps_split_corner_normals(const Geometry* g, const VectorArray* point_normals, VectorArray* out,
                                 VertexCorners* vc_out, const VertexCorners* vc_in);
// The same normals through the mesh's edge topology (built and installed on
// demand): faces around a point are grouped across incident edges that are
// not hard. 0 (output empty) when the topology lacks its edge, edge-face or
// point-face lists or disagrees with the mesh's face sizes.
[[nodiscard]] int MeshOps_split_corner_normals_adjacency(const Geometry* g, const VectorArray* point_normals, VectorArray* out);

// Negates every corner normal when the sampled corners (every corner up to
// 4,096 corners, else every (corner count >> 12)-th) point against their
// points' reference normals: the double sum of dot products is negative.
// Reference normals are `point_normals` when point-sized, else computed for
// the sampled points from the unit face normals (fx, fy, fz; face_count
// entries) over the point-face lists (offsets, faces).
void MeshOps_orient_corner_normals(const Geometry* g, const VectorArray* point_normals, const float* fx,
                                   const float* fy, const float* fz, uint64_t face_count, const uint32_t* offsets,
                                   const uint32_t* faces, VectorArray* corner_normals);

// Computes and caches the corner-flag summary when it is 0 and returns it:
// 1 when no corner is flagged, the flags are not one per corner or there
// are no corners; 2 some flagged; 3 all flagged. 0 for null.
uint32_t Geometry_corner_flags_summary(const Geometry* g);

// Per-edge hard flags from the corner flags: edge e is hard when a corner
// whose outgoing edge is e is flagged. `bytes` holds edge_count entries
// from the engine heap.
struct EdgeHardFlags {
  uint8_t* bytes;
  uint64_t edge_count;
};
// 1 with the flags; 0 when the topology lacks its edges, edge-face or
// point-face lists, a face's corner count there differs from the mesh's, the
// flags are not corner-sized, or memory runs out.
[[nodiscard]] int MeshOps_edge_hard_flags_build(const Geometry* g, const EdgeTopology* t, EdgeHardFlags* out);
void MeshOps_edge_hard_flags_free(EdgeHardFlags* flags);

// Sets the normal mode:
// - no faces, points or corners: empty normal channel with has_normals set,
//   no corner flags;
// - mode 1, or mode 2 with an angle not above 0 (NaN included): every corner
//   flagged (flat);
// - mode 2 with 0 < angle < 180: corners flagged on the edges whose two
//   faces' unit normals have a dot product below cos(angle); edges with one
//   or more than two faces are never hard;
// - mode 0, mode 2 with angle >= 180 and every other mode but 3: no flags
//   (smooth);
// then smooth per-point normals are stored as a point-sized channel, negated
// when flip is non-zero. Mode 3 (face-weighted normals) is not available in
// this build and leaves the mesh unchanged. Returns silently on allocation
// failure; the channel is then empty with has_normals clear, never stale.
void MeshOps_set_normals(Geometry* g, int mode, float angle, int flip);

// Copies a point-sized array into a point-sized normal channel (corner flags
// untouched), normalised when `normalise` is non-zero (squared length above
// 1e-20, else (0, 0, 1)). 0 for null arguments, no points, an array whose
// length differs from the point count, or allocation failure.
[[nodiscard]] int MeshOps_set_normals_from_array(Geometry* g, const VectorArray* normals, int normalise);

// Makes the normal channel point-sized: 1 when it already has n entries with
// has_normals set, or was re-created with n entries (has_normals set; the
// contents are then undefined); 1 for null or n = 0; 0 on allocation
// failure (channel empty, has_normals clear).
[[nodiscard]] int MeshOps_ensure_point_normals(Geometry* g, uint64_t n);

// Fills a point-sized normal channel from the unit face normals held in the
// calling thread's face scratch ([0..2], face_count entries) through the
// topology's point-face lists when current, else the vertex-face lists.
// has_normals is clear while the channel is re-created and set on success.
// 0 on failure.
[[nodiscard]] int MeshOps_store_point_normals(Geometry* g, uint64_t point_count, uint64_t face_count);

}  // namespace brim

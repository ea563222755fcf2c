// Shading normals. Point normals come from the faces around each point;
// corner normals are smooth, flat, or smooth within regions bounded by hard
// edges. The shading mode of a mesh is set here, and normals can also be
// written from an array.
//
// Storage: the normal channel is per point or per corner, told apart by its
// length. Hardness lives in the corner flags: corner c flagged means the
// edge leaving c (towards the next corner of its face) is hard. The mesh
// caches a summary of the flags: 1 none set, 2 some, 3 all (0 = unknown).
//
// Const readers may still fill the mesh's summaries and cached topology;
// that is safe with other readers of an unchanged mesh. Every result is a
// fresh record for the caller, and failure yields an empty one, never a
// half-filled one.
#pragma once

#include <cstdint>

#include "geometry/frame/meshops_frame.h"

namespace brim {

// Point normals: unit face normals added up per point, unweighted (once per
// corner, so a face that uses the point twice counts twice), then
// normalised; zero where they cancel. All zeros when the mesh has no faces;
// empty for null, no points or failure. Overwrites this thread's face
// scratch.
VectorArray MeshOps_vertex_normals(const Geometry* g);

// A copy of the stored normals if they are on and per point, otherwise
// freshly computed ones (MeshOps_vertex_normals). Empty for null.
VectorArray MeshOps_copy_vertex_normals(const Geometry* g);

// Corner normals. If the mesh stores them per corner they are copied.
// Otherwise they follow the flag summary: all flat gives face normals; all
// smooth gives the point normals (point_normals if it fits, else the
// stored per-point channel, else computed); mixed gives one normal per
// smooth region around each point. Pass `vc` to reuse point-to-corner lists.
// Mixed meshes go through the topology-based variant instead when
// BRIM_CORNER_NORMALS_ADJACENCY is set (checked on each call), and fall
// back to it if the list-based one fails. Empty on null, no points or
// corners, or any failure, such as a smooth corner on a missing point.
VectorArray MeshOps_corner_normals(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc);
VectorArray MeshOps_corner_normals_default(const Geometry* g);
VectorArray MeshOps_corner_normals_with(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc);

// Replaces *out with one normal per corner, each the unit normal of the
// corner's face; corners outside every face stay zero. 0, with *out empty,
// when there are no faces or corners or memory runs out.
[[nodiscard]] int MeshOps_flat_corner_normals(const Geometry* g, VectorArray* out);

// Mixed corner normals from point-to-corner lists. Around each point, the
// corners reachable from one another without crossing a hard edge form a
// group, and the group shares the normalised sum of its faces' unit
// normals (each face once; +Y if they cancel). Lists come from `vc_in`, or
// are built here and, if `vc_out` is given (empty), handed over. Every face
// must have at least 3 corners, flags must be one per corner, and every
// corner must name a real point. The result is then oriented with
// MeshOps_orient_corner_normals. 0 leaves *out empty.
[[nodiscard]] int MeshOps_split_corner_normals(const Geometry* g, const VectorArray* point_normals, VectorArray* out,
                                               VertexCorners* vc_out, const VertexCorners* vc_in);
// The same result computed over the mesh's edge topology (installed if
// needed), joining a point's faces through its soft edges. 0, *out empty,
// if the topology is missing lists it needs or its face sizes disagree
// with the mesh.
[[nodiscard]] int MeshOps_split_corner_normals_adjacency(const Geometry* g, const VectorArray* point_normals,
                                                         VectorArray* out);

// Flips all corner normals if, on a sample of corners (all of them for
// small meshes, about 4,096 evenly spaced ones otherwise), they disagree
// with their point's reference normal: the summed dot product, in double,
// is negative. The reference is point_normals when it is per point;
// otherwise it is worked out for the sampled points from the face normals
// (fx, fy, fz) and the point-face lists.
void MeshOps_orient_corner_normals(const Geometry* g, const VectorArray* point_normals, const float* fx,
                                   const float* fy, const float* fz, uint64_t face_count, const uint32_t* offsets,
                                   const uint32_t* faces, VectorArray* corner_normals);

// The flag summary, worked out and cached on first call: 3 if every corner
// is flagged, 2 if some are, 1 if none are (also when there are no corners
// or the flags do not match the corner count). 0 for null.
uint32_t Geometry_corner_flags_summary(const Geometry* g);

// Hardness per edge: an edge is hard if any flagged corner leaves along
// it. One byte per edge, engine heap.
struct EdgeHardFlags {
  uint8_t* bytes;
  uint64_t edge_count;
};
// Fills *out. 0 if the topology lacks the lists this needs or was built for
// different face sizes, if the flags are not one per corner, or on no
// memory.
[[nodiscard]] int MeshOps_edge_hard_flags_build(const Geometry* g, const EdgeTopology* t, EdgeHardFlags* out);
void MeshOps_edge_hard_flags_free(EdgeHardFlags* flags);

// Applies a shading mode by rewriting the corner flags, then stores smooth
// point normals (negated if flip) as the normal channel.
//   mode 1, or mode 2 with angle <= 0 or NaN: flat, every corner flagged.
//   mode 2 with 0 < angle < 180: an edge shared by exactly two faces is
//     hard when the faces' unit normals have dot < cos(angle); other edges
//     stay soft.
//   mode 0, mode 2 with angle >= 180, unknown modes: smooth, flags cleared.
//   mode 3 (face-weighted) is not supported here: the mesh is left as is.
// A mesh without faces, points or corners just gets an empty channel with
// has_normals set and no flags. On allocation failure the channel ends up
// empty with has_normals clear rather than stale.
void MeshOps_set_normals(Geometry* g, int mode, float angle, int flip);

// Writes caller normals, one per point, into a per-point channel, leaving
// the flags alone. With `normalise`, vectors are made unit, and those with
// |n|^2 <= 1e-20 become +Z. 0 for null input, a mesh without points, a
// length mismatch or no memory.
[[nodiscard]] int MeshOps_set_normals_from_array(Geometry* g, const VectorArray* normals, int normalise);

// Ensures an enabled normal channel of n entries. Existing per-point normals
// are kept; a channel that had to be recreated holds garbage. Null g or
// n = 0 is a no-op returning 1. On no memory: 0, channel empty and off.
[[nodiscard]] int MeshOps_ensure_point_normals(Geometry* g, uint64_t n);

// Computes point normals into the channel from face normals the caller
// left in this thread's face scratch (arrays 0..2), using the cached
// topology's point-face lists when they are current and the vertex-face
// lists otherwise. The channel is off while being rebuilt and on after
// success. 0 on failure.
[[nodiscard]] int MeshOps_store_point_normals(Geometry* g, uint64_t point_count, uint64_t face_count);

}  // namespace brim

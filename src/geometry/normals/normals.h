// Shading normals. Point normals come from the faces around each point;
// corner normals are smooth, flat, or smooth within regions bounded by hard
// edges. The shading mode of a mesh is set here, and normals can also be
// written from an array.
//
// Storage: the normal channel is per point or per corner, told apart by its
// length. Hardness lives in the corner flags: corner c flagged means the
// edge leaving c (towards the next corner of its face) is hard, and an edge
// is hard when any face's corner leaving along it is flagged. The mesh
// caches a summary of the flags: 1 none set, 2 some, 3 all (0 = unknown);
// it is always set and reset with atomic stores (Geometry_flag_publish),
// since const readers fill it in concurrently.
//
// Const readers may still fill the mesh's summaries and cached topology;
// that is safe with other readers of an unchanged mesh. Every result is a
// fresh record for the caller, and failure yields an empty one, never a
// half-filled one.
#pragma once

#include <cmath>
#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"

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
// group, and the group shares MeshOps_group_normal of its faces (each face
// once, ascending). Lists come from `vc_in`, or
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
// MeshOps_split_corner_normals from the lists `vc`, and the weld of each
// point's corners in the same pass, with no normal kept per corner: two
// corners of a point are one vertex when their normals and each of the
// key_count per-corner planes in `keys` agree bit for bit. vertex[i]
// numbers the corner at place i of vc's corners among its point's
// vertices, in order of first appearance in the list; counts[p] is point
// p's count, and vertex i of p has its normal, turned as
// MeshOps_orient_corner_normals would turn it, at place[p] + i of
// *vertex_normals (a block of corner count entries, others unset). Needs
// per-point `point_normals`. 0 leaves *vertex_normals empty.
[[nodiscard]] int MeshOps_split_corner_vertices(const Geometry* g, const VectorArray* point_normals,
                                                const VertexCorners* vc, const float* const* keys,
                                                uint32_t key_count, VectorArray* vertex_normals, uint32_t* vertex,
                                                uint64_t* counts, uint32_t* place);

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

// Applies a shading mode by rewriting the corner flags, then stores smooth
// point normals (negated if flip) as the normal channel.
//   mode 1, or mode 2 with angle <= 0 or NaN: flat, every corner flagged.
//   mode 2 with 0 < angle < 180: an edge shared by exactly two faces is
//     hard when the faces' unit normals have dot < cos(angle); other edges
//     stay soft.
//   mode 0, mode 2 with angle >= 180, unknown modes: smooth, flags cleared.
//   mode 3: Normals_face_weighted with its defaults and this flip.
// The point normals go through MeshOps_vertex_normals_into_channel, or
// MeshOps_refresh_vertex_normals when that cannot run. A mesh without
// faces, points or corners just gets an empty channel with has_normals set
// and no flags. When memory runs out the call stops where it is: flags or
// channel may then be empty, but never of a stale size.
// Returns 1 when the normals (and flags) were set, 0 when it stopped.
int MeshOps_set_normals(Geometry* g, int mode, float angle, int flip);

// Writes caller normals, one per point, into a per-point channel, leaving
// the flags alone. With `normalise`, vectors are made unit, and those with
// |n|^2 <= 1e-20 become +Z. 0 for null input, a mesh without points, a
// length mismatch or no memory.
[[nodiscard]] int MeshOps_set_normals_from_array(Geometry* g, const VectorArray* normals, int normalise);

// Ensures an enabled normal channel of n entries. Existing per-point normals
// are kept; a channel that had to be recreated holds garbage. Null g or
// n = 0 is a no-op returning 1. On no memory: 0, channel empty and off.
[[nodiscard]] int MeshOps_ensure_point_normals(Geometry* g, uint64_t n);

// ------------------------------------------------------------ point normals into the mesh

// Point normals straight into the normal channel: unit face normals into
// this thread's face scratch, point-face lists from the cached topology
// when it is current for these counts, else the vertex-face lists, then
// MeshOps_vertex_normals_body. A channel of another length is recreated
// (off meanwhile); on success the channel is on. 0, with nothing else
// changed, when the counts are not the mesh's or scratch, lists or channel
// cannot be had.
[[nodiscard]] int MeshOps_vertex_normals_into_channel(Geometry* g, uint64_t point_count, uint64_t face_count);
// Replaces the channel by MeshOps_vertex_normals and turns it on, even when
// that came back empty. Null is ignored.
void MeshOps_refresh_vertex_normals(Geometry* g);
// The same replacement, kept only when it worked: the channel is on when it
// holds one normal per point; 0, with the channel as it was, when a mesh
// with points got none back (no memory).
[[nodiscard]] int MeshOps_recompute_vertex_normals(Geometry* g);

// ------------------------------------------------------------ hard flags by angle

// Resets the cached flag summary and makes the flag array n entries long;
// an array of another length is replaced and its contents are undefined
// (callers write every entry). 1 when the array has storage; 0 for null or
// no memory.
[[nodiscard]] int MeshOps_corner_flags_resize(Geometry* g, uint64_t n);

// Dot product of two unit face normals as the by-angle tests take it: fused
// multiply-adds, x last, so both hard-edge routes agree to the bit.
inline float MeshOps_face_normal_dot(const float* fx, const float* fy, const float* fz, uint32_t a, uint32_t b) {
  return std::fma(fx[a], fx[b], std::fma(fy[a], fy[b], fz[a] * fz[b]));
}

// Sharp edges of an edge topology: one byte per edge.
struct SharpEdgesContext {
  const uint32_t* edge_face_offsets;  // edge_count + 1
  const uint32_t* edge_faces;
  const float* fx;  // unit face normals
  const float* fy;
  const float* fz;
  uint8_t* sharp;  // out, edge_count
  float cos_limit;
  uint32_t edge_count;
  uint64_t face_count;
};
// Loop body over edges [lo, hi): byte 1 when the edge has exactly two faces,
// both below face_count, whose normals' dot is below cos_limit; 0 for any
// other edge (open, non-manifold, broken offsets).
void MeshOps_sharp_edges_by_angle_body(const SharpEdgesContext& c, uint32_t worker, uint64_t lo, uint64_t hi);

// Copying edge sharpness to the corners that leave along each edge.
struct CornerFlagsFromEdgesContext {
  Geometry* g;  // its face offsets are read and its corner flags written
  const EdgeTopology* t;
  const uint8_t* sharp;
  uint32_t edge_count;
  uint64_t face_count;
  uint32_t all_triangles;  // faces are corners 3f .. 3f + 2
};
// Loop body over faces [lo, hi): each corner's flag becomes the byte of its
// edge in the topology's corner-edge map, 0 for an edge beyond edge_count
// or a face whose size the topology does not agree with.
void MeshOps_corner_flags_from_edges_body(const CornerFlagsFromEdgesContext& c, uint32_t worker, uint64_t lo,
                                          uint64_t hi);

// ------------------------------------------------------------ split corner normals over the topology

// Per-thread working lists of the grouping kernel, each sized for
// max_faces (M) faces around a point.
struct CornerSplitScratch {
  uint32_t* faces;          // the point's faces, M
  uint32_t* stack;          // positions to visit, M
  uint32_t* group_faces;    // M
  uint32_t* group_corners;  // 2M
  uint8_t* visited;         // M
};

// Everything the grouping kernel shares: the topology (borrowed), one
// crease byte per edge and a scratch slot per participant of a loop.
struct CornerSplitContext {
  const Geometry* g;
  const EdgeTopology* t;
  uint8_t* creases;
  CornerSplitScratch* slots;
  uint32_t thread_count;
  uint32_t max_faces;  // M: most faces around any point, at least 1
  void* block;         // owns the slots' lists
};
// Takes the mesh's edge topology (built if needed) and checks that it has
// edges, edge pairs, point-face and edge-face lists and, for every face of
// 3 or more corners, the mesh's corner count; then sizes the scratch and
// marks the creases. 0, with *c zeroed and nothing held, otherwise.
[[nodiscard]] int MeshOps_corner_split_context_init(const Geometry* g, CornerSplitContext* c);
// Frees what init allocated and zeroes the record; null is fine.
void MeshOps_corner_split_context_free(CornerSplitContext* c);
// Loop body over faces [lo, hi): the edge leaving every flagged corner of a
// face of 3 or more corners becomes a crease.
void MeshOps_sharp_edges_from_flags_body(const CornerSplitContext& c, uint32_t worker, uint64_t lo, uint64_t hi);

// The grouping kernel's inputs and its output, one normal per corner.
struct CornerSplitKernel {
  const Geometry* g;
  const EdgeTopology* t;
  const uint8_t* creases;
  const float* fx;  // unit face normals
  const float* fy;
  const float* fz;
  float* ox;
  float* oy;
  float* oz;
  CornerSplitScratch* slots;
  uint32_t slot_count;
  uint64_t face_count;
  uint32_t corner_limit;  // 2M
};
// Loop body over points [lo, hi); `worker` picks the scratch slot (slot 0
// when it is out of range). Around each point the faces are joined across
// the edges at the point that are not creases and do not loop back to the
// point itself; each group's corners at the point get the normal of the
// group's faces taken in ascending order (so the list-based split gives the
// same bits). A face holding the point at several corners is one member
// whose corners all join its group. Corners whose faces are not in the
// point's face list are not written.
void MeshOps_split_corner_normals_point_body(const CornerSplitKernel& k, uint32_t worker, uint64_t lo, uint64_t hi);

// A sum of face normals scaled by 1 / |s|; +Y when |s|^2 <= 1e-20.
inline Vec3 MeshOps_group_normal_of_sum(float x, float y, float z) {
  const float s = x * x + y * y + z * z;
  if (!(s > 1e-20f)) return {0.0f, 1.0f, 0.0f};
  const float inv = 1.0f / std::sqrt(s);
  return {x * inv, y * inv, z * inv};
}
// The listed faces' normals summed in list order, then finished as above.
// Inline: the corner splits call it once a group.
inline Vec3 MeshOps_group_normal(const float* fx, const float* fy, const float* fz, const uint32_t* faces,
                                 uint32_t count) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    x += fx[f];
    y += fy[f];
    z += fz[f];
  }
  return MeshOps_group_normal_of_sum(x, y, z);
}

// ------------------------------------------------------------ edits limited to some points

// Selections name points by index in an optional IntArray: without one
// the edit covers all points, with an empty one it is skipped. Indices are
// read as unsigned, so negative ones, like those at or past the point
// count, are ignored; repeats are harmless.

// The normal channel counts only when it is switched on and per point.
inline bool Normals_usable(const Geometry* g) {
  return g && g->has_normals && VectorArray_length(&g->normals) == VectorArray_length(&g->positions) &&
         g->normals.x.data && g->normals.y.data && g->normals.z.data;
}
inline bool Normals_selection_empty(const IntArray* selection) { return selection && selection->count == 0; }

// One byte per point (at least one byte), 1 where the selection lists the
// point. Heap_free it. Null when memory runs out.
uint8_t* Normals_selection_mask(uint64_t point_count, const IntArray* selection);

// 1 when the mesh has points and usable normals, computing smooth ones
// first (Normals_apply_mode, mode 0) when the channel is not usable; 0 for
// null, a mesh without points, or no memory (then the channel and the hard
// flags are as they were).
int Normals_ensure(Geometry* g);
// What the smooth pass of Normals_ensure_held replaced: the channel as it
// was, its switch and the hard flags; `held` is 0 when the pass did not run.
struct NormalsHeld {
  VectorArray normals;
  IntArray flags;
  uint32_t has_normals;
  uint32_t held;
};
// Normals_ensure for an edit that can still stop after it: what the smooth
// pass replaced stays in *held until Normals_held_keep (the edit stands)
// or Normals_held_undo (it gave up: the channel and the flags go back as
// they were, without needing memory). Either one empties *held.
int Normals_ensure_held(Geometry* g, NormalsHeld* held);
void Normals_held_keep(NormalsHeld* held);
void Normals_held_undo(Geometry* g, NormalsHeld* held);

// MeshOps_set_normals limited to a selection: listed points take the new
// normals, the others keep theirs (smooth ones if the mesh had none), and
// the corners of unlisted points keep their hard flags. A selection of
// exactly 0 .. n - 1 in order is the whole mesh. When the normals and
// flags cannot be copied aside, nothing further is done.
void Normals_apply_mode(Geometry* g, int mode, float angle, const IntArray* selection);

// Normals and hard flags saved before an edit that runs on the whole mesh,
// so that the points outside a selection can be put back afterwards.
struct NormalsSnapshot {
  VectorArray normals;
  IntArray flags;
  uint32_t has_normals;  // the normals were usable and copied
  uint32_t has_flags;    // the flags were copied (they may be empty)
};
// Copies the usable normals and, when `with_flags`, the hard flags. 1 when
// every asked-for copy was made; on 0 the snapshot is empty.
[[nodiscard]] int Normals_snapshot_take(const Geometry* g, int with_flags, NormalsSnapshot* s);
// Puts back what the snapshot holds for the points the selection leaves
// out (normals) and the corners of those points (flags; also corners on
// missing points). When the selection's mask cannot be had, everything is
// put back, so the edit leaves no trace.
void Normals_snapshot_restore(Geometry* g, const NormalsSnapshot* s, const IntArray* selection);
void Normals_snapshot_free(NormalsSnapshot* s);
// Ends an edit of the whole mesh that a selection limits, with the
// selection's mask made before the edit: after a successful edit the
// points outside the mask get their saved normals and their corners their
// saved flags; after a failed edit, or when the flags cannot be put back,
// the snapshot's arrays move back whole, so the mesh is as it was. Needs no
// memory of its own for that; the snapshot may be emptied.
// Returns 1 when the edit stands, 0 when the snapshot went back.
int Normals_selection_finish(Geometry* g, NormalsSnapshot* s, const uint8_t* mask, int edit_done);

// An edit of the whole mesh (edit() returns 1 when done) kept only for the
// selected points, after Normals_ensure: the others keep their normals and
// the flags of their corners. Without the copies that takes, or when the
// edit stops, the mesh is left as it was.
template <class Edit>
void Normals_edit_selected(Geometry* g, const IntArray* selection, Edit&& edit) {
  NormalsHeld held;
  if (!Normals_ensure_held(g, &held)) return;
  NormalsSnapshot saved;
  uint8_t* mask = nullptr;
  bool stands = false;
  if (Normals_snapshot_take(g, 1, &saved)) {
    mask = Normals_selection_mask(VectorArray_length(&g->positions), selection);
    if (mask) stands = Normals_selection_finish(g, &saved, mask, edit());
    Normals_snapshot_free(&saved);
  }
  Heap_free(mask);
  if (stands) {
    Normals_held_keep(&held);
  } else {
    Normals_held_undo(g, &held);
  }
}

// Saved normals back onto every point whose mask byte is 0, or onto every
// point when `mask` is null. Nothing unless the channel and the copy both
// have one entry per point.
void Normals_restore_unselected(Geometry* g, const VectorArray* saved, const uint8_t* mask);
// Saved flags back onto the corners of points whose mask byte is 0 and onto
// corners on missing points; a saved copy of another length reads as zeros.
// A flag array of the wrong length is first replaced by zeros, unless the
// copy has the wrong length too (then nothing happens). With a null mask
// the saved array replaces the flags outright. 0 when the flag array could
// not be had (nothing changed then).
int Normals_restore_unselected_flags(Geometry* g, const IntArray* saved, const uint8_t* mask);

// ------------------------------------------------------------ face-weighted normals

struct FaceWeightedNormalsOptions {
  float area_fraction;  // faces under this share of the largest area weigh less
  float angle;          // degrees; below 180 hard flags are set by angle first
  int32_t flip;         // non-zero negates the result
};
// {0.1, 180, 0}.
void Normals_face_weighted_defaults(FaceWeightedNormalsOptions* o);

// Point normals as the sum of the face normals around each point, each
// weighted by the face's area and the corner's angle at the point; faces
// smaller than clamp01(area_fraction) x the largest area weigh by the
// square of their share of that threshold on top. A point whose sum
// vanishes keeps its smooth normal. Null options mean the defaults; a
// selection limits the change as in Normals_apply_mode.
void Normals_face_weighted(Geometry* g, const FaceWeightedNormalsOptions* options, const IntArray* selection);
// The same on the whole mesh. 0 when the point-face lists or the face
// measures cannot be had (the mesh then has smooth or by-angle normals).
int Normals_face_weighted_run(Geometry* g, const FaceWeightedNormalsOptions& options);

}  // namespace brim

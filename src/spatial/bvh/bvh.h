// The engine's bounding-volume hierarchy over triangles, curve segments or
// free boxes: the tree record, its build options, the three builders behind
// one build entry, the packed 8-triangle blocks and 8-wide nodes of triangle
// trees, refitting, and the process-wide record of the last build.
//
// Ownership: a tree owns its node, primitive and segment arrays, its packed
// layer, its remap and (after an owned build) its corner indices; it borrows
// the mesh points, the corner indices of a borrowed build and the curve set,
// which must stay alive and unchanged until the tree is rebuilt, refitted to
// new sources, cleared or freed. A tree built with owned indices points into
// itself (triangle_indices == &owned_indices): after moving such a record,
// set triangle_indices to the new record's owned_indices.
//
// A build or refit must not overlap queries or another build of the same
// tree; queries of a finished tree may run on any number of threads. Builds
// of different trees may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

struct Curves;      // curve set; its first member is the positions VectorArray
struct BvhPrimRef;  // working record of a build (bvh_internal.h)

// ------------------------------------------------------------ records

// Leaf word of a binary node: first slot | kBvhLeafBit.
constexpr uint32_t kBvhLeafBit = 0x80000000u;

enum BvhKind : uint32_t { kBvhEmpty = 0, kBvhTriangles = 1, kBvhSegments = 2, kBvhBoxes = 3 };

// Six 32-bit fields in this order. Every build normalises them: leaf size
// 0 -> 1, bin count clamped to 4..16, builder above 2 -> 0, task grain
// 0 -> 32768; the grain in effect is max(task grain, 2 x leaf size).
struct BvhBuildOptions {
  uint32_t leaf_size;    // a node of at most this many primitives is a leaf
  uint32_t bin_count;    // bins per axis of the binned split search
  float traversal_cost;  // constant term of the split cost
  float primitive_cost;  // factor of the area-weighted counts of the split cost
  uint32_t builder;      // 0 binned (serial or two-phase), 1 Morton, 2 treelets
  uint32_t task_grain;   // builder 2: treelet size and Morton hand-off size
};

// One block of 8 triangles, one per lane, in leaf order: corner a, b - a and
// c - a as rows of 8 floats, then the triangle numbers. Empty lanes are 0.
struct alignas(32) BvhTriangleBlock {
  float ax[8], ay[8], az[8];
  float abx[8], aby[8], abz[8];
  float acx[8], acy[8], acz[8];
  uint32_t id[8];
};

// The boxes of one block's triangles, same lanes; an empty lane holds
// min 1e30 and max -1e30 so that no overlap test accepts it.
struct BvhBoxPacket {
  float min_x[8], min_y[8], min_z[8];
  float max_x[8], max_y[8], max_z[8];
};

// 8-wide node: child boxes as rows of 8 lanes, child words, child count k
// (1..8) at the start of the last row. Lanes k..7 are zero. A child word
// below kBvhLeafBit is another 8-wide node (always of higher index); with
// the top bit set it names a binary leaf node.
struct BvhWideNode {
  float min_x[8], min_y[8], min_z[8];
  float max_x[8], max_y[8], max_z[8];
  uint32_t child[8];
  uint8_t count;
  uint8_t reserved[31];
};
static_assert(sizeof(BvhTriangleBlock) == 320 && sizeof(BvhBoxPacket) == 192 && sizeof(BvhWideNode) == 256);

// The hierarchy. Binary nodes are parallel arrays with node_count entries:
// node 0 is the root and every child has a higher index than its parent. An
// inner node's node_first / node_second are its two children (the second is
// always first + 1); a leaf's node_first is its first slot | kBvhLeafBit and
// node_second its primitive count; its primitives are order[first ..
// first + count - 1]. A filler node (reserved, never pointed at) is an empty
// leaf with min bounds 1e30 and max bounds -1e30.
struct Bvh {
  const VectorArray* points;         // triangle sources (borrowed)
  const IntArray* triangle_indices;  // three corners per triangle; borrowed or &owned_indices
  IntArray owned_indices;
  const Curves* curves;  // segment sources (borrowed)
  IntArray segment_start;
  IntArray segment_end;
  IntArray segment_curve;     // caller's curve number per segment, zeros when not given
  FloatArray segment_radius;  // zeros when not given
  IntArray order;             // primitive numbers in leaf order
  FloatArray prim_min_x, prim_min_y, prim_min_z;
  FloatArray prim_max_x, prim_max_y, prim_max_z;
  FloatArray prim_centre_x, prim_centre_y, prim_centre_z;  // box midpoints
  FloatArray node_min_x, node_min_y, node_min_z;
  FloatArray node_max_x, node_max_y, node_max_z;
  IntArray node_first;
  IntArray node_second;
  IntArray node_size;            // primitives below each node
  BvhTriangleBlock* tri_blocks;  // from Os_aligned_alloc, 32-byte aligned
  BvhBoxPacket* box_packets;     // engine heap, one per block
  uint32_t packet_count;
  uint32_t* node_first_packet;  // per binary node: first block of a leaf
  uint32_t* node_packet_count;  // per binary node: blocks of a leaf, 0 for inner nodes
  BvhWideNode* wide_nodes;      // zeroed engine-heap storage, creation order
  uint32_t wide_node_count;
  uint32_t kind;  // BvhKind
  uint32_t node_count;
  uint32_t leaf_count;
  uint32_t max_depth;
  float mean_leaf_size;  // primitives / leaves, 0 without leaves
  float root_bounds[6];  // node 0's; +inf / -inf after a build without nodes, zeros after a clear
  uint32_t builder_used;
  IntArray primitive_remap;  // primitive number -> caller's id; empty or one per primitive
};

// The last build of the process. Times in microseconds; a serial build
// records its time as phase A; packets and overlay stay 0 unless a triangle
// tree was packed.
struct BvhBuildProfile {
  double total_us;
  double phase_a_us;
  double phase_b_us;
  double post_us;
  double packets_us;
  double overlay_us;
  uint32_t frontier;      // subtrees handed from phase A to phase B
  uint32_t thread_count;  // Parallel_thread_count at the build
  uint32_t parallel;      // 1 when the two-phase path ran
  uint32_t builder;
};

// ------------------------------------------------------------ life cycle

// All fields zero or empty, kind 0. Null is ignored.
void Bvh_init(Bvh* tree);
// Frees everything the tree owns and forgets its sources; the record is
// left as after Bvh_init. Null is ignored.
void Bvh_free(Bvh* tree);
// The one way to move a tree record: frees dst, takes over src's contents
// and leaves src as after Bvh_init. Source pointers into src itself (the
// owned indices) are re-pointed at dst. Nothing for null or src == dst.
void Bvh_move(Bvh* dst, Bvh* src);
// For a tree whose borrowed sources lived in a record that has moved: each
// source pointer (points, triangle_indices, curves) that pointed into the
// `size` bytes at old_base now points at the same offset from new_base.
// Addresses are only compared, so the old storage may already be gone.
// Null tree is ignored.
void Bvh_rebind_sources(Bvh* tree, const void* old_base, const void* new_base, size_t size);
// Empties the tree for reuse: kind 0, sources forgotten, owned arrays at
// count 0 with storage kept, packed layer and 8-wide nodes freed, statistics
// and root bounds zeroed. Every build starts with it. Null is ignored.
void Bvh_clear(Bvh* tree);

// {48, 12, 0.125, 1.0, 2, 32768}, the values a build without options uses.
void BvhBuildOptions_init(BvhBuildOptions* options);
// Presets 0..3 and any other number (table of the callers); builder 2 and
// grain 32768 always. Null is ignored.
void BvhBuildOptions_preset(BvhBuildOptions* options, int32_t preset);

// ------------------------------------------------------------ builds
// No build reports errors: success shows as node_count > 0. A failed
// allocation leaves the new kind without nodes (or without the packed
// layer, which the queries then do without).

// Triangle tree over floor(indices.count / 3) triangles, borrowing points
// and indices, with blocks and 8-wide nodes. Nothing when an argument is
// null; fewer than 3 indices leave the tree empty. Corner indices must
// address existing points (not checked).
void Bvh_build_triangles(Bvh* tree, const VectorArray* points, const IntArray* indices, const BvhBuildOptions* options);
// The same, moving the index array's contents into the tree (the caller's
// record is left empty).
void Bvh_build_triangles_owned(Bvh* tree, const VectorArray* points, IntArray* indices, const BvhBuildOptions* options);
// Segment tree. Takes the four arrays in every case (moved in, or freed and
// left empty). Null tree or curves, or start and end counts that differ:
// the arrays are freed and the tree is untouched. Radii and curve ids of
// another count than the segments become zeros. A segment's box is the box
// of its end points widened by max(0, radius).
void Bvh_build_segments(Bvh* tree, const Curves* curves, IntArray* starts, IntArray* ends, FloatArray* radii,
                        IntArray* curve_ids, const BvhBuildOptions* options);
// Box tree over `count` boxes copied from six coordinate arrays (taken as
// given, min > max included). Nothing when a pointer is null; count 0
// leaves the tree empty.
void Bvh_build_boxes(Bvh* tree, const float* min_x, const float* min_y, const float* min_z, const float* max_x,
                     const float* max_y, const float* max_z, uint32_t count, const BvhBuildOptions* options);

// The triangle path behind the triangle builds, for a tree already cleared
// with kind 1 and its sources set: bounds, build, and with_packets != 0 the
// blocks and 8-wide nodes.
void Bvh_build_triangle_tree(Bvh* tree, const BvhBuildOptions* options, int32_t with_packets);

// The one build entry of every tree: builds over primitives 0..n-1 whose
// nine per-primitive arrays are filled. Takes ownership of `refs` (engine
// heap; may be null, then it makes them). `centroid_bounds` (six floats of
// the primitive centres, or null) spares builder 2 a pass.
void Bvh_build_nodes(Bvh* tree, uint32_t n, const BvhBuildOptions* options, BvhPrimRef* refs,
                     const float* centroid_bounds);

// The packed layer of a triangle tree with nodes: per-node block arrays,
// blocks and their box packets. 1 on success, else 0.
[[nodiscard]] int32_t Bvh_pack_triangles(Bvh* tree);
// The 8-wide nodes of a triangle tree with nodes. 1 on success; 0 leaves
// no 8-wide nodes.
int32_t Bvh_build_wide_nodes(Bvh* tree);

// ------------------------------------------------------------ refitting
// Same primitives, moved geometry: the shape stays, boxes are recomputed.

// Triangle tree to new points and corners (which become its borrowed
// sources), with the packed layer refreshed. 0 unless kind 1 with nodes,
// corners a multiple of 3 giving the tree's triangle count and every array
// at its full count.
[[nodiscard]] int32_t Bvh_refit(Bvh* tree, const VectorArray* points, const IntArray* indices);
// As Bvh_refit; keep_packets 0 (or an incomplete packed layer) drops the
// blocks and 8-wide nodes instead of refreshing them.
[[nodiscard]] int32_t Bvh_refit_triangles(Bvh* tree, const VectorArray* points, const IntArray* corners,
                                          int32_t keep_packets);
// Every binary node's bounds from the per-primitive boxes, last node first,
// and the root bounds. 0 at the first out-of-range slot, primitive or child.
[[nodiscard]] int32_t Bvh_refit_nodes(Bvh* tree);
// Box tree (kind 3, no 8-wide nodes) to new boxes of the same count; the
// result of Bvh_refit_nodes, or 0 when a condition fails (tree unchanged).
[[nodiscard]] int32_t Bvh_refit_boxes(Bvh* tree, const float* min_x, const float* min_y, const float* min_z,
                                      const float* max_x, const float* max_y, const float* max_z, uint32_t count);

// ------------------------------------------------------------ numbering

// Takes ownership of remap (moved in, or freed and left empty). It is
// installed only when its count equals the primitive count; otherwise the
// tree is left without remap. Null remap: nothing; null tree: remap freed.
void Bvh_set_primitive_remap(Bvh* tree, IntArray* remap);
// The caller's id of a primitive: its remap entry when installed, else the
// number itself; 0xFFFFFFFF for a null tree or primitive 0xFFFFFFFF.
uint32_t Bvh_original_index(const Bvh* tree, uint32_t primitive);
// order[position], or 0xFFFFFFFF for a null tree or a position past the end.
uint32_t Bvh_primitive_at(const Bvh* tree, uint32_t position);

// ------------------------------------------------------------ inspection
// All accept null.

int32_t Bvh_is_empty(const Bvh* tree);      // 1 for null or no nodes
int32_t Bvh_is_triangles(const Bvh* tree);  // 1 for kind 1
// root_bounds, or the empty box (+inf..., -inf...) for null.
Bounds Bvh_bounds(const Bvh* tree);
uint32_t Bvh_node_count(const Bvh* tree);
// 1 when the node exists and is a leaf.
int32_t Bvh_node_is_leaf(const Bvh* tree, uint32_t node);
// node_first without its top bit and node_second, into each non-null
// output; nothing for a null tree or a node past the count.
void Bvh_node_leaf_range(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* count);
// The node's six bounds; nothing unless all six outputs are given and the
// node exists.
void Bvh_node_bounds(const Bvh* tree, uint32_t node, float* min_x, float* min_y, float* min_z, float* max_x,
                     float* max_y, float* max_z);
// The two raw child words; nothing unless both outputs are given and the
// node exists.
void Bvh_node_children(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* second);

// ------------------------------------------------------------ profile

// Copies the record of the last build in the process. Null is ignored.
void Bvh_ray_stats(BvhBuildProfile* out);
// 1 when the environment variable BVH_PROF exists (any value); read once
// per process. Timing lines of the hierarchy code go to standard output.
int32_t Bvh_profile_enabled();
// Wall-clock microseconds (UTC), 0 when the time cannot be read.
double Bvh_clock_us();

// ------------------------------------------------------------ gathering

// Collects triangles into blocks of 8 for a caller without packed data.
// Start with lane_count 0 and go_on 1, add, then flush once more.
using TrianglePacketFn = int32_t (*)(const BvhTriangleBlock* block, uint32_t lane_mask, void* user);
struct TrianglePacket {
  TrianglePacketFn callback;  // non-zero result: go on
  void* user;
  const Bvh* sources;  // its points and triangle_indices are read
  BvhTriangleBlock block;
  uint32_t lane_count;
  uint32_t go_on;
};
// Puts triangle t into the next lane (skipped when a corner is out of
// range) and hands a full block to the callback; returns the go-on flag.
int32_t TrianglePacket_add(uint32_t triangle, TrianglePacket* packet);
// Hands a partly filled block to the callback with its lane mask.
void TrianglePacket_flush(TrianglePacket* packet);

}  // namespace brim

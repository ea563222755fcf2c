// Box hierarchies for the spatial queries. One record serves triangle
// meshes, curve segments and plain boxes; triangle trees also carry an
// 8-lane copy of their leaves and 8-wide nodes so the query kernels can test
// eight children or triangles at a time.
//
// What a tree owns: everything it computed (nodes, per-primitive boxes,
// segments, the 8-lane layer, the remap) and, after an owned build, the
// corner indices. What it borrows: the points, the corner indices of a
// borrowed build and the curve set. Borrowed sources are read by every
// query, so they must outlive the tree's current build and stay as they
// were. An owned build stores a pointer into the record itself, which is
// why records move only through Bvh_move.
//
// Building or refitting a tree excludes everything else on that tree;
// finished trees take concurrent queries, and separate trees build
// independently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

struct Curves;      // curve set; its first member is the positions VectorArray
struct BvhPrimRef;  // working record of a build (bvh_internal.h)

// ------------------------------------------------------------ records

// Set in node_first of a leaf; the other bits give its first slot.
constexpr uint32_t kBvhLeafBit = 0x80000000u;

enum BvhKind : uint32_t { kBvhEmpty = 0, kBvhTriangles = 1, kBvhSegments = 2, kBvhBoxes = 3 };

// How to build. Out-of-range values are repaired rather than refused: a
// zero leaf size means 1, the bin count is clamped to 4..16, an unknown
// builder means 0, a zero grain means the default, and the grain is never
// below two leaves.
struct BvhBuildOptions {
  uint32_t leaf_size;    // nodes this small are not split
  uint32_t bin_count;    // candidate split planes per axis
  float traversal_cost;  // fixed cost of visiting a node, in the split cost
  float primitive_cost;  // weight of the children's area x count, in the split cost
  uint32_t builder;      // 0 binned, 1 Morton, 2 Morton treelets under a binned top
  uint32_t task_grain;   // builder 2: treelet size and where Morton takes over
};

// Eight triangles of one leaf in lanes, stored as a corner and two edges so
// the intersection kernels need no subtraction; unused lanes are zero.
struct alignas(32) BvhTriangleBlock {
  float ax[8], ay[8], az[8];
  float abx[8], aby[8], abz[8];
  float acx[8], acy[8], acz[8];
  uint32_t id[8];
};

// The same lanes' triangle boxes. Unused lanes hold an inverted box
// (1e30 / -1e30), which every overlap test rejects without a mask.
struct BvhBoxPacket {
  float min_x[8], min_y[8], min_z[8];
  float max_x[8], max_y[8], max_z[8];
};

// Up to eight children in lanes; `count` says how many, the rest is zero.
// A child word with kBvhLeafBit names a binary leaf node, any other word a
// later 8-wide node.
struct BvhWideNode {
  float min_x[8], min_y[8], min_z[8];
  float max_x[8], max_y[8], max_z[8];
  uint32_t child[8];
  uint8_t count;
  uint8_t reserved[31];
};
static_assert(sizeof(BvhTriangleBlock) == 320 && sizeof(BvhBoxPacket) == 192 && sizeof(BvhWideNode) == 256);

// The binary nodes are columns of node_count entries, root first; children
// always come after their parent, so a backward sweep refits bottom-up.
// Inner node: node_first and node_second are its children (adjacent).
// Leaf: node_first is kBvhLeafBit | first slot, node_second the number of
// its primitives, which are order[first], order[first + 1], ... Parallel
// builds may leave unreferenced filler nodes: empty leaves with inverted
// boxes.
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
  uint32_t* node_first_packet;  // indexed by binary node: where a leaf's blocks start
  uint32_t* node_packet_count;  // indexed by binary node: how many blocks a leaf has (inner: 0)
  BvhWideNode* wide_nodes;      // zeroed engine-heap storage, creation order
  uint32_t wide_node_count;
  uint32_t wide_node_capacity;  // entries allocated in wide_nodes
  uint32_t kind;  // BvhKind
  uint32_t node_count;
  uint32_t leaf_count;
  uint32_t max_depth;
  float mean_leaf_size;  // primitives / leaves, 0 without leaves
  float root_bounds[6];  // node 0's; +inf / -inf after a build without nodes, zeros after a clear
  uint32_t builder_used;
  IntArray primitive_remap;  // primitive number -> caller's id; empty or one per primitive
};

// Timings of the most recent build in the process, in microseconds. Only
// the two-phase build splits its time into phases; others report it all as
// phase A. The last two times belong to packing a triangle tree.
struct BvhBuildProfile {
  double total_us;
  double phase_a_us;
  double phase_b_us;
  double post_us;
  double packets_us;
  double overlay_us;
  uint32_t frontier;      // subtrees left for the second phase
  uint32_t thread_count;  // Parallel_thread_count at the build
  uint32_t parallel;      // 1 for the two-phase build
  uint32_t builder;
};

// ------------------------------------------------------------ life cycle

// An empty tree. Null is ignored.
void Bvh_init(Bvh* tree);
// Releases what the tree owns and forgets what it borrowed, leaving an
// empty tree. Null is ignored.
void Bvh_free(Bvh* tree);
// Moves a tree record: dst is freed first, then takes src's contents; src
// is left empty. Pointers into src itself (the owned indices) are moved to
// dst. Nothing for null or src == dst.
void Bvh_move(Bvh* dst, Bvh* src);
// When the record holding a tree's sources has moved from old_base to
// new_base: every source pointer (points, triangle_indices, curves) that
// fell inside the old record's `size` bytes is shifted to the new one.
// Only addresses are compared, so the old record may already be freed.
// Null tree is ignored.
void Bvh_rebind_sources(Bvh* tree, const void* old_base, const void* new_base, size_t size);
// Gives back spare room: every array whose capacity exceeds its count by
// more than a quarter is cut to its count, and the 8-wide nodes to those in
// use when under half of the allocation is. A refused reallocation leaves
// that part as it was. Queries answer exactly as before. Null is ignored.
void Bvh_shrink_to_fit(Bvh* tree);
// Bytes the tree holds: array capacities, the 8-lane layer with its two
// per-node tables, and the allocated 8-wide nodes. Borrowed sources are not
// counted. 0 for null.
uint64_t Bvh_retained_bytes(const Bvh* tree);
// Empties the tree but keeps the storage of its arrays for the next build
// (every build begins here). The 8-lane layer is freed, kind, statistics
// and root bounds read zero. Null is ignored.
void Bvh_clear(Bvh* tree);

// The defaults a build uses without options: leaf 48, 12 bins, costs
// 0.125 and 1.0, builder 2, grain 32768.
void BvhBuildOptions_init(BvhBuildOptions* options);
// The callers' named option sets 0..3, and one more for any other number;
// all use builder 2 with the default grain. Null is ignored.
void BvhBuildOptions_preset(BvhBuildOptions* options, int32_t preset);

// ------------------------------------------------------------ builds
// Builds report nothing; look at node_count. Running out of memory
// anywhere in a build, the 8-lane layer included, leaves a tree of the new
// kind with no nodes: a tree built by a fallback builder, or one without
// its lanes, could find other ones of equally near triangles.

// A triangle tree over the complete triples of `indices`, borrowing both
// arrays, with its 8-lane layer. Null arguments: nothing happens. Less than
// one triangle: an empty tree. Indices are trusted to name existing points.
void Bvh_build_triangles(Bvh* tree, const VectorArray* points, const IntArray* indices, const BvhBuildOptions* options);
// The same, but the tree takes the index storage over and `indices` is left
// empty.
void Bvh_build_triangles_owned(Bvh* tree, const VectorArray* points, IntArray* indices, const BvhBuildOptions* options);
// A tree over curve segments given by their end point numbers. The four
// arrays are consumed whatever happens: kept by the tree or freed. A null
// tree or curve set, or unequal start and end counts, leave the tree as it
// was. Radii or curve ids that do not match the segment count are replaced
// by zeros. Each segment's box grows by its radius (negative counts as 0).
void Bvh_build_segments(Bvh* tree, const Curves* curves, IntArray* starts, IntArray* ends, FloatArray* radii,
                        IntArray* curve_ids, const BvhBuildOptions* options);
// A tree over `count` boxes, copied; inverted boxes are kept as given.
// Null pointers: nothing happens. No boxes: an empty tree.
void Bvh_build_boxes(Bvh* tree, const float* min_x, const float* min_y, const float* min_z, const float* max_x,
                     const float* max_y, const float* max_z, uint32_t count, const BvhBuildOptions* options);

// What the triangle builds share once the tree is cleared and its sources
// set: triangle boxes, the build, and (with_packets) the 8-lane layer.
void Bvh_build_triangle_tree(Bvh* tree, const BvhBuildOptions* options, int32_t with_packets);

// Every kind of tree ends here, with its n primitive boxes and centres
// already filled in. `refs`, when given, are working records the caller
// made on the engine heap; the build takes and frees them. A caller that
// knows the bounds of the centres (six floats) saves the build a pass.
void Bvh_build_nodes(Bvh* tree, uint32_t n, const BvhBuildOptions* options, BvhPrimRef* refs,
                     const float* centroid_bounds);

// (Re)makes the 8-lane blocks of a built triangle tree. 1 on success;
// 0 for another tree or when memory runs out.
[[nodiscard]] int32_t Bvh_pack_triangles(Bvh* tree);
// (Re)makes the 8-wide nodes of a built triangle tree. 0 leaves the tree
// without them; the queries then walk the binary nodes.
int32_t Bvh_build_wide_nodes(Bvh* tree);

// ------------------------------------------------------------ refitting
// For geometry that moved but kept its primitives: the node structure is
// kept and only the boxes are recomputed.

// Takes new points and corners as the triangle tree's sources and updates
// its boxes and 8-lane layer. 0 when the tree is not a built triangle tree
// or the corners describe a different number of triangles.
[[nodiscard]] int32_t Bvh_refit(Bvh* tree, const VectorArray* points, const IntArray* indices);
// Bvh_refit, choosing whether the 8-lane layer is updated or dropped; it
// is dropped anyway when incomplete.
[[nodiscard]] int32_t Bvh_refit_triangles(Bvh* tree, const VectorArray* points, const IntArray* corners,
                                          int32_t keep_packets);
// Recomputes the node boxes and root bounds from the primitive boxes.
// 0 as soon as a node names something that does not exist.
[[nodiscard]] int32_t Bvh_refit_nodes(Bvh* tree);
// New boxes for a box tree built over the same count; 0 for any other tree
// (left untouched), else as Bvh_refit_nodes.
[[nodiscard]] int32_t Bvh_refit_boxes(Bvh* tree, const float* min_x, const float* min_y, const float* min_z,
                                      const float* max_x, const float* max_y, const float* max_z, uint32_t count);

// ------------------------------------------------------------ numbering

// Installs a table from primitive number to the caller's own id. The
// array is consumed either way; one of the wrong length leaves the tree
// without a map. Null remap: nothing; null tree: the remap is freed.
void Bvh_set_primitive_remap(Bvh* tree, IntArray* remap);
// Maps a primitive number through the remap (identity without one).
// 0xFFFFFFFF stays 0xFFFFFFFF, and a null tree gives it too.
uint32_t Bvh_original_index(const Bvh* tree, uint32_t primitive);
// The primitive at a leaf-order position; 0xFFFFFFFF when there is none.
uint32_t Bvh_primitive_at(const Bvh* tree, uint32_t position);

// ------------------------------------------------------------ inspection
// All accept null.

int32_t Bvh_is_empty(const Bvh* tree);      // 1 for null or no nodes
int32_t Bvh_is_triangles(const Bvh* tree);  // 1 for kind 1
// The root box; an empty (inverted infinite) box for null.
Bounds Bvh_bounds(const Bvh* tree);
uint32_t Bvh_node_count(const Bvh* tree);
// 1 for an existing leaf node.
int32_t Bvh_node_is_leaf(const Bvh* tree, uint32_t node);
// A leaf's first slot and primitive count (meaningless for inner nodes).
// Null outputs are skipped; a missing node writes nothing.
void Bvh_node_leaf_range(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* count);
// A node's box; writes nothing unless the node exists and every output is
// given.
void Bvh_node_bounds(const Bvh* tree, uint32_t node, float* min_x, float* min_y, float* min_z, float* max_x,
                     float* max_y, float* max_z);
// node_first and node_second as stored; same conditions as above.
void Bvh_node_children(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* second);

// ------------------------------------------------------------ profile

// Timings of the process's most recent build. Null is ignored.
void Bvh_ray_stats(BvhBuildProfile* out);
// Whether BVH_PROF is set, whatever its value. The environment is looked
// at once per process; when on, builds and layered casts print their
// timings to standard output.
int32_t Bvh_profile_enabled();
// Wall-clock time in microseconds since the epoch; 0 if unavailable.
double Bvh_clock_us();

// ------------------------------------------------------------ gathering

// Gathers triangles into 8-lane blocks on the fly, for trees without the
// 8-lane layer. Zero lane_count, set go_on to 1, add, and flush at the end.
using TrianglePacketFn = int32_t (*)(const BvhTriangleBlock* block, uint32_t lane_mask, void* user);
struct TrianglePacket {
  TrianglePacketFn callback;  // non-zero result: go on
  void* user;
  const Bvh* sources;  // its points and triangle_indices are read
  BvhTriangleBlock block;
  uint32_t lane_count;
  uint32_t go_on;
};
// Adds a triangle (ignored if a corner is out of range); a full block goes
// to the callback at once. Returns go_on.
int32_t TrianglePacket_add(uint32_t triangle, TrianglePacket* packet);
// Hands over a partial block, its used lanes marked in the mask.
void TrianglePacket_flush(TrianglePacket* packet);

}  // namespace brim

// The field-aligned remesher's extraction: the optimised fields of the
// hierarchy's finest level collapse into a vertex graph (vertices on one
// lattice point merge, vertices one lattice step apart link), which is then
// cleaned of stray vertices, vertices on edges and quad diagonals and
// ordered by angle around every vertex. At width 1 every pass walks its
// items in ascending order, and those orders are part of the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/geometry/boolean/union_find/union_find.h"
#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"

namespace brim {

using QuadGraphLists = std::vector<std::vector<QuadGraphLink>>;
using QuadFieldPositionIndex = QuadFieldCellPair (*)(const QuadFieldVec3&, const QuadFieldVec3&, const QuadFieldVec3&,
                                                     const QuadFieldVec3&, const QuadFieldVec3&, const QuadFieldVec3&,
                                                     const QuadFieldVec3&, const QuadFieldVec3&, float, float, float*);

// The working state of one extraction over level 0's n vertices; lists and
// counts are per input vertex until the compaction.
struct QuadGraphExtraction {
  const QuadFieldHierarchy* h = nullptr;
  brim_boolean::UnionFind sets;
  QuadFieldOrientationCompat orientation = nullptr;
  QuadFieldPositionIndex position_index = nullptr;
  int positional = 4;
  float scale = 0.0f, inv_scale = 0.0f;
  std::mutex entry_lock;
  std::vector<QuadFieldCollapseEntry> entries;
  std::atomic<uint32_t> next_entry{0};
  QuadGraphLists lists;
  std::vector<uint16_t> counts;
};

// Empty lists, singleton sets, kernels of the symmetries (rotational 2 or
// 4, else 6; positional 4, else 3).
void QuadGraphExtraction_init(QuadGraphExtraction& x, const QuadFieldHierarchy& h, int rotational, int positional);
// Links j >= i of vertices [lo, hi): same lattice point -> collapse entry,
// one step -> a link both ways, anything else (or a square's diagonal) ->
// nothing.
void QuadField_classify_range(QuadGraphExtraction& x, const quad_parallel::blocked_range& r);
// Takes (hi - lo) entries of the sorted list through the shared counter and
// merges their clusters unless they already are one or already link.
void QuadField_collapse_range(QuadGraphExtraction& x, const quad_parallel::blocked_range& r);
// Output lists: map(find(neighbour)) of vertices [lo, hi), ascending, no
// duplicates; neighbours without an output id are dropped.
void QuadField_relink_range(QuadGraphLists& lists, const std::map<uint32_t, uint32_t>& ids,
                            brim_boolean::UnionFind& sets, const quad_parallel::blocked_range& r);
// Input vertices [lo, hi) add their weighted field points and normals to
// their cluster's output vertex; constrained ones make it fixed.
struct QuadClusterSums {
  QuadFieldMatrixf* O;
  QuadFieldMatrixf* N;
  std::vector<float>* W;
  std::set<uint32_t>* fixed;
  std::mutex* lock;
};
void QuadField_cluster_sum_range(QuadGraphExtraction& x, const std::map<uint32_t, uint32_t>& ids,
                                 const QuadClusterSums& out, const quad_parallel::blocked_range& r);
// One snap pass (merges and splits of vertices close to an edge); true
// when something changed.
bool QuadField_snap_pass(QuadGraphLists& lists, QuadFieldMatrixf& O, QuadFieldMatrixf& N, std::set<uint32_t>& fixed,
                         float scale);
// One pass removing quad diagonals; true when something changed.
bool QuadField_diagonal_pass(QuadGraphLists& lists, const QuadFieldMatrixf& O);
// Lists of vertices [lo, hi) by descending angle about their normals.
void QuadField_order_neighbours_range(QuadGraphLists& lists, const QuadFieldMatrixf& O, const QuadFieldMatrixf& N,
                                      const quad_parallel::blocked_range& r);

// The whole extraction from level 0 of `h`; the outputs are rebuilt.
void QuadField_extract_graph(const QuadFieldHierarchy& h, int rotational, int positional,
                             const std::set<uint32_t>& creases, QuadGraphLists& graph, QuadFieldMatrixf& O,
                             QuadFieldMatrixf& N, std::set<uint32_t>& fixed);

// ------------------------------------------------------------ faces

inline constexpr uint8_t kQuadLinkUsed = 1;    // bit 0: on a traced face
inline constexpr uint8_t kQuadLinkBorder = 2;  // bit 1: on a hole border

struct QuadTraceEntry {
  uint32_t vertex, slot;
};
// Walks from link `slot` of `start`, taking after each arrival the link
// that follows the reverse one; true when it closes with `length` links
// (any for 0), which are then marked used. Fails on a used link, a dead
// end or a missing reverse link, leaving the loop empty and no mark.
bool QuadField_trace_face(QuadGraphLists& graph, uint32_t start, uint32_t slot, uint32_t length,
                          std::vector<QuadTraceEntry>& loop);

// The growing face and vertex storage of the face extraction; columns
// double when full, counts say what is live.
struct QuadFillHoleContext {
  int degree;
  uint32_t& face_count;
  QuadFieldMatrixu& F;
  QuadFieldMatrixf& O;
  QuadFieldMatrixf& N;
  uint32_t& vertex_count;
};
// Cuts a loop into faces of the degree (4 or 3): quads cut off at the
// start of best corner angles, a fan of padded triangles (a, b, c, c)
// around a new centre for 3 or 5 corners. Returns the fan's faces (empty
// otherwise). A start that never scores (NaN) falls back to 0. Throws
// std::runtime_error("Internal error in fill_hole") for degrees above 4.
std::vector<uint32_t> fill_hole(QuadFillHoleContext& c, std::vector<QuadTraceEntry>& loop);

// Steps of the face extraction over the graph's first `count` vertices.
// Tracing of lengths 3 to 8; fans go to `groups`.
void QuadField_trace_faces(QuadGraphLists& graph, uint32_t count, QuadFillHoleContext& c,
                           std::vector<std::vector<uint32_t>>& groups);
// Unused links whose first reverse link is used: both get the border flag.
void QuadField_mark_hole_borders(QuadGraphLists& graph, uint32_t count);
// Keeps only border-flagged links, in order.
void QuadField_prune_to_hole_borders(QuadGraphLists& graph, uint32_t count);
// Loops of any length left in the pruned graph; fewer than 7 links are
// filled, longer ones stay open.
void QuadField_fill_holes(QuadGraphLists& graph, uint32_t count, QuadFillHoleContext& c,
                          std::vector<std::vector<uint32_t>>& groups);
// Every quad into four (corner, two edge midpoints, centre) and every fan
// polygon into quads around its centre; midpoints shared across edges.
void QuadField_split_pure_quads(QuadFillHoleContext& c, const std::vector<std::vector<uint32_t>>& groups,
                                std::set<uint32_t>& creases);

// Neighbour sets of the faces [lo, hi) of a 4-row pure quad matrix; throws
// std::runtime_error("Internal error in extraction") on a padded triangle.
void QuadField_face_adjacency_range(const QuadFieldMatrixu& F, std::vector<std::set<uint32_t>>& neighbours,
                                    std::mutex* locks, const quad_parallel::blocked_range& r);
// One smoothing pass over vertices [lo, hi): free vertices to their
// neighbours' centroid with the plane-fit normal.
void QuadField_smooth_range(const std::set<uint32_t>& creases, const std::vector<std::set<uint32_t>>& neighbours,
                            const QuadFieldMatrixf& O, const QuadFieldMatrixf& N, QuadFieldMatrixf& O2,
                            QuadFieldMatrixf& N2, const quad_parallel::blocked_range& r);

// Faces and vertices renumbered breadth first over edge-adjacent faces,
// unused vertices dropped; every matrix permuted alike. Throws
// std::runtime_error("reorder_mesh: inconsistent input!") on a column
// count mismatch, leaving everything unchanged.
void reorder_mesh(QuadFieldMatrixu& F, const std::vector<QuadFieldMatrixf*>& vertex_matrices,
                  const std::vector<QuadFieldMatrixf*>& face_matrices);

// The whole face extraction: F (4 x faces), O, N and the crease set come
// back in the reordered numbering.
void QuadField_extract_faces(QuadGraphLists& graph, QuadFieldMatrixf& O, QuadFieldMatrixf& N, QuadFieldMatrixu& F,
                             std::set<uint32_t>& creases, uint32_t smoothing_iterations);

}  // namespace brim

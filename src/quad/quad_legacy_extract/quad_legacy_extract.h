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

}  // namespace brim

// The field-aligned remesher's multi-resolution hierarchy: level 0 is the
// working mesh's graph, each further level pairs neighbouring vertices of
// the one below (at most 26 levels), and every level carries colour phases
// for conflict-free parallel sweeps. Also the per-level smoothing sweeps of
// the orientation and position fields, their prolongation one level down,
// and the search for orientation singularities. Results never depend on
// the width or the number of workers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"

namespace brim {

inline constexpr uint32_t kQuadFieldMaxLevels = 26;

// Owns every array, including both allocations of every level's graph.
// Per-level arrays have one entry per level, 0 the finest; the two maps
// have one entry per downsampling step.
struct QuadFieldHierarchy {
  QuadFieldMatrixu F;         // level-0 faces, 3 x nF
  QuadFieldVectoru opposite;  // level-0 opposite edges
  std::vector<std::vector<std::vector<uint32_t>>> phases;
  std::vector<QuadFieldAdjacency> graphs;
  std::vector<QuadFieldMatrixf> V, N;
  std::vector<QuadFieldVectorf> A;
  std::vector<QuadFieldVectoru> fine_to_coarse;  // entry l: per vertex of level l, its vertex on l + 1
  std::vector<QuadFieldMatrixu> coarse_to_fine;  // entry l: 2 x n(l + 1), second invalid when single
  std::vector<QuadFieldMatrixf> O, Q;
  std::vector<QuadFieldMatrixf> orientation_targets, position_targets;
  std::vector<QuadFieldVectorf> orientation_weights, position_weights;
  float scale = 0.0f;
  uint8_t sweep_variant = 0;  // 0: the sweeps below

  uint32_t levels() const { return static_cast<uint32_t>(graphs.size()); }
  uint32_t vertex_count(uint32_t level) const { return static_cast<uint32_t>(V[level].cols()); }
};

// An empty record with room for 26 levels.
QuadFieldHierarchy QuadFieldHierarchy_init();
void QuadFieldHierarchy_free(QuadFieldHierarchy& h);
// Phases and coarser levels from level 0 (graph, V, N, A set by the
// caller): pairs until a level has one vertex or 26 levels exist.
void QuadFieldHierarchy_build(QuadFieldHierarchy& h);
// Every level's targets sized 3 x n and weights n zeros.
void QuadFieldHierarchy_clear_constraints(QuadFieldHierarchy& h);

// Colour classes of a graph (links seen in both directions), each in
// ascending vertex order, from a first fit over a fixed shuffled order.
void QuadField_color_graph(const QuadFieldAdjacency& graph, uint32_t n, std::vector<std::vector<uint32_t>>& phases);

// ------------------------------------------------------------ downsampling

struct QuadDownsampleContext {
  const QuadFieldAdjacency* graph;
  const QuadFieldMatrixf* V;
  const QuadFieldMatrixf* N;
  const QuadFieldVectorf* A;
  QuadScoredEdge* entries;  // one per link, in link order
  QuadFieldMatrixf* coarse_V;
  QuadFieldMatrixf* coarse_N;
  QuadFieldVectorf* coarse_A;
  QuadFieldMatrixu* coarse_to_fine;
  QuadFieldVectoru* fine_to_coarse;
  uint32_t* counts;  // n' + 1
  QuadFieldAdjacency* coarse_graph;
};
void QuadHierarchy_score_edges_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& vertices);
void QuadHierarchy_merge_pairs_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& pairs);
void QuadHierarchy_copy_unmatched_range(QuadDownsampleContext& c, const std::vector<uint32_t>& marked_bits,
                                        uint32_t pair_count, const quad_parallel::blocked_range& vertices);
void QuadHierarchy_count_rows_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& coarse);
void QuadHierarchy_fill_rows_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& coarse);
// The next coarser level of (G, V, N, A): pairs first in matching order,
// carried-over vertices after them; coarse rows sorted by id with summed
// weights and no self link.
QuadFieldAdjacency QuadHierarchy_downsample(const QuadFieldAdjacency& G, const QuadFieldMatrixf& V,
                                            const QuadFieldMatrixf& N, const QuadFieldVectorf& A,
                                            QuadFieldMatrixf& coarse_V, QuadFieldMatrixf& coarse_N,
                                            QuadFieldVectorf& coarse_A, QuadFieldMatrixu& coarse_to_fine,
                                            QuadFieldVectoru& fine_to_coarse);

// ------------------------------------------------------------ sweeps

// One vertex's update from its neighbours' current values (links of weight
// 0 are inert); left unchanged when its weights sum to 0.
void QuadField_orientation_update(QuadFieldHierarchy& h, uint32_t level, uint32_t a);
void QuadField_position_update(QuadFieldHierarchy& h, uint32_t level, uint32_t a, float scale, float inv_scale);
// One sweep: the phases in order, each a parallel loop over its vertices.
void QuadHierarchy_smooth_orientations(QuadFieldHierarchy& h, uint32_t level);
void QuadHierarchy_smooth_positions(QuadFieldHierarchy& h, uint32_t level);
enum class QuadFieldKind : uint8_t { kOrientation = 0, kPosition = 1 };
// Copies coarse vertex a of `level` onto its fine vertices of level - 1,
// projected into their tangent planes.
void QuadHierarchy_prolong_vertex(QuadFieldHierarchy& h, uint32_t level, uint32_t a, QuadFieldKind field);
// Coarsest to finest: `sweeps` sweeps per level (6 for 0), then the
// prolongation of every level above 0.
void QuadHierarchy_solve_fields(QuadFieldHierarchy& h, QuadFieldKind field, uint32_t sweeps);

// ------------------------------------------------------------ singularities

// Level-0 faces around which the orientation field turns by 1 or 3
// quarters, with that index; the map is emptied first.
void QuadField_find_singularities(const QuadFieldHierarchy& h, std::map<uint32_t, uint32_t>& singular_faces,
                                  QuadFieldOrientationIndex index_fn);
// The body: faces of [lo, hi), inserting under the lock.
void QuadField_face_orientation_index(const QuadFieldHierarchy& h, QuadFieldOrientationIndex index_fn,
                                      std::mutex& lock, std::map<uint32_t, uint32_t>& singular_faces,
                                      const quad_parallel::blocked_range& faces);

}  // namespace brim

// How the field-aligned remesher's driver fills level 0 of its hierarchy,
// starts the two fields from fixed random values, carries alignment
// constraints to the coarse levels and runs the coarse-to-fine sweeps; and
// the two level-0 preparations before that: normals smoothed away from
// creases, and orientation and position constraints along open boundaries
// and flagged crease edges. The random starts of vertex i always come from
// the same stream positions, so fields never depend on how loops split.
#pragma once

#include <cstdint>
#include <set>

#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"

namespace brim {

// ------------------------------------------------------------ level-0 set-up

// The graph becomes the only level-0 graph.
void QuadFieldHierarchy_set_adjacency(QuadFieldHierarchy& h, QuadFieldAdjacency&& graph);
// Exchanges the hierarchy's faces / opposite table with the argument.
void QuadFieldHierarchy_set_faces(QuadFieldHierarchy& h, QuadFieldMatrixu& F);
void QuadFieldHierarchy_set_opposites(QuadFieldHierarchy& h, QuadFieldVectoru& opposite);
// Every level's positions / normals are dropped and the argument moved in
// as level 0 (it is left empty).
void QuadFieldHierarchy_set_positions(QuadFieldHierarchy& h, QuadFieldMatrixf& V);
void QuadFieldHierarchy_set_normals(QuadFieldHierarchy& h, QuadFieldMatrixf& N);
// Every level's areas are dropped and a copy of the argument becomes level 0.
void QuadFieldHierarchy_set_areas(QuadFieldHierarchy& h, const QuadFieldVectorf& A);
uint32_t QuadFieldHierarchy_vertex_count(const QuadFieldHierarchy& h, uint32_t level);

// ------------------------------------------------------------ random starts

// Columns [lo, hi) of one level's Q (or O) from the generator's outputs i
// (or 2i and 2i + 1) in the frame of the vertex normal.
void QuadField_init_random_orientation_range(const QuadFieldMatrixf& N, QuadFieldMatrixf& Q,
                                             const quad_parallel::blocked_range& r);
void QuadField_init_random_position_range(const QuadFieldMatrixf& N, const QuadFieldMatrixf& V, QuadFieldMatrixf& O,
                                          float scale, const quad_parallel::blocked_range& r);
// Both fields of every level sized 3 x n and filled (grain 1).
void QuadField_init_random_fields(QuadFieldHierarchy& h);
// The field lists sized to the level count, both fields restarted and the
// sweep variant set to 0.
void QuadFieldHierarchy_reset_solution(QuadFieldHierarchy& h);

// ------------------------------------------------------------ constraints

struct QuadConstraintKernels {
  QuadFieldOrientationCompat orientation;
  QuadFieldPositionCompat position;
};
// The kernels of rotational symmetry 2, 4 or 6 and positional symmetry 3
// or 4; throws std::runtime_error("Unsupported symmetry!") otherwise.
QuadConstraintKernels QuadField_constraint_kernels(int rotational, int positional);
// Coarse vertices [lo, hi) of level + 1 merge their children's targets.
void QuadField_propagate_constraints_range(QuadFieldHierarchy& h, uint32_t level, const QuadConstraintKernels& k,
                                           float scale, float inv_scale, const quad_parallel::blocked_range& r);
// Level by level from the finest; nothing without levels.
void QuadField_propagate_constraints(QuadFieldHierarchy& h, int rotational, int positional);
void QuadFieldHierarchy_propagate_constraints(QuadFieldHierarchy& h, int rotational, int positional);

// ------------------------------------------------------------ schedule

// Sweeps of `iterations` per level (6 for 0), coarsest first, each level
// prolonged onto the next finer one.
void QuadFieldHierarchy_optimize(QuadFieldHierarchy& h, QuadFieldKind field, uint32_t iterations);

// ------------------------------------------------------------ level-0 preparation

// One pass over level 0: every vertex outside `crease_vertices` moves
// towards the mean of its facing neighbours' normals.
void QuadField_smooth_field_normals(QuadFieldHierarchy& h, const std::set<uint32_t>& crease_vertices);
// Orientation and position constraints of level 0 from open-boundary
// half-edges (when `align_boundaries`) and flagged crease edges, whose ends
// join `crease_vertices`. Nothing happens when neither applies. Level-0
// targets are sized (zeros) when they are not yet.
void QuadField_set_alignment_constraints(QuadFieldHierarchy& h, std::set<uint32_t>& crease_vertices,
                                         const std::set<uint64_t>& crease_edges, bool align_boundaries);

}  // namespace brim

// The quad builder's carrier triangle mesh, the launch rules of its range
// kernels with the graph and patch kernels, and the field hierarchy's
// levels: level 0 from the carrier, coarsening by matched pairs and the
// greedy colouring that keeps the parallel sweeps free of shared writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <utility>

#include "runtime/parallel/parallel.h"

namespace brim {

// ------------------------------------------------------------ launches

// Runs body over [0, n): inline (one call, worker 0) when n <= inline_max
// or in serial mode, else Parallel_for with `grain`. Returns 1 when it
// went to the pool, 0 when it ran inline or n was 0.
uint32_t QuadField_launch(uint64_t n, uint64_t inline_max, uint64_t grain, ParallelBody body, void* ctx);
// Blocks of `block` items as Parallel_tasks over ceil(n / block) tasks, or
// inline when n <= inline_max or serial. Returns the tasks launched (0
// inline).
uint32_t QuadField_launch_blocks(uint64_t n, uint64_t inline_max, uint64_t block, ParallelBody body, void* ctx);

template <class Body>
uint32_t QuadField_launch(uint64_t n, uint64_t inline_max, uint64_t grain, Body&& body) {
  using F = std::remove_reference_t<Body>;
  return QuadField_launch(n, inline_max, grain, &parallel_detail::Call_range<F>,
                          const_cast<void*>(static_cast<const void*>(&body)));
}
template <class Body>
uint32_t QuadField_launch_blocks(uint64_t n, uint64_t inline_max, uint64_t block, Body&& body) {
  using F = std::remove_reference_t<Body>;
  return QuadField_launch_blocks(n, inline_max, block, &parallel_detail::Call_range<F>,
                                 const_cast<void*>(static_cast<const void*>(&body)));
}

inline constexpr uint64_t kQuadRowsInline = 4096;  // row sort, row copy, corner pairing
inline constexpr uint64_t kQuadComplexBlock = 512;   // orientation sweep classes
inline constexpr uint64_t kQuadPositionBlock = 256;  // position sweep classes

// ------------------------------------------------------------ graph kernels

struct QuadFieldLevel;

struct QuadRowsContext {
  uint32_t* columns;
  const uint32_t* offsets;
  uint32_t* kept;
};
// Each row sorted ascending without repeats; kept[r] its new length.
void QuadField_sort_unique_rows_range(QuadRowsContext* ctx, uint64_t lo, uint64_t hi);

struct QuadCopyContext {
  const uint32_t* columns;
  const uint32_t* offsets;
  const uint32_t* kept;
  QuadFieldLevel* level;  // adjacency offsets set, columns sized
};
void QuadField_copy_range(QuadCopyContext* ctx, uint64_t lo, uint64_t hi);

struct QuadPairContext {
  const uint32_t* bucket_offsets;
  const uint32_t* bucket_entries;  // corners whose half-edge has v as smaller end
  const uint32_t* corners;
  int32_t* opposite;
};
// Two corners of an edge with exactly two half-edges running opposite ways
// become each other's opposite; other corners keep their entries.
void QuadField_pair_opposite_corners_range(QuadPairContext* ctx, uint64_t lo, uint64_t hi);

// The simplifier the patch kernel calls (meshoptimizer's simplify with
// attributes, none given): returns the index count written to destination.
using QuadPatchSimplifyFn = size_t (*)(uint32_t* destination, const uint32_t* indices, size_t index_count,
                                       const float* positions, size_t vertex_count, size_t stride,
                                       const uint8_t* locks, size_t target_index_count, float target_error,
                                       uint32_t options);
// The installed one is the engine's own simplifier (QuadSimplify_run),
// which also records the last request (QuadField_patch_requests). Setting
// returns the previous; null restores the engine's own.
QuadPatchSimplifyFn QuadField_set_patch_simplifier(QuadPatchSimplifyFn fn);
// The installed simplifier, which the carrier decimation's final pass uses too.
QuadPatchSimplifyFn QuadField_patch_simplifier();
struct QuadPatchRequest {
  uint64_t calls;
  size_t last_target_index_count;
  size_t last_index_count;
};
QuadPatchRequest QuadField_patch_requests();

struct QuadPatch {
  uint32_t first, end;
};
struct QuadPatchContext {
  const QuadPatch* patches;
  const uint32_t* corners;    // 3 per triangle
  const uint32_t* triangles;  // triangle-id list the patches index
  const float* positions;     // 3 per vertex
  const uint8_t* lock_a;
  const uint8_t* lock_b;  // seam vertices: their patch neighbours are held too
  const uint64_t* target_faces;
  const uint32_t* total_faces;
  const uint32_t* options;
  std::vector<uint32_t>* output;  // one per patch, global vertex ids
};
void QuadField_simplify_patch_range(QuadPatchContext* ctx, uint64_t lo, uint64_t hi);
// (floor(target x faces / total x 1.25) + 64) x 3.
size_t QuadField_patch_target_indices(uint64_t target_faces, uint32_t patch_faces, uint32_t total_faces);

// ------------------------------------------------------------ carrier

struct QuadCarrier {
  std::vector<float> positions;      // 3 per vertex
  std::vector<uint32_t> corners;     // 3 per triangle
  std::vector<uint8_t> corner_flags;  // feature flag of each corner's half-edge
  std::vector<uint8_t> vertex_flags;  // feature kind per vertex
  std::vector<int32_t> twins;         // per corner, -1 open
};

inline uint32_t QuadCarrier_next_corner(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
inline uint32_t QuadCarrier_triangle_count(const QuadCarrier* c) { return static_cast<uint32_t>(c->corners.size() / 3); }
inline uint64_t QuadCarrier_edge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}
// Rewrites twins (one per corner) from corners whose ids are below
// vertex_count.
void QuadCarrier_build_twins(const std::vector<uint32_t>& corners, uint32_t vertex_count, std::vector<int32_t>* twins);
// Splits each triangle at the vertices named per corner (-1: none; both
// corners of a split edge name the same, already appended vertex).
void QuadCarrier_refine(QuadCarrier* carrier, const std::vector<int32_t>& new_vertex);
// Angle-weighted unit normals, (0, 0, 1) where none add up.
void QuadCarrier_vertex_normals(const QuadCarrier* carrier, std::vector<float>* normals);

// ------------------------------------------------------------ preparation

// The weld and split grid over open-boundary vertices: records (cell key,
// vertex) sorted by key, then vertex.
struct StitchGrid {
  float origin[3];
  float h;
  std::vector<std::pair<uint64_t, uint32_t>> records;
};
// Cell coordinate floor((x - origin) / h), computed in double and clamped
// to +-2^40 before the integer conversion.
int64_t StitchGrid_cell(float x, float origin, float h);
uint64_t StitchGrid_key(int64_t x, int64_t y, int64_t z);
// Vertices of the cells covering [min(a, b) - r, max(a, b) + r]; nothing
// when that box spans more than 4096 cells.
void StitchGrid_query(float r, const StitchGrid* grid, const float a[3], const float b[3], std::vector<uint32_t>* out);
// Two direction slots (outgoing, incoming) of 3 floats per vertex.
bool Stitch_opposite_directions(const std::vector<float>& directions, uint32_t k, uint32_t j);
bool Stitch_parallel_direction(const std::vector<float>& directions, uint32_t k, const float d[3]);
// Welds open-boundary vertices that meet with opposite open edges and
// splits open edges at open vertices on them (QB_STITCH scales the
// tolerance by the box diagonal, read at every call), then orients the
// triangles, flags stitched creases and compacts. Returns welds + splits;
// 0 leaves the carrier untouched. Points never move.
uint32_t QuadBuilder_stitch(QuadCarrier* carrier, float crease_cosine);

// Splits every edge longer than max_length (up to 16 passes); smooth
// edges bend onto the curve of their end normals.
void QuadBuilder_refine(QuadCarrier* carrier, float max_length);

// Removes dangling feature pieces shorter than spacing and closed feature
// loops shorter than 3 x spacing that stay off the open boundary. Returns
// the feature edges removed.
uint32_t QuadBuilder_prune_features(QuadCarrier* carrier, float spacing);

// Feature chains of the carrier before decimation linked between their
// used vertices: sorted unique undirected keys over the old vertex ids.
void QuadBuilder_transfer_feature_edges(const QuadCarrier* carrier, const uint8_t* used, std::vector<uint64_t>* out);

// h's triangle (s, e, t) becomes (s, m, t) in place and (m, e, t) is
// appended; twins are left stale.
void QuadBuilder_split_triangle_at(QuadCarrier* carrier, uint32_t halfedge, uint32_t m);
// Unzips open edges of 4, 6, ... triangles with alternating windings and
// splits vertices whose corners fall into separate fans.
void QuadBuilder_repair_nonmanifold(QuadCarrier* carrier);

// Simplifies the carrier towards target triangles (above 80,000 triangles
// first in patches cut from the mesh alone, on the pool or one after
// another in serial mode, with the same result), removes doubled
// triangles, carries the feature lines over and repairs non-manifold
// edges. QB_NOREG drops the regularisation (read at every call).
void QuadBuilder_decimate(QuadCarrier* carrier, uint64_t target);
// Test hook: keeps only the low `bits` bits of the doubled-triangle keys
// (0 restores the full key). Returns the previous setting.
uint32_t QuadBuilder_set_doubled_key_bits(uint32_t bits);

// ------------------------------------------------------------ hierarchy

inline constexpr uint32_t kCoarseNone = 0xFFFFFFFFu;

struct QuadFieldLevel {
  uint32_t vertex_count = 0;
  std::vector<float> positions, normals, tangents;  // 3 per vertex
  std::vector<float> areas;
  std::vector<uint32_t> adjacency_offsets, adjacency_columns;
  std::vector<float> adjacency_weights;
  std::vector<uint32_t> color_offsets, color_order;
  std::vector<float> target_directions;
  std::vector<float> target_weights;
  std::vector<uint8_t> constraint_kinds;
  std::vector<float> constraint_points, constraint_directions;
  std::vector<float> field_re, field_im;
  std::vector<float> orientations, position_field;
};

void QuadFieldLevel_init(QuadFieldLevel* level);
void QuadFieldLevel_move(QuadFieldLevel* destination, QuadFieldLevel* source);
void QuadFieldLevel_destroy(QuadFieldLevel* level);

// Unit vector perpendicular to v (0, 0, 1 for a zero v), crossed with the
// axis of v's smallest component.
void QuadField_reference_tangent(const float v[3], float out[3]);

// Level 0 from the carrier: its vertices, angle-weighted normals, thirds of
// the triangle areas, reference tangents and the sorted edge graph.
void QuadFieldLevel_build(QuadFieldLevel* level, const QuadCarrier* carrier);

// One coarser level by matching vertex pairs; map gets one coarse id per
// fine vertex. False (coarse left empty) when it keeps more than 92 %.
bool QuadFieldLevel_coarsen(const QuadFieldLevel* fine, QuadFieldLevel* coarse, std::vector<uint32_t>* map);
// Greedy colouring in vertex order: no two neighbours share a class;
// colours are not bounded.
void QuadFieldLevel_color(QuadFieldLevel* level);

}  // namespace brim

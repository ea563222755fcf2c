// The surface sampler's filters and main routine: the block filter (one
// sample per cell of a uniform grid, blocks of 8 x 8 x 8 cells in eight
// parity classes), the cell-level filter (samples of varying size on one
// grid per size level), the sampling pass that derives the spacing, throws
// or reuses darts and chooses the filter, its filter cache and retain set,
// and the two front ends that sample a Geometry.
//
// Ownership: the filters' working arrays live in a PoissonFilterWork that
// the context creates on first use and owns (freed by
// PoissonSamplerContext_release_samples). Results belong to the caller.
// A context is used by one thread at a time; every loop runs on the engine
// pool and the samples do not depend on the number of workers: the block
// filter resolves blocks in eight parity classes, the cell-level filter
// resolves cells in eight parity classes per size level, and every kept set
// is cut to the budget by the seeded hash order.
#pragma once

#include <cstdint>

#include "spatial/sampler/sampler.h"

namespace brim {

struct Geometry;

// ------------------------------------------------------------ working arrays

// The filters' working arrays, grown on demand and never shrunk, so that a
// repeated call allocates nothing. Every buffer comes from the engine heap.
struct PoissonFilterWork {
  // Block filter.
  uint64_t* cell_keys;  // per dart: cx | cy << 21 | cz << 42
  uint64_t cell_keys_capacity;
  uint32_t* order_a;  // dart sort buffers; one holds the block order
  uint64_t order_a_capacity;
  uint32_t* order_b;
  uint64_t order_b_capacity;
  uint64_t* sort_keys;  // packed block coordinates per dart
  uint64_t sort_keys_capacity;
  uint16_t* dart_cells;  // in-block cell index per block-order position
  uint64_t dart_cells_capacity;
  uint64_t* block_keys;  // ascending
  uint64_t block_keys_capacity;
  uint32_t* block_first;
  uint64_t block_first_capacity;
  uint32_t* block_counts;
  uint64_t block_counts_capacity;
  uint32_t* block_kept;
  uint64_t block_kept_capacity;
  uint32_t* block_out;  // prefix sums of block_kept
  uint64_t block_out_capacity;
  uint32_t* block_slots;  // first accepted-sample slot of each block
  uint64_t block_slots_capacity;
  uint64_t* block_masks;  // 8 words per block: bit c = cell c holds a sample
  uint64_t block_masks_capacity;
  uint64_t* hash_keys;  // block key -> block number, open addressing
  uint32_t* hash_values;
  uint64_t hash_slots;
  uint64_t hash_capacity;
  uint32_t* chunk_counts;  // per chunk (and bucket while sorting)
  uint64_t chunk_counts_capacity;
  float* accepted;  // {x, y, z, dart index bits} per accepted-sample slot
  uint64_t accepted_capacity;
  uint32_t* class_blocks[8];
  uint64_t class_blocks_capacity[8];
  uint32_t* class_prefix[8];
  uint64_t class_prefix_capacity[8];
  uint32_t* scratch;  // per thread: 512 counts, 512 starts, 512 sorted darts
  uint64_t scratch_capacity;
  uint32_t* selection;
  uint64_t selection_capacity;
  uint8_t* keep;  // per dart (priority strategy) or candidate (cells)
  uint64_t keep_capacity;
  uint32_t* priorities;
  uint64_t priorities_capacity;
  uint32_t* cell_starts;  // 512 per block (priority strategy)
  uint64_t cell_starts_capacity;
  uint32_t* cell_counts;
  uint64_t cell_counts_capacity;

  // Cell-level filter.
  float* records;  // {x, y, z, radius} per candidate
  uint64_t records_capacity;
  uint8_t* levels;
  uint64_t levels_capacity;
  uint32_t* cand_slots;  // sparse-table slot per candidate, ~0 when skipped
  uint64_t cand_slots_capacity;
  uint32_t* cand_priority;
  uint64_t cand_priority_capacity;
  uint32_t* cand_next;  // next accepted candidate of the cell, 1-based
  uint64_t cand_next_capacity;
  uint32_t* cand_cell;  // occupied-cell number per candidate
  uint64_t cand_cell_capacity;
  uint32_t* cell_members;  // candidates grouped by occupied cell
  uint64_t cell_members_capacity;
  uint32_t* cell_offsets;  // occupied cell count + 1
  uint64_t cell_offsets_capacity;
  uint32_t* cell_slot_of;  // sparse-table slot per occupied cell
  uint64_t cell_slot_of_capacity;
  uint32_t* cell_order;  // occupied cells by (level, class)
  uint64_t cell_order_capacity;
  uint64_t* table_keys;   // sparse cell table
  uint32_t* table_heads;  // head of the cell's accepted list (1-based)
  uint32_t* table_cells;  // occupied-cell number
  uint64_t table_slots;
  uint64_t table_capacity;
  uint32_t* dense;  // dense grids of every level, one head per cell
  uint64_t dense_capacity;
};

// Frees the working arrays and the record; null is ignored.
void PoissonFilterWork_free(PoissonFilterWork* work);
// The context's working arrays, created on first use; null on allocation
// failure.
PoissonFilterWork* PoissonSamplerContext_filter_work(PoissonSamplerContext* ctx);
// Frees the context's working arrays (called by
// PoissonSamplerContext_release_samples).
void PoissonSamplerContext_release_filters(PoissonSamplerContext* ctx);

// ------------------------------------------------------------ block filter

// Keeps darts no two of which are closer than r. Without clipping each cell
// of edge r/sqrt(3) keeps the first of its first trials_per_cell darts that
// fits; with clipping every dart whose neighbours within r all have lower
// priority is kept (retained dart ids win). A kept set longer than
// max_points (0: no limit) is cut by the descending hash order. The kept
// darts go through PoissonSampler_write_output (radius_scales, scale,
// write_radii and normal_mode passed through, r as the default radius).
// Sets the result's grid fields. Rejects (result untouched) a radius that
// is not positive and finite or more than 0xFFFFFFFF darts; trials_per_cell
// <= 0, no darts or an allocation failure leave the result as passed.
// With clipping active the context's mesh bounds become the darts' bounds.
void PoissonSampler_block_filter(PoissonSamplerContext* ctx, float r, int32_t trials_per_cell, uint64_t dart_count,
                                 const VectorArray* positions, const VectorArray* records, const float* radius_scales,
                                 float scale, PoissonSamples* result, int write_radii, uint32_t max_points,
                                 uint32_t seed, int normal_mode);
// Stable radix sort of the dart indices by packed block coordinates (the
// context's cell keys must be filled). `out` receives the working buffer
// holding the block order. 0 on bad arguments or allocation failure.
[[nodiscard]] int PoissonSampler_sort_darts_by_block(PoissonSamplerContext* ctx, uint64_t dart_count, uint32_t blocks_x,
                                                     uint32_t blocks_y, uint32_t blocks_z, uint32_t** out);

// ------------------------------------------------------------ cell-level filter

// Keeps candidates no two of which (a, b) are closer than
// (r_a + r_b) x (1 + spacing adjustment), on one grid per size level,
// levels from the largest size down, cells in eight parity classes, the
// candidates of a cell by descending priority; retained ids are kept first.
// Mode `sizes` draws each candidate's level; the weighted modes take
// input radii x radius_scale. prefilter_radius is the separation the input
// already has (0 when none). 1 on success (also for an empty input, which
// writes nothing); 0 on failure with the result emptied.
[[nodiscard]] int PoissonSampler_cell_filter(PoissonSamplerContext* ctx, const PoissonSamples* input,
                                             const PoissonSamplerOptions* options, float prefilter_radius,
                                             float radius_scale, PoissonSamples* result);

// ------------------------------------------------------------ sampling pass

// The sampler's main routine over a loaded context: empties the result,
// then fills it with the samples the options ask for, reusing darts,
// weights, clip data and the filtered result while their keys match. The
// result stays empty on every failure.
void PoissonSampler_sample(PoissonSamplerContext* ctx, const PoissonSamplerOptions* options, PoissonSamples* result);
// Stable in-place removal of the first `count` darts whose mask byte is 0
// (positions, records, scales and ids together); the context's dart count
// becomes the returned count. Null mask or context: count unchanged.
uint64_t PoissonSamplerContext_compact_darts(PoissonSamplerContext* ctx, uint64_t count, const uint8_t* mask);
// The key of a filtered result: the options that shape it, the spacing, the
// weights key, the candidate count, the darts' clip keys, budget and seed.
// Never 0.
uint64_t PoissonSamplerContext_filter_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options,
                                          uint32_t seed, uint32_t budget, float spacing, uint64_t weights_key,
                                          uint64_t candidate_count, int return_radius);
// Copies the cached filtered result into `result` (radii only with
// return_radius, failing when none were stored) and restores the output
// ids. 0 without a valid cache.
[[nodiscard]] int PoissonSamplerContext_restore_filter_cache(PoissonSamplerContext* ctx, PoissonSamples* result,
                                                             int return_radius);
// Stores `result` (and its output ids when they match its count) as the
// filter cache under `key`. 1 on success; 0 leaves the cache invalid.
int PoissonSamplerContext_store_filter_cache(PoissonSamplerContext* ctx, const PoissonSamples* result, uint64_t key,
                                             int return_radius);
// Builds the retain set from the output ids under `key`. 0 on an id count
// above 2^60 or an allocation failure (the set is then empty).
int PoissonSamplerContext_build_retain_set(PoissonSamplerContext* ctx, uint64_t key);

// ------------------------------------------------------------ Geometry front ends

// Loads the triangles (faces triangulated) and normals of a mesh: one normal
// per corner when the mesh has no corners, stores corner normals or has
// mixed or flat corner flags, else one per vertex. A mesh that cannot be
// loaded leaves the context without a mesh. Null mesh or context: nothing.
void PoissonSamplerContext_load_geometry(const Geometry* g, PoissonSamplerContext* ctx);
// Samples a mesh with a fresh context (faces triangulated by the polygon
// triangulator). `result` must be an initialised record; it is emptied
// first and returned; null result: null.
PoissonSamples* PoissonSampler_sample_geometry(const Geometry* g, const PoissonSamplerOptions* options,
                                               PoissonSamples* result);
// Samples a mesh with the context of `cache`, reloading it only when the
// mesh's shape hash differs from the cache's key.
PoissonSamples* PoissonSampler_sample_geometry_cached(const Geometry* g, const PoissonSamplerOptions* options,
                                                      PoissonSamplerCache* cache, PoissonSamples* result);

}  // namespace brim

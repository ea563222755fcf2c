// Turning darts into samples, and the routine around it. The block filter
// keeps one dart per grid cell; the cell filter handles points of different
// sizes with a grid per size; PoissonSampler_sample picks the spacing,
// throws or reuses darts, runs a filter and keeps the filter cache and the
// retain set; two front ends sample a Geometry directly.
//
// The filters' buffers sit in a PoissonFilterWork owned by the context,
// made on first use and given back by PoissonSamplerContext_release_samples.
// Results belong to the caller. Both filters settle grid regions in parity
// classes that cannot see each other's samples, and budgets are met by the
// seeded hash order, so the pool's size never shows in a result.
#pragma once

#include <cstdint>

#include "spatial/sampler/sampler.h"

namespace brim {

struct Geometry;

// ------------------------------------------------------------ working arrays

// Buffers only grow, so calling again on the same input allocates nothing.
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
  uint32_t* block_slots;  // where each block's accepted samples start
  uint64_t block_slots_capacity;
  uint64_t* block_masks;  // 8 words per block: bit c = cell c holds a sample
  uint64_t block_masks_capacity;
  uint64_t* hash_keys;  // linear-probing map from block key to block index
  uint32_t* hash_values;
  uint64_t hash_slots;
  uint64_t hash_capacity;
  uint32_t* chunk_counts;  // first block index of each sort chunk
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
  uint32_t* table_heads;  // 1-based first accepted candidate of the cell
  uint32_t* table_cells;  // occupied-cell number
  uint64_t table_slots;
  uint64_t table_capacity;
  uint32_t* dense;  // dense grids of every level, one head per cell
  uint64_t dense_capacity;
};

// Releases the buffers and the record. Null: no-op.
void PoissonFilterWork_free(PoissonFilterWork* work);
// The context's buffers, made when first asked for; null without memory.
PoissonFilterWork* PoissonSamplerContext_filter_work(PoissonSamplerContext* ctx);
// Drops the context's buffers (part of release_samples).
void PoissonSamplerContext_release_filters(PoissonSamplerContext* ctx);

// ------------------------------------------------------------ block filter

// Picks darts at least r apart. Unclipped, a grid of cells small enough for
// one sample each takes, per cell, the first of its first trials_per_cell
// darts that fits. Clipped, a dart survives unless a dart within r ranks
// above it (retained ids rank highest). Over max_points (0: no cap) the
// survivors are trimmed by descending hash order, then written with
// PoissonSampler_write_output, r serving as the default radius; the grid
// size goes to the result. A bad r (<= 0, not finite) or more than
// 0xFFFFFFFF darts returns at once; no darts, trials_per_cell <= 0 or no
// memory leave the result as it came. A clipped call first replaces the
// context's bounds with the darts' own box.
void PoissonSampler_block_filter(PoissonSamplerContext* ctx, float r, int32_t trials_per_cell, uint64_t dart_count,
                                 const VectorArray* positions, const VectorArray* records, const float* radius_scales,
                                 float scale, PoissonSamples* result, int write_radii, uint32_t max_points,
                                 uint32_t seed, int normal_mode);
// Orders the dart indices by block (stable), from the cell keys already in
// the work buffers; *out points at the buffer holding the order. 0 for bad
// arguments or without memory.
[[nodiscard]] int PoissonSampler_sort_darts_by_block(PoissonSamplerContext* ctx, uint64_t dart_count, uint32_t blocks_x,
                                                     uint32_t blocks_y, uint32_t blocks_z, uint32_t** out);

// ------------------------------------------------------------ cell-level filter

// Picks candidates so that any two keep (r_a + r_b) x (1 + spacing
// adjustment) apart. Each size level has its own grid; big sizes settle
// first, a cell's candidates go by falling rank, retained ids are in from
// the start. The sizes mode assigns levels itself; weighted modes use the
// input radii times radius_scale. prefilter_radius says how far apart the
// input already is (0: unknown). 1 also for empty input (nothing written);
// 0 empties the result.
[[nodiscard]] int PoissonSampler_cell_filter(PoissonSamplerContext* ctx, const PoissonSamples* input,
                                             const PoissonSamplerOptions* options, float prefilter_radius,
                                             float radius_scale, PoissonSamples* result);

// ------------------------------------------------------------ sampling pass

// Samples the loaded mesh as the options say, into an emptied `result`.
// Darts, weights, clip data and the last filtered result are reused while
// their keys still match. Any failure leaves `result` empty.
void PoissonSampler_sample(PoissonSamplerContext* ctx, const PoissonSamplerOptions* options, PoissonSamples* result);
// Uniform sampling through the dense engine (spatial/sampler/mps). The
// distance comes from `spacing` and the budget; a repeat of the previous call is served from the filter
// cache, a set over max_points is trimmed by seeded hash order, and the
// outcome goes into the filter cache. Returns 1 when `result` is final
// (perhaps empty). Returns 0 so the caller falls back to the dart path when
// BRIM_NOISEPOINTS_LEGACY is on or the input is unusable; also 0, with
// `result` emptied, when the engine or memory fails. BRIM_BN_MPS_ROUNDS
// sets the rounds, BRIM_BN_MPS_LOG logs the counters on stderr.
[[nodiscard]] int PoissonSampler_sample_maximal(PoissonSamplerContext* ctx, uint32_t seed, uint32_t max_points,
                                                float spacing, double area, int return_radius, PoissonSamples* result);
// Among the first `count` darts, keeps those with a non-zero mask byte, in
// order and in place (positions, records, scales, ids alike), and sets the
// dart count to what is left, which it returns. Null arguments: returns
// `count`, nothing moved.
uint64_t PoissonSamplerContext_compact_darts(PoissonSamplerContext* ctx, uint64_t count, const uint8_t* mask);
// Identifies a filtered result by every input that shapes it: options,
// spacing, weights key, candidate count, the darts' clip keys, budget,
// seed. Never 0.
uint64_t PoissonSamplerContext_filter_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options,
                                          uint32_t seed, uint32_t budget, float spacing, uint64_t weights_key,
                                          uint64_t candidate_count, int return_radius);
// Copies the cached result into `result` and brings its output ids back;
// radii come along with return_radius and must then have been stored. 0
// when there is no valid cache.
[[nodiscard]] int PoissonSamplerContext_restore_filter_cache(PoissonSamplerContext* ctx, PoissonSamples* result,
                                                             int return_radius);
// Caches `result` under `key`, with the output ids if there is one per
// point. 0 leaves no valid cache.
int PoissonSamplerContext_store_filter_cache(PoissonSamplerContext* ctx, const PoissonSamples* result, uint64_t key,
                                             int return_radius);
// Fills the retain set with the output ids, under `key`. 0, with an empty
// set, for more than 2^60 ids or without memory.
int PoissonSamplerContext_build_retain_set(PoissonSamplerContext* ctx, uint64_t key);

// ------------------------------------------------------------ Geometry front ends

// Loads a Geometry's faces, triangulated, with per-corner normals if it has
// no corners, stored corner normals or any flat or mixed corner flags, and
// per-vertex normals otherwise. A mesh that does not load leaves the context
// empty. Null arguments: no-op.
void PoissonSamplerContext_load_geometry(const Geometry* g, PoissonSamplerContext* ctx);
// One-off sampling of a Geometry through a temporary context. `result`
// must be initialised; it is emptied, filled and returned (null stays
// null). Memory refused on the way leaves it empty.
PoissonSamples* PoissonSampler_sample_geometry(const Geometry* g, const PoissonSamplerOptions* options,
                                               PoissonSamples* result);
// As sample_geometry, but through the cache's context, which reloads only
// when the Geometry's shape hash is not the cache key. Memory refused on the
// way leaves the result empty and the cache as if new.
PoissonSamples* PoissonSampler_sample_geometry_cached(const Geometry* g, const PoissonSamplerOptions* options,
                                                      PoissonSamplerCache* cache, PoissonSamples* result);

}  // namespace brim

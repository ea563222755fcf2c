// The wrap grid: a hashed uniform grid over short capsule pieces of the
// host cables, refitted while points stay within its pad of where it was
// built and rebuilt otherwise, and its per-curve nearest-point query.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"

namespace brim {

// Longest run of merged segments in one item, and most pieces one segment
// is split into.
inline constexpr uint32_t kCableWrapGridMergeSegments = 64;
inline constexpr uint32_t kCableWrapGridMaxSplit = 4096;
// Tables hold at least this many buckets.
inline constexpr uint32_t kCableWrapGridMinTable = 1024;

// Entries are (cell key, item) pairs in bucket order; bucket b's entries are
// bucket_starts[b] .. bucket_starts[b + 1] - 1. Items are pieces of a curve:
// points first .. last, or for a split segment the fractions [lo, hi] of the
// segment first .. first + 1. Boxes are min x, y, z, max x, y, z per item.
// Owned by the grid; CableWrap_grid_free releases it.
struct CableWrapGrid {
  float inv_cell;
  uint64_t entry_count;
  uint64_t* keys;
  uint32_t* entry_items;
  uint32_t* bucket_starts;  // mask + 2 values
  uint32_t mask;
  uint32_t item_count;
  uint32_t item_capacity;
  uint32_t* item_first;
  uint32_t* item_last;
  float* item_range;  // lo, hi per item
  float* item_box;    // six per item
  float pad;
  float largest_radius;  // of the curves the grid covers
};

// The positions a grid was last built from, x block, y block, z block;
// owned by the caller, freed with CableWrap_grid_saved_free.
struct CableWrapGridSaved {
  float* xyz;
  uint64_t count;
};

// The key of cell (x, y, z): each coordinate plus 2^20 modulo 2^21, packed
// x | y << 21 | z << 42. Cells 2^21 apart share it.
uint64_t CableWrapGrid_cell_key(int64_t x, int64_t y, int64_t z);
// floor(v * inv), clamped in floating point so that any finite or infinite
// product converts (NaN gives 0).
int64_t CableWrapGrid_cell(float v, float inv);

// Pieces of curve `curve` for half cell `half`; with write set, stored from
// item `first_item` on (the arrays must hold them).
uint32_t CableWrap_grid_curve_items(CableWrapGrid* grid, const CableWrapCurves* view, uint64_t curve, float half,
                                    uint32_t first_item, int write);
// Builds over the curves whose selection s is non-zero with bit s set in
// `selection_mask` (255 takes every host). 0 on allocation failure or when
// the entries would not fit 32-bit starts; the caller frees the grid either
// way.
int CableWrap_grid_build(CableWrapGrid* grid, const CableWrapCurves* view, float cell, float pad,
                         uint32_t selection_mask);
// Refits the boxes when no point moved farther than the pad since the saved
// positions, else rebuilds with every host and saves the positions again.
// `rebuilt` (optional) tells which. 0 on allocation failure.
int CableWrap_grid_update(CableWrapGrid* grid, const CableWrapCurves* view, float cell, float pad,
                          CableWrapGridSaved* saved, int* rebuilt);
// Stable counting sort of entries by bucket (each below table_size, a power
// of two): order gets the entry indices, starts table_size + 1 values. 0
// when scratch cannot be had.
int CableWrap_grid_sort(const uint32_t* buckets, uint64_t count, uint32_t table_size, uint32_t* starts,
                        uint32_t* order);
void CableWrap_grid_free(CableWrapGrid* grid);
void CableWrap_grid_saved_free(CableWrapGridSaved* saved);

// Most curves one query reports.
inline constexpr uint32_t kCableWrapFoundMax = 4096;

// A worker's query scratch: per-curve nearest data valid for the curves in
// `found`, stamps instead of clearing. Owned; CableWrap_scratch_free.
struct CableWrapScratch {
  float* near_distance;   // per curve
  float* near_arc;        // per curve
  float* near_direction;  // three per curve
  uint32_t* curve_stamp;  // per curve
  uint64_t curve_capacity;
  uint32_t stamp;
  uint32_t* found;  // kCableWrapFoundMax curves
  uint32_t found_count;
  uint32_t* item_stamp;
  uint64_t item_capacity;
};

// Sizes the per-curve arrays for `curve_count` curves; 0 on failure.
int CableWrap_scratch_init(CableWrapScratch* scratch, uint64_t curve_count);
void CableWrap_scratch_free(CableWrapScratch* scratch);
// Sizes the item stamps for `grid`, so that no query of it allocates (a
// query that cannot grow them finds nothing); 0 on failure.
int CableWrap_scratch_fit(CableWrapScratch* scratch, const CableWrapGrid* grid);
// A pooled body's scratch: sized for the curves and fitted to `grid`; on
// failure it raises *failed (relaxed: other workers set it too), frees what
// it had and returns 0.
int CableWrap_scratch_open(CableWrapScratch* scratch, uint64_t curve_count, const CableWrapGrid* grid,
                           int32_t* failed);

// Per curve within reach of point q, its nearest point over the covered
// segments: distance, arc length and unit segment direction ((0, 0, 1) for
// a degenerate one). The reach of a curve is r (its largest radius when r is
// negative) plus a. Found curves ascend.
void CableWrapGrid_query(const CableWrapGrid* grid, const CableWrapCurves* view, const uint32_t* point_curve,
                         CableWrapScratch* scratch, const float q[3], float a, float r);
// The cell walk of the query, stamping items with stamp + stamp_offset.
void CableWrapGrid_collect(const CableWrapGrid* grid, const CableWrapCurves* view, const uint32_t* point_curve,
                           CableWrapScratch* scratch, const float q[3], float a, float r, uint32_t stamp_offset);

// Fills point_curve (one entry per view point) with the owning curve.
void CableWrap_point_curves(const CableWrapCurves* view, uint32_t* point_curve);

}  // namespace brim

// Hanging stretches and stacking of cables laid over surfaces and on the
// ground: where a cable's free-hanging loops lie, and the height grid in
// the plane across up that records how high cables already lie (shared
// with the settle section).
#pragma once

#include <cstdint>

#include "cables/surface_lay/cable_surface_lay.h"

namespace brim {

// One hanging stretch of a cable, between two of its points.
struct CableSpanRange {
  uint32_t first;
  uint32_t last;
  float slack;  // extra length as a fraction of the chord
  float sway;   // radians about the chord
};
static_assert(sizeof(CableSpanRange) == 16, "CableSpanRange is 16 bytes");
inline constexpr uint32_t kCableMaxSpans = 32;

// The cable's hanging stretches into `out` (room for kCableMaxSpans), in
// order and not overlapping, each with at least 3 inner points; a cross
// cable of more than 5 points is one stretch end to end. Pure in the
// layout and the context's settings.
uint32_t CableBuilder_cable_spans(const CableSurfaceContext* context, const CableLayout* layout,
                                  CableSpanRange* out);

// Parallel body over cables first .. end - 1 (ctx a CableSurfaceContext):
// each hanging stretch of a cable that is not plugged is replaced by a
// sagging span between its end points (pinned), swung by its sway, kept
// above the ground over its whole length and out of the meshes.
void CableBuilder_drape_spans_body(void* context, uint32_t worker, uint64_t first, uint64_t end);

// The serial stacking passes, cables in index order (plugged ones and
// points inside hanging stretches left alone): each cable is lifted over
// those before it, along its surface normals on meshes, along up on the
// ground, blended back by the line's stiffness. `counts` are the cables'
// point counts. A failed allocation skips the pass.
void CableBuilder_stack_on_surfaces(const CableSurfaceContext* context, const uint32_t* counts,
                                    uint64_t cable_count, float mean_radius);
void CableBuilder_stack_on_ground(const CableSurfaceContext* context, const uint32_t* counts, uint64_t cable_count,
                                  float mean_radius);

// A hash map from the cells of a square grid across up to a height. Keys
// pack the two signed 32-bit cell indices (i high, each plus 0x80000000);
// 0 marks an empty slot. The grid owns both tables.
struct CableHeightGrid {
  float cell;
  float inv_cell;
  float a[3];  // normalize(up x R)
  float b[3];  // a x up
  uint64_t* keys;
  float* heights;
  uint64_t mask;   // table size - 1
  uint64_t count;  // cells in use
};

// The table size init takes for `expected` cells: the smallest power of two
// from 1024 up that is at least 2 x expected, at most 2^26.
uint64_t CableHeightGrid_table_size(uint64_t expected);
// 1, or 0 with the grid zeroed when the tables cannot be allocated. The cell
// is at least 1e-6 (NaN reads as 1e-6).
int32_t CableHeightGrid_init(CableHeightGrid* grid, float cell, const float up[3], uint64_t expected);
void CableHeightGrid_free(CableHeightGrid* grid);
// The key of cell (i, j).
uint64_t CableHeightGrid_key(int32_t i, int32_t j);
// The height slot of a cell, or null when it is absent and `create` is 0.
// A created cell holds -3e38. At 70 % load the table doubles first; when
// that allocation fails nothing is inserted and null is returned.
float* CableHeightGrid_cell(CableHeightGrid* grid, uint64_t key, int32_t create);
// Every cell the disk of `radius` round the point covers (at most the 9 x 9
// round its centre) gets max(its height, height); missing cells are made.
void CableHeightGrid_raise(CableHeightGrid* grid, const float point[3], float radius, float height);
// 1 and the greatest height among the covered cells that exist; 0 when none
// exists (out untouched).
int32_t CableHeightGrid_top(const CableHeightGrid* grid, const float point[3], float radius, float* out);

}  // namespace brim

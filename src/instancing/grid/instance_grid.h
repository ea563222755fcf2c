// Uniform grid over a point set for neighbour searches among instances.
//
// The build only sizes the grid (and optionally allocates the chain
// storage); callers file the points they want, in the order they want.
// Every axis carries one empty margin cell at each end, so a search box
// clamped to 1 .. cells - 2 never leaves the grid. The record belongs to the
// caller; Instancing_grid_free gives the chain storage back.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// End of a chain and an empty cell.
inline constexpr uint32_t kInstanceGridNone = 0xFFFFFFFFu;
// Most cells a grid may have, and most points it may index.
inline constexpr uint64_t kInstanceGridMaxCells = 0xFFFFFFFFull;
inline constexpr uint64_t kInstanceGridMaxPoints = 0xFFFFFFFFull;
// Most cells along one axis at the requested cell size.
inline constexpr double kInstanceGridMaxAxis = 2147483647.0;
// Smallest cell size; smaller, zero or non-finite requests take it.
inline constexpr float kInstanceGridMinCell = 1e-5f;

struct InstanceGrid {
  float origin[3];        // lower corner of cell (0, 0, 0)
  float inverse_cell[3];  // 1 / cell size per axis
  int32_t cells[3];       // per axis, at least 3 once built
  uint64_t cell_total;    // cells[0] * cells[1] * cells[2]
  uint32_t* heads;        // per cell: newest filed point or kInstanceGridNone; null without storage
  uint32_t* next;         // per point: the next point of its cell's chain; null without storage
  uint64_t point_count;   // points the grid was built over (the length of next)
};

// Builds the grid over points with the requested cell size per axis
// (absolute values; below 1e-5 or non-finite: 1e-5). Cells double on all
// axes until their count is at most 8 per point plus 4096 (never smaller
// than asked). allocate != 0 also allocates heads (all empty) and next.
// 1 built; an empty point set builds a zeroed grid. 0, with a zeroed grid,
// for a null grid or points, missing components, more than 2^32 - 1
// points, a non-finite coordinate, an axis needing more than 2^31 - 1
// cells, a cell size that overflows while doubling, a total outside
// 1 .. 2^32 - 1, or an allocation failure.
int Instancing_grid_init(InstanceGrid* grid, const VectorArray* points, const float cell_size[3], uint32_t allocate);

// Allocates the chain storage of a built grid that has none (all cells
// empty); 1 when the storage exists afterwards, 0 on allocation failure
// (the grid keeps no storage). A zeroed grid has nothing to allocate: 1.
int Instancing_grid_allocate(InstanceGrid* grid);

// Frees the chain storage and zeroes the record; null is ignored.
void Instancing_grid_free(InstanceGrid* grid);

// The cell coordinate of a value along one axis, in 1 .. limit (callers
// pass cells - 2): 1 when (value - origin) * inverse is not above 1 (NaN
// too), limit when it is not finite or reaches limit, else its floor.
int32_t Instancing_cell_count(float value, float origin, float inverse, int32_t limit);

// How many cells a distance spans along an axis of `cells` cells: 0 for a
// negative or NaN distance, cells when distance * inverse is not finite or
// reaches cells, else its ceiling.
int32_t Instancing_cell_reach(float distance, float inverse, int32_t cells);

// The cell coordinate of a point along axis k of a built grid.
inline int32_t Instancing_grid_coord(const InstanceGrid* g, int k, float value) {
  return Instancing_cell_count(value, g->origin[k], g->inverse_cell[k], g->cells[k] - 2);
}

// Linear index of cell (ix, iy, iz), x fastest.
inline uint64_t Instancing_grid_cell_index(const InstanceGrid* g, int32_t ix, int32_t iy, int32_t iz) {
  return static_cast<uint64_t>(ix) +
         (static_cast<uint64_t>(iy) + static_cast<uint64_t>(iz) * static_cast<uint64_t>(g->cells[1])) *
             static_cast<uint64_t>(g->cells[0]);
}

// The linear cell of point p.
inline uint64_t Instancing_grid_cell_of(const InstanceGrid* g, float x, float y, float z) {
  return Instancing_grid_cell_index(g, Instancing_grid_coord(g, 0, x), Instancing_grid_coord(g, 1, y),
                                    Instancing_grid_coord(g, 2, z));
}

// Files point i in a cell of a grid with storage, at the head of its chain.
inline void Instancing_grid_insert(InstanceGrid* g, uint64_t cell, uint32_t i) {
  g->next[i] = g->heads[cell];
  g->heads[cell] = i;
}

// The search range around coordinate c with reach r along axis k:
// max(1, c - r) .. min(cells - 2, c + r).
inline void Instancing_grid_span(const InstanceGrid* g, int k, int32_t c, int32_t r, int32_t* lo, int32_t* hi) {
  const int64_t a = static_cast<int64_t>(c) - r, b = static_cast<int64_t>(c) + r;
  *lo = a < 1 ? 1 : static_cast<int32_t>(a);
  *hi = b > g->cells[k] - 2 ? g->cells[k] - 2 : static_cast<int32_t>(b);
}

}  // namespace brim

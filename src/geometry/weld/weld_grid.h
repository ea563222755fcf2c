// The grid of the weld's clustering: its choice, and the state the two
// union passes share.
#pragma once

#include <cstdint>

namespace brim::weld {

struct WeldGrid {
  double cell_size;
  int32_t reach;     // neighbour reach in cells, 1 to 3
  int32_t keys32;    // every key (and the non-finite key) fits in 32 bits
  uint64_t dims[3];  // cells per axis, r empty layers on each side included
  uint64_t cell_count;
};

// The grid for m points of bounds extents e within `distance`: cells of
// d / reach for crowded surfaces, wider for sparse ones; a coarser grid
// with 32-bit keys when the fine one needs 64-bit keys and the coarse one
// stays sparse enough (*coarse tells which was taken, *fine gets the fine
// grid either way).
void Grid_choose(const double extent[3], double distance, uint64_t m, WeldGrid* chosen, WeldGrid* fine, bool* coarse);

// The forward half of the (2r+1)^3 neighbourhood, as linear key offsets and
// components; returns how many (13, 62 or 171).
constexpr uint32_t kMaxOffsets = 171;
uint32_t Grid_forward_offsets(int32_t reach, uint64_t dim_x, uint64_t dim_y, uint64_t* linear, int8_t (*comp)[3]);

// Everything the union passes read: cells in key order, the points in cell
// order with their coordinates and shared parents.
struct CellSet {
  const uint64_t* keys;    // occupied cells' keys, ascending
  const uint32_t* starts;  // first entry of each cell, then the entry count
  uint64_t cells;          // occupied cells (the non-finite cell included)
  uint64_t none_key;       // key of the points with non-finite coordinates
  const float* xyz;        // 3 per entry
  const uint32_t* point;   // entry -> point index
  uint32_t* parent;        // entry -> entry
  WeldGrid grid;
  double lo[3];  // bounds minimum
  double inv;    // 1 / cell size
  float d2;
  double rho;  // distance / cell size
  double w;    // fractional reach of the distance, with slack
  bool pruned;
  uint32_t offset_count;
  uint64_t linear[kMaxOffsets];
  int8_t comp[kMaxOffsets][3];
};

// Unions inside each cell and between neighbouring cells; true when any
// two entries joined.
bool Union_inside_cells(const CellSet& s);
bool Union_between_cells(const CellSet& s);

// Every pair of entries [a0, a1) x [b0, b1) (or within [a0, a1) when b0 ==
// a0 and b1 == a1) within the distance joins.
bool Union_all_pairs(const CellSet& s, uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1);

}  // namespace brim::weld

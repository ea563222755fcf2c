// The uniform segment grid of carve v2: cells keyed by their integer
// coordinates, each listing the segments that reach it.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Cells of a uniform grid, each with a list of segments.
struct Carve2SegmentGrid {
  double cell;
  Carve2KeyMap map;  // cell key -> first entry
  int32_t* entry_next;  // -1 ends a cell's list
  uint32_t* entry_segment;
  uint32_t entry_count;
  uint32_t entry_next_capacity;
  uint32_t entry_segment_capacity;
};

// floor(v / cell) as a grid coordinate. Computed in double and held to
// +-2^62 before the conversion, so that a tiny cell or a far point cannot
// leave the integer range (NaN reads as the lower bound).
inline int64_t Carve2_cell_coordinate(double v, double cell) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  double c = __builtin_floor(v / cell);
  if (!(c > -kLimit)) c = -kLimit;
  if (c > kLimit) c = kLimit;
  return static_cast<int64_t>(c);
}
inline uint64_t Carve2_cell_key(int64_t x, int64_t y, int64_t z) {
  const uint64_t m = (1ull << 21) - 1;
  return ((static_cast<uint64_t>(x) & m) << 42) | ((static_cast<uint64_t>(y) & m) << 21) | (static_cast<uint64_t>(z) & m);
}

// The grid keeps segment indices only; `ends` (6 doubles per segment, both
// end points) is the caller's.
int32_t Carve2SegmentGrid_add(Carve2SegmentGrid* grid, uint64_t key, uint32_t segment);
// Registers segment `segment` in every cell of its bounding box, unless the
// box spans more than 4096 cells. 0 on memory.
int32_t Carve2SegmentGrid_add_box(Carve2SegmentGrid* grid, const double a[3], const double b[3], uint32_t segment);
// Distance to the nearest listed segment in the 27 cells around p (1e300,
// segment -1 when none).
double Carve2SegmentGrid_nearest(const Carve2SegmentGrid* grid, const double* ends, const double p[3],
                                 int32_t* segment);
void Carve2SegmentGrid_free(Carve2SegmentGrid* grid);

// The grid over n segments lo[i]-hi[i] of mesh vertices, cell size `cell`
// (the map sized for 4n + 16 keys). 0 on memory.
int32_t Carve2SegmentGrid_build(const Carve2Mesh* mesh, const uint32_t* lo, const uint32_t* hi, uint32_t n,
                                Carve2SegmentGrid* grid, double cell);
// The nearest of the grid's vertex-pair segments in the 27 cells around p.
double Carve2SegmentGrid_nearest(const Carve2Mesh* mesh, const uint32_t* lo, const uint32_t* hi,
                                 const Carve2SegmentGrid* grid, const double p[3], int32_t* segment);

}  // namespace brim

// The padded source grid of the proximity scaling: build by counting sort,
// and the smallest squared distance over a box of cells.
#include <cmath>
#include <cstring>
#include <limits>

#include "instancing/grid/instance_grid.h"
#include "instancing/proximity_scale/proximity_scale.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Point indices and running counts are stored as uint32_t, so a larger source is refused before
// anything is allocated.
constexpr uint64_t kMaxPoints = 0xFFFFFFFFull;
constexpr uint64_t kMaxCells = 0xFFFFFFFFull;
constexpr double kMaxAxis = 2147483647.0;

// Numbers cells with x running fastest, then y, then z: in a grid of 4 x 5 x 6 cells, cell (1, 2,
// 3) is 1 + (2 + 3 * 5) * 4 = 69. The query relies on this order to read a row along x as one run.
// The factors are widened first so the product is taken in 64 bits.
uint64_t Cell_of(const SourceGrid* g, float x, float y, float z) {
  const int32_t cx = Instancing_cell_count(x, g->origin[0], g->inverse_cell, g->cells[0] - 2);
  const int32_t cy = Instancing_cell_count(y, g->origin[1], g->inverse_cell, g->cells[1] - 2);
  const int32_t cz = Instancing_cell_count(z, g->origin[2], g->inverse_cell, g->cells[2] - 2);
  return static_cast<uint64_t>(cx) +
         (static_cast<uint64_t>(cy) + static_cast<uint64_t>(cz) * static_cast<uint64_t>(g->cells[1])) *
             static_cast<uint64_t>(g->cells[0]);
}

}  // namespace

// The zeroed record reads as an empty grid, for which SourceGrid_min_distance2 answers infinity.
void SourceGrid_free(SourceGrid* grid) {
  if (!grid) return;
  Heap_free(grid->offsets);
  Heap_free(grid->sorted);
  std::memset(grid, 0, sizeof *grid);
}

// The grid must be zeroed or built on entry, since its old arrays are freed first. The result is
// assembled in a local and copied out at the end, so a failed build leaves the grid empty. A
// source without points succeeds with an empty grid too.
int SourceGrid_build(SourceGrid* grid, const VectorArray* source, float cell_size) {
  if (!grid) return 0;
  SourceGrid_free(grid);
  if (!source) return 0;
  const uint64_t n = source->x.count;
  if (source->y.count != n || source->z.count != n) return 0;
  if (n == 0) return 1;
  if (n > kMaxPoints || !source->x.data || !source->y.data || !source->z.data) return 0;
  const float* px = source->x.data;
  const float* py = source->y.data;
  const float* pz = source->z.data;

  float lo[3] = {px[0], py[0], pz[0]}, hi[3] = {px[0], py[0], pz[0]};
  for (uint64_t i = 0; i < n; ++i) {
    const float v[3] = {px[i], py[i], pz[i]};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) return 0;
      lo[k] = v[k] < lo[k] ? v[k] : lo[k];
      hi[k] = v[k] > hi[k] ? v[k] : hi[k];
    }
  }

  float cell = cell_size;
  // The negated test also catches NaN, which compares false with everything.
  if (!(cell > kSourceGridMinCell) || !std::isfinite(cell)) cell = kSourceGridMinCell;
  const double budget = kSourceGridCellsPerPoint * static_cast<double>(n) + kSourceGridCellBase;
  int32_t dims[3];
  // Doubles the cell until the grid fits a budget that grows with the point count. An extent of 10
  // gives 13 cells at size 1 and 8 at size 2, before the axis minimum.
  for (;;) {
    double total = 1.0;
    for (int k = 0; k < 3; ++k) {
      // The 3 covers the cell cut off by truncation and one padding cell at each end. For 0 to 10
      // with cell 2 that is 8 cells from origin -2, which puts 0 in cell 1 and 10 in cell 6.
      const double d = (static_cast<double>(hi[k]) - static_cast<double>(lo[k])) / static_cast<double>(cell) + 3.0;
      if (!(d <= kMaxAxis)) return 0;
      dims[k] = static_cast<int32_t>(d);
      if (dims[k] < kSourceGridMinAxis) dims[k] = kSourceGridMinAxis;
      total *= static_cast<double>(dims[k]);
    }
    if (budget >= total) break;
    cell *= 2.0f;
    if (!std::isfinite(cell)) return 0;
  }
  const uint64_t count = static_cast<uint64_t>(dims[0]) * static_cast<uint64_t>(dims[1]) * static_cast<uint64_t>(dims[2]);
  if (count > kMaxCells) return 0;

  SourceGrid g{};
  g.inverse_cell = 1.0f / cell;
  for (int k = 0; k < 3; ++k) {
    g.origin[k] = lo[k] - cell;
    g.cells[k] = dims[k];
  }
  g.cell_count = count;

  HeapScope scope;
  uint32_t* offsets = scope.calloc_array<uint32_t>(count + 1);
  uint32_t* sorted = scope.alloc_array<uint32_t>(n);
  uint32_t* cursor = scope.alloc_array<uint32_t>(count);
  uint32_t* cell_of = scope.alloc_array<uint32_t>(n);
  if (!offsets || !sorted || !cursor || !cell_of) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t c = Cell_of(&g, px[i], py[i], pz[i]);
    cell_of[i] = static_cast<uint32_t>(c);
    // Counting one slot late lets the running sum turn counts into starts: counts 2, 0, 3 become
    // 0, 2, 2, 5, and cell c spans offsets[c] to offsets[c + 1].
    ++offsets[c + 1];
  }
  for (uint64_t c = 0; c < count; ++c) offsets[c + 1] += offsets[c];
  // Placing the points advances the cursors, so they work on a copy and the starts survive for the
  // query.
  std::memcpy(cursor, offsets, count * sizeof(uint32_t));
  for (uint64_t i = 0; i < n; ++i) sorted[cursor[cell_of[i]]++] = static_cast<uint32_t>(i);

  g.offsets = scope.keep(offsets);
  g.sorted = scope.keep(sorted);
  *grid = g;
  return 1;
}

// The arrays must be in the order the grid was built from, because sorted holds indices into them.
// Points outside the box of cells are not looked at, so infinity means none inside it.
float SourceGrid_min_distance2(const SourceGrid* grid, const float* x, const float* y, const float* z,
                               const float q[3], int32_t ring) {
  float best = std::numeric_limits<float>::infinity();
  if (!grid || grid->cell_count == 0 || !grid->offsets) return best;
  if (ring < 0) ring = 0;
  int32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t c = Instancing_cell_count(q[k], grid->origin[k], grid->inverse_cell, grid->cells[k] - 2);
    // 64-bit sums keep a huge ring from overflowing before the clamp to the unpadded cells.
    const int64_t a = static_cast<int64_t>(c) - ring, b = static_cast<int64_t>(c) + ring;
    lo[k] = a < 1 ? 1 : static_cast<int32_t>(a);
    hi[k] = b > grid->cells[k] - 2 ? grid->cells[k] - 2 : static_cast<int32_t>(b);
  }
  const uint64_t nx = static_cast<uint64_t>(grid->cells[0]), ny = static_cast<uint64_t>(grid->cells[1]);
  const float qx = q[0], qy = q[1], qz = q[2];
  for (int32_t cz = lo[2]; cz <= hi[2]; ++cz) {
    for (int32_t cy = lo[1]; cy <= hi[1]; ++cy) {
      // The cells of one row are adjacent in the sorted order: one run.
      const uint64_t row = (static_cast<uint64_t>(cy) + static_cast<uint64_t>(cz) * ny) * nx;
      const uint32_t first = grid->offsets[row + static_cast<uint64_t>(lo[0])];
      // The start of the cell after hi[0] is the end of the run; the padding cell guarantees that
      // it lies in the same row.
      const uint32_t last = grid->offsets[row + static_cast<uint64_t>(hi[0]) + 1];
      for (uint32_t s = first; s < last; ++s) {
        const uint32_t j = grid->sorted[s];
        const float dx = x[j] - qx, dy = y[j] - qy, dz = z[j] - qz;
        const float d2 = dx * dx + dy * dy + dz * dz;
        best = d2 < best ? d2 : best;
      }
    }
  }
  return best;
}

}  // namespace brim

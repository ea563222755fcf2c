// The relaxation's grid: bounds gathered per worker, cells sized in double
// precision, start and cursor tables grown as needed.
#include <cmath>
#include <cstring>

#include "instancing/grid/instance_grid.h"
#include "instancing/relax/instancing_relax.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Starting bounds of an empty box, low above high. A worker that received no range leaves its box
// this way, and merging it changes nothing.
constexpr float kFar = 1e30f;
constexpr uint64_t kRelaxMaxCells = 0x3FFFFFFFFFFFFFFEull;
}  // namespace

void RelaxGrid_free(RelaxGrid* grid) {
  if (!grid) return;
  Heap_free(grid->start);
  Heap_free(grid->sorted);
  // Clears the capacity along with the pointers, so the grid can be built again or freed twice.
  std::memset(grid, 0, sizeof(*grid));
}

uint64_t RelaxGrid_cell(const RelaxGrid* g, float x, float y, float z) {
  const int32_t cx = Instancing_cell_count(x, g->origin[0], g->inverse_cell, g->dims[0] - 2);
  const int32_t cy = Instancing_cell_count(y, g->origin[1], g->inverse_cell, g->dims[1] - 2);
  const int32_t cz = Instancing_cell_count(z, g->origin[2], g->inverse_cell, g->dims[2] - 2);
  // x varies fastest, then y, then z, which makes neighbours along x adjacent in the start table.
  // With dims 5, 4, 3 the cell (3, 2, 1) is 3 + 5 * (2 + 4 * 1) = 33.
  return static_cast<uint64_t>(cx) +
         static_cast<uint64_t>(g->dims[0]) * (static_cast<uint64_t>(cy) + static_cast<uint64_t>(g->dims[1]) * cz);
}

int RelaxGrid_build(RelaxGrid* grid, const float* x, const float* y, const float* z, uint64_t count, float cell_size,
                    float margin_factor, float* worker_boxes, uint32_t worker_count, uint32_t** cursor,
                    uint64_t* cursor_capacity) {
  if (!grid || !x || !y || !z || !worker_boxes || !cursor || !cursor_capacity || count == 0 || worker_count == 0)
    return 0;
  // The caller reuses the boxes between builds, so old bounds have to be wiped first.
  for (uint32_t w = 0; w < worker_count; ++w) {
    float* b = worker_boxes + 6 * w;
    b[0] = b[1] = b[2] = kFar;
    b[3] = b[4] = b[5] = -kFar;
  }
  const float* c[3] = {x, y, z};
  Parallel_for(0, count, kRelaxGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    float* b = worker_boxes + 6 * (worker < worker_count ? worker : 0);
    for (uint64_t i = lo; i < hi; ++i)
      for (int k = 0; k < 3; ++k) {
        const float v = c[k][i];
        if (v < b[k]) b[k] = v;
        if (v > b[3 + k]) b[3 + k] = v;
      }
  });
  float lo[3] = {kFar, kFar, kFar}, hi[3] = {-kFar, -kFar, -kFar};
  for (uint32_t w = 0; w < worker_count; ++w)
    for (int k = 0; k < 3; ++k) {
      lo[k] = worker_boxes[6 * w + k] < lo[k] ? worker_boxes[6 * w + k] : lo[k];
      hi[k] = worker_boxes[6 * w + 3 + k] > hi[k] ? worker_boxes[6 * w + 3 + k] : hi[k];
    }
  const float margin = cell_size * 0.5f * margin_factor;
  float extent[3];
  for (int k = 0; k < 3; ++k) {
    // Still inverted means that no coordinate on this axis replaced the starting bounds.
    if (hi[k] < lo[k]) return 0;
    if (!std::isfinite(margin) || !std::isfinite(lo[k] - margin) || !std::isfinite(hi[k] + margin)) return 0;
    extent[k] = (hi[k] + margin) - (lo[k] - margin);
  }
  float cell = cell_size > kInstanceGridMinCell ? cell_size : kInstanceGridMinCell;
  if (!std::isfinite(cell)) return 0;
  const double limit = 8.0 * static_cast<double>(count) + 4096.0;
  double dims[3];
  // 1000 points allow 12096 cells. Over an extent of 100 per axis, cell size 1 needs 103 cubed, 2
  // needs 53 cubed and 4 needs 28 cubed; 8 needs 15 cubed = 3375 and ends the loop. Cells only
  // grow, so they never fall below the requested size.
  for (;;) {
    const float inverse = 1.0f / cell;
    // In double, so that a tiny radius over a wide spread cannot overflow
    // an integer before the total is tested.
    for (int k = 0; k < 3; ++k) {
      // The 3 is one cell for the truncated remainder and a border cell at each end. Extent 10
      // with cell 4 gives 2 + 3 = 5: cells 1 to 3 hold points, 0 and 4 stay empty.
      const double d = std::trunc(static_cast<double>(extent[k]) * static_cast<double>(inverse)) + 3.0;
      dims[k] = d < 3.0 ? 3.0 : d;
    }
    if (dims[0] * dims[1] * dims[2] <= limit) break;
    cell *= 2.0f;
    if (!std::isfinite(cell)) return 0;
  }
  uint64_t total = 1;
  for (int k = 0; k < 3; ++k) {
    grid->dims[k] = static_cast<int32_t>(dims[k]);
    if (__builtin_mul_overflow(total, static_cast<uint64_t>(grid->dims[k]), &total)) return 0;
  }
  if (total > kRelaxMaxCells) return 0;
  // From here the grid describes the new size while the tables may still have the old one. After a
  // 0 return it must not be searched, only rebuilt or freed.
  grid->cell_total = total;
  grid->inverse_cell = 1.0f / cell;
  // Starts one cell below the low bound, which leaves cell 0 as the border.
  for (int k = 0; k < 3; ++k) grid->origin[k] = lo[k] - margin - cell;
  if (grid->start_capacity < total + 1) {
    // A failed realloc leaves the old block in place, and the grid still owns it. Contents are not
    // prepared here; the caller clears the counts before use.
    uint32_t* s = static_cast<uint32_t*>(Heap_realloc(grid->start, (total + 1) * sizeof(uint32_t)));
    if (!s) return 0;
    grid->start = s;
    grid->start_capacity = total + 1;
  }
  if (*cursor_capacity < total + 1) {
    uint32_t* s = static_cast<uint32_t*>(Heap_realloc(*cursor, (total + 1) * sizeof(uint32_t)));
    if (!s) return 0;
    *cursor = s;
    *cursor_capacity = total + 1;
  }
  return 1;
}

}  // namespace brim

// Sizing of the instance grid and its chain storage.
#include <cmath>
#include <cstring>

#include "instancing/grid/instance_grid.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Cells per axis before truncation, in double so that a tiny cell over a
// wide extent cannot overflow an integer.
void Axis_values(const float extent[3], const float cell[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<double>(extent[k]) / static_cast<double>(cell[k]) + 3.0;
}

}  // namespace

int32_t Instancing_cell_count(float value, float origin, float inverse, int32_t limit) {
  const float t = (value - origin) * inverse;
  // The negated test also catches NaN, which would otherwise reach the integer cast.
  if (!(t > 1.0f)) return 1;
  if (!std::isfinite(t) || t >= static_cast<float>(limit)) return limit;
  return static_cast<int32_t>(std::floor(t));
}

int32_t Instancing_cell_reach(float distance, float inverse, int32_t cells) {
  if (!(distance >= 0.0f)) return 0;
  const float t = distance * inverse;
  if (!std::isfinite(t) || t >= static_cast<float>(cells)) return cells;
  // Rounding up keeps the whole distance covered: 2.5 with cells of size 2 gives 1.25, so 2 cells.
  const float r = std::ceil(t);
  return r > 0.0f ? static_cast<int32_t>(r) : 0;
}

int Instancing_grid_init(InstanceGrid* grid, const VectorArray* points, const float cell_size[3], uint32_t allocate) {
  if (!grid) return 0;
  std::memset(grid, 0, sizeof(*grid));
  if (!points || !cell_size) return 0;
  const uint64_t n = VectorArray_length(points);
  if (n == 0) return 1;
  // The largest index is then 0xFFFFFFFE, so no point can be mistaken for the end-of-chain mark.
  if (n > kInstanceGridMaxPoints) return 0;
  const float* xyz[3] = {points->x.data, points->y.data, points->z.data};
  if (!xyz[0] || !xyz[1] || !xyz[2]) return 0;

  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    float a = xyz[k][0], b = xyz[k][0];
    for (uint64_t i = 0; i < n; ++i) {
      const float v = xyz[k][i];
      // NaN fails both comparisons below and would slip past the bounds unnoticed.
      if (!std::isfinite(v)) return 0;
      a = v < a ? v : a;
      b = v > b ? v : b;
    }
    lo[k] = a;
    hi[k] = b;
  }
  float cell[3], extent[3];
  for (int k = 0; k < 3; ++k) {
    const float c = std::fabs(cell_size[k]);
    cell[k] = (std::isfinite(c) && c > kInstanceGridMinCell) ? c : kInstanceGridMinCell;
    extent[k] = hi[k] - lo[k];
  }
  double axis[3];
  Axis_values(extent, cell, axis);
  // Finite coordinates can still have an infinite extent, which stops here. Doubling only shrinks
  // these values, so the later cast to int32_t stays in range.
  for (int k = 0; k < 3; ++k)
    if (!(axis[k] <= kInstanceGridMaxAxis)) return 0;
  const double budget = static_cast<double>(n) * 8.0 + 4096.0;
  // With 1000 points the budget is 12096. An extent of 100 per axis at cell size 1 needs 103
  // cubed, so the size doubles to 8, where 15.5 cubed fits and each axis gets 15 cells. The loop
  // ends because each axis shrinks toward 3.
  while (budget < axis[0] * axis[1] * axis[2]) {
    for (int k = 0; k < 3; ++k) {
      cell[k] *= 2.0f;
      if (!std::isfinite(cell[k])) return 0;
    }
    Axis_values(extent, cell, axis);
  }
  int32_t cells[3];
  uint64_t total = 1;
  for (int k = 0; k < 3; ++k) {
    const int32_t c = static_cast<int32_t>(axis[k]);
    cells[k] = c < 3 ? 3 : c;
    if (__builtin_mul_overflow(total, static_cast<uint64_t>(cells[k]), &total)) return 0;
  }
  if (total == 0 || total > kInstanceGridMaxCells) return 0;

  for (int k = 0; k < 3; ++k) {
    // Starting one cell below the minimum puts the lowest point in cell 1 and leaves cell 0 as
    // margin. For points from 0 to 10 with cell size 2, the origin is -2, there are 8 cells, and
    // the highest point lands in cell 6.
    grid->origin[k] = lo[k] - cell[k];
    grid->inverse_cell[k] = 1.0f / cell[k];
    grid->cells[k] = cells[k];
  }
  grid->cell_total = total;
  grid->point_count = n;
  if (allocate && !Instancing_grid_allocate(grid)) {
    std::memset(grid, 0, sizeof(*grid));
    return 0;
  }
  return 1;
}

int Instancing_grid_allocate(InstanceGrid* grid) {
  if (!grid) return 0;
  // Existing storage is kept as it is, including points already filed.
  if (grid->heads && grid->next) return 1;
  if (grid->cell_total == 0) return 1;
  uint32_t* heads = static_cast<uint32_t*>(Heap_alloc_array(grid->cell_total, sizeof(uint32_t)));
  uint32_t* next = static_cast<uint32_t*>(Heap_alloc_array(grid->point_count, sizeof(uint32_t)));
  if (!heads || !next) {
    Heap_free(heads);
    Heap_free(next);
    return 0;
  }
  // Bytes of 0xFF make every head equal kInstanceGridNone. The next array needs no fill, since
  // inserting a point writes its entry before the head refers to it.
  std::memset(heads, 0xFF, grid->cell_total * sizeof(uint32_t));
  grid->heads = heads;
  grid->next = next;
  return 1;
}

void Instancing_grid_free(InstanceGrid* grid) {
  if (!grid) return;
  Heap_free(grid->heads);
  Heap_free(grid->next);
  std::memset(grid, 0, sizeof(*grid));
}

}  // namespace brim

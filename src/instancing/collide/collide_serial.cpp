// The overlap rule, the grid walk and the serial greedy pass.
#include <cmath>
#include <cstring>

#include "instancing/collide/instancing_collide.h"

namespace brim {

// The limit is half the sum of both sizes: a diameter of 2 with mean scales 1 and 3 gives r = 4.
// The parallel search repeats these expressions inline, so a change here must be made there as
// well.
int Collision_overlap(const CollisionShape& s, const VectorArray* positions, uint64_t i, uint64_t j) {
  const float dx = positions->x.data[i] - positions->x.data[j];
  const float dy = positions->y.data[i] - positions->y.data[j];
  const float dz = positions->z.data[i] - positions->z.data[j];
  if (s.box) {
    const float* sc[3] = {s.sx, s.sy, s.sz};
    const float d[3] = {dx, dy, dz};
    for (int k = 0; k < 3; ++k) {
      const float w = (std::fabs(sc[k][i]) + std::fabs(sc[k][j])) * 0.5f * s.extents[k];
      // Written as a negated range test so that a NaN offset or width counts as no overlap.
      if (!(-w <= d[k] && d[k] <= w)) return 0;
    }
    return 1;
  }
  const float r = (Collision_mean_scale(s, i) + Collision_mean_scale(s, j)) * 0.5f * s.diameter;
  // Comparing squares avoids a square root; a NaN distance fails the test and gives 0.
  return r * r >= dx * dx + dy * dy + dz * dz ? 1 : 0;
}

// There is no check for j == i, so callers must query an instance before filing it; otherwise it
// would collide with itself.
int Instancing_collides_in_grid(const InstanceGrid* grid, const VectorArray* positions, const CollisionShape& shape,
                                uint64_t i, const int32_t reach[3]) {
  if (!grid || !grid->heads || !grid->next) return 0;
  const float p[3] = {positions->x.data[i], positions->y.data[i], positions->z.data[i]};
  int32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) Instancing_grid_span(grid, k, Instancing_grid_coord(grid, k, p[k]), reach[k], &lo[k], &hi[k]);
  for (int32_t z = lo[2]; z <= hi[2]; ++z)
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      // Cells along x are consecutive, so the index is computed once per row and x is simply
      // added.
      const uint64_t row = Instancing_grid_cell_index(grid, 0, y, z);
      for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (uint32_t j = grid->heads[row + static_cast<uint64_t>(x)]; j != kInstanceGridNone; j = grid->next[j])
          if (Collision_overlap(shape, positions, i, j)) return 1;
    }
  return 0;
}

namespace {

// n bits, every one equal to b (resizing alone keeps the old bits).
int Bits_fill(BitArray* bits, uint64_t n, int b) {
  if (!BitArray_init_fill(bits, n, b)) return 0;
  // The fill writes whole 16-bit words. With n = 20 and b = 1 it also sets bits past the
  // twentieth, which is why the tail is masked afterwards.
  if (bits->words) std::memset(bits->words, b ? 0xFF : 0x00, BitArray_word_count(bits) * sizeof(uint16_t));
  BitArray_mask_tail(bits);
  return 1;
}

// The subset as a candidate mask; 0 when it cannot be sized.
int Mark_candidates(uint64_t n, const IntArray* subset, BitArray* candidates) {
  if (!Bits_fill(candidates, n, subset ? 0 : 1)) return 0;
  if (subset)
    for (uint64_t k = 0; k < subset->count; ++k) {
      // The cast turns a negative entry into a huge index, -1 into 4294967295, so one upper bound
      // check rejects both kinds of bad entry. Duplicates just set the same bit again.
      const uint32_t v = static_cast<uint32_t>(subset->data[k]);
      if (v < n) BitArray_set(candidates, v, 1);
    }
  return 1;
}

// Sizes the grid from the largest scales, then decides candidates in index order. No pair can
// overlap farther apart than span, because half the sum of two sizes never exceeds the larger one;
// reach is derived from that bound.
int Serial_pass(const Instancing* inst, const CollisionShape& shape, const IntArray* subset, BitArray* colliding,
                const BitArray* candidates) {
  const uint64_t n = inst->points.count;
  const VectorArray* pos = &inst->points.positions;
  float mean_max = 0;
  float axis_max[3] = {0, 0, 0};
  const float* sc[3] = {shape.sx, shape.sy, shape.sz};
  for (uint64_t i = 0; i < n; ++i) {
    const float m = Collision_mean_scale(shape, i);
    mean_max = m > mean_max ? m : mean_max;
    for (int k = 0; k < 3; ++k) {
      const float a = std::fabs(sc[k][i]);
      axis_max[k] = a > axis_max[k] ? a : axis_max[k];
    }
  }
  float cell[3], span[3];
  for (int k = 0; k < 3; ++k) {
    if (shape.box) {
      const float e = std::fabs(shape.extents[k]);
      // The fallback to 1 keeps all-zero scales from shrinking the cell to nothing, while span
      // stays 0.
      cell[k] = e * (axis_max[k] > 0 ? axis_max[k] : 1.0f);
      span[k] = e * axis_max[k];
    } else {
      cell[k] = (mean_max > 0 ? mean_max : 1.0f) * shape.diameter;
      span[k] = mean_max * shape.diameter;
    }
  }
  InstanceGrid grid;
  if (!Instancing_grid_init(&grid, pos, cell, 1)) return 0;
  int32_t reach[3];
  // Must follow the grid's init, which supplies the inverse cell sizes and cell counts read here.
  for (int k = 0; k < 3; ++k) reach[k] = Instancing_cell_reach(span[k], grid.inverse_cell[k], grid.cells[k]);
  auto file = [&](uint64_t i) {
    Instancing_grid_insert(&grid, Instancing_grid_cell_of(&grid, pos->x.data[i], pos->y.data[i], pos->z.data[i]),
                           static_cast<uint32_t>(i));
  };
  // Non-candidates are filed before any candidate is decided, so they block candidates even when
  // their index is higher.
  if (subset)
    for (uint64_t i = 0; i < n; ++i)
      if (!BitArray_get(candidates, i)) file(i);
  // Colliding instances are never filed and so block nobody. With unit scales, diameter 1.5 and
  // centres at x = 0, 1, 2, instance 1 hits 0 and is dropped, and instance 2 is kept because its
  // distance to 0 is 2.
  for (uint64_t i = 0; i < n; ++i) {
    if (!BitArray_get(candidates, i)) continue;
    if (Instancing_collides_in_grid(&grid, pos, shape, i, reach))
      BitArray_set(colliding, i, 1);
    else
      file(i);
  }
  Instancing_grid_free(&grid);
  return 1;
}

}  // namespace

int Instancing_find_collisions(const Instancing* inst, float diameter, const float extents[3], int32_t box,
                               const IntArray* subset, BitArray* colliding, BitArray* candidates) {
  if (!inst || !extents || !colliding || !candidates) return 0;
  const uint64_t n = inst->points.count;
  // Both masks are filled before the early exits below, so a successful return always leaves them
  // sized to n.
  if (!Bits_fill(colliding, n, 0) || !Mark_candidates(n, subset, candidates)) return 0;
  // An empty set or a subset with no usable entry succeeds here, before the position and scale
  // arrays are required.
  if (BitArray_count(candidates) == 0) return 1;
  const PointsRecord& p = inst->points;
  if (!p.positions.x.data || !p.positions.y.data || !p.positions.z.data || !p.scales.x.data || !p.scales.y.data ||
      !p.scales.z.data)
    return 0;
  const CollisionShape shape{p.scales.x.data,
                             p.scales.y.data,
                             p.scales.z.data,
                             diameter,
                             {extents[0], extents[1], extents[2]},
                             box};
  if (!subset && n >= kCollisionParallelFrom) {
    if (Instancing_find_collisions_parallel(inst, shape, colliding)) return 1;
    // A failed parallel run may leave bits behind, and the serial pass only sets bits, so the mask
    // has to be cleared first.
    if (!Bits_fill(colliding, n, 0)) return 0;
  }
  return Serial_pass(inst, shape, subset, colliding, candidates);
}

}  // namespace brim

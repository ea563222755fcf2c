// Choosing the weld's grid: cell size and reach from the density of the
// points on their bounding box's surface, and a coarser grid when the fine
// one would need keys wider than 32 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/weld/weld_grid.h"

namespace brim::weld {

namespace {

constexpr uint64_t kMaxKey32 = 4294967294ull;

// Cells per axis for cell size c and reach r; false when the grid is too
// large to number.
bool Dimensions(const double e[3], double c, int32_t r, uint64_t dims[3], uint64_t* product) {
  double p = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double d = std::floor(e[k] / c) + 1.0 + 2.0 * r;
    if (!(d < 4e15)) return false;
    dims[k] = static_cast<uint64_t>(d);
    p *= d;
  }
  if (!(p < 4e18)) return false;
  *product = dims[0] * dims[1] * dims[2];
  return *product != 0;
}

int32_t Reach_for(double distance, double c) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::ceil(distance / c - 1e-9)));
}

}  // namespace

void Grid_choose(const double e[3], double d, uint64_t m, WeldGrid* chosen, WeldGrid* fine, bool* coarse) {
  const double area = 2.0 * (e[0] * e[1] + e[1] * e[2] + e[0] * e[2]);
  int32_t r = 1;
  double c = d;
  if (area > 1e-24) {
    // Points per distance-square of surface: crowded surfaces get cells a
    // fraction of the distance wide, so fewer pairs share a neighbourhood.
    const double density = double(m) * d * d / area;
    r = density > 96 ? 3 : (density > 12 ? 2 : 1);
    c = d / r;
    if (r == 1) {
      // Sparse: about one point per cell, but never cells so wide that a
      // cluster of distance-sized clumps fills one.
      const double spacing = std::sqrt(4.0 * area / double(m));
      if (spacing > c) c = std::min(spacing, 8.0 * d);
    }
  }
  uint64_t dims[3];
  uint64_t product = 0;
  while (!Dimensions(e, c, r, dims, &product)) {
    c *= 2.0;
    r = Reach_for(d, c);
  }
  *fine = WeldGrid{c, r, product <= kMaxKey32, {dims[0], dims[1], dims[2]}, product};
  *chosen = *fine;
  *coarse = false;
  if (fine->keys32) return;

  double p = c;
  for (;;) {
    const int32_t rr = std::min(r, Reach_for(d, p));
    if (Dimensions(e, p, rr, dims, &product) && product <= kMaxKey32) {
      if (area > 1e-24 && double(m) * p * p / area <= 8.0) {
        *chosen = WeldGrid{p, rr, 1, {dims[0], dims[1], dims[2]}, product};
        *coarse = true;
      }
      return;
    }
    p *= 1.25;
  }
}

uint32_t Grid_forward_offsets(int32_t r, uint64_t dim_x, uint64_t dim_y, uint64_t* linear, int8_t (*comp)[3]) {
  uint32_t count = 0;
  for (int32_t dz = -r; dz <= r; ++dz) {
    for (int32_t dy = -r; dy <= r; ++dy) {
      for (int32_t dx = -r; dx <= r; ++dx) {
        if (!(dz > 0 || (dz == 0 && dy > 0) || (dz == 0 && dy == 0 && dx > 0))) continue;
        // Always positive: the forward half moves at least a row ahead, or
        // ahead within the row.
        linear[count] = static_cast<uint64_t>(int64_t(dx) + int64_t(dim_x) * (int64_t(dim_y) * dz + dy));
        comp[count][0] = static_cast<int8_t>(dx);
        comp[count][1] = static_cast<int8_t>(dy);
        comp[count][2] = static_cast<int8_t>(dz);
        ++count;
      }
    }
  }
  return count;
}

}  // namespace brim::weld

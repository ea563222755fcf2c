// Instances on a regular grid centred on a point: a line, a plane or a
// box of evenly spaced, unrotated instances with objects drawn by seed.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

// The caller's grid options (48 bytes). The axis order of the extents and
// divisions is x, z, y.
struct GridScatterOptions {
  float center[3];
  float extent_x, extent_z, extent_y;  // full widths
  int32_t divisions_x, divisions_z, divisions_y;  // intervals; negative acts as 0
  int32_t shape;  // 0 line along x, 1 line along y, 2 the x-y plane, else all three axes
  uint32_t seed;
  float scale;
};
static_assert(sizeof(GridScatterOptions) == 48);

// The options used for a null record.
GridScatterOptions GridScatterOptions_defaults();
// Replaces out's points, source indices and object table by the grid; 0
// for a null out, more than 500,000,000 points or a failed allocation
// (out untouched). Without objects every source index is -1.
int Instancing_grid_scatter(const ObjectPair* objects, uint64_t object_count, const GridScatterOptions* options,
                            Instancing* out);

}  // namespace brim

// The carve v2 import: the weld of the caller's points into the working
// mesh and the hard edges it keeps.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Weld map: per input point, the working vertex it became.
int32_t Carve2_import(Carve2State* state, const Geometry* geometry, uint32_t* weld_map);
int32_t Carve2_collect_hard_edges(Carve2State* state, const Geometry* geometry, const uint32_t* weld_map);

struct Carve2PointRecord {
  float x, y, z;
  uint32_t point;
};
int Carve2_compare_points(const void* a, const void* b);

}  // namespace brim

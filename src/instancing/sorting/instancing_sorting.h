// Reordering instance sets by a per-instance key: a projection, a
// distance, a curve parameter, the mean scale, the object or a seeded
// random number. Every per-instance datum moves with its instance, and
// equal keys keep their index order, so the result is the same on every
// run. Functions returning int give 1 on success and 0 on failure; a
// failure changes nothing.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct InstanceSortKey {
  float key;
  uint32_t index;
};

// Sort modes; any other value sorts by projection.
enum InstanceSortMode : int32_t {
  kSortProjection = 0,
  kSortDistance = 1,
  kSortCurveParameter = 2,
  kSortMeanScale = 3,
  kSortObject = 4,
  kSortRandom = 5,
};

// Reorders the record: entry k afterwards is entry order[k] before. `order`
// has to hold each index below the point count n exactly once.
int Points_permute(PointsRecord* rec, const uint32_t* order, uint64_t n);
// A value in [0, 1) on a 2^-23 lattice from a seed and an id.
float Instancing_random_key(uint32_t seed, uint64_t id);
// qsort comparator of InstanceSortKey: smaller key first, then smaller
// index.
int Instancing_sort_key_compare(const void* a, const void* b);
// Sorts by the mode's key (NaN and infinite keys count as 0), reversed
// when reverse is non-zero. Fewer than two instances change nothing.
int Instancing_sort(Instancing* inst, int32_t mode, Vec3 direction, Vec3 point, Curves* curve, int32_t seed,
                    int32_t reverse);
// Sorts by the parameter of the closest curve point; 0 for a curve of
// fewer than two points.
int Instancing_sort_along_curve(Instancing* inst, Curves* curve, int32_t reverse);

}  // namespace brim

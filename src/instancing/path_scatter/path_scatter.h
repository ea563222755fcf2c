// Instances placed along curves: the curves are resampled and each new
// point gets an instance oriented by the curve frame, or, in tube mode, a
// ring of instances around it. The seed picks the objects.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"

namespace brim {

// The caller's path options (48 bytes).
struct PathScatterOptions {
  int32_t mode;     // 0 by density, 1 by count, 2 by spacing, 3 tube rings; others 0
  float density;    // [0, 1]: samples over the total length
  int32_t count;    // points per curve for mode 1 (at least 2)
  float spacing;    // modes 2 and 3; also around the tube rings
  uint32_t seed;
  float scale;
  int32_t orient;   // non-zero: turn by the frame (or the ring direction)
  float up[3];
  float radius;     // outer tube radius
  float inner;      // inner radius as a share of radius, [0, 1]
};
static_assert(sizeof(PathScatterOptions) == 48);

// The options used for a null record.
PathScatterOptions PathScatterOptions_defaults();
// Replaces out's points, source indices and object table. Frames run curve
// by curve: each curve's last point looks back along its own curve and
// each curve's normals start afresh. 0 (out untouched) for fewer than 2
// points, no usable curve, an empty resampling, more than 500,000,000
// tube instances or a failed allocation.
int Instancing_path_scatter(const Curves* curves, const ObjectPair* objects, uint64_t object_count,
                            const PathScatterOptions* options, Instancing* out);

}  // namespace brim

// Points_jitter: a seeded offset inside a box added to every position.
#include "instancing/random_placement/random_placement.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

// Shifts positions in place by random offsets and then marks them as changed. Points_jitter takes
// three draws per point, in index order, from one seeded stream; Instancing_jitter_positions
// validates the set first and advances the objects revision afterwards.
int Points_jitter(PointsRecord* points, const float amplitude[3], int32_t seed) {
  if (!points) return 0;
  uint64_t stream = Scatter_stream_start(static_cast<uint32_t>(seed));
  for (uint64_t i = 0; i < points->count; ++i) {
    const float u1 = Scatter_next_unit(&stream);
    const float u2 = Scatter_next_unit(&stream);
    const float u3 = Scatter_next_unit(&stream);
    Vec3 p = VectorArray_get(&points->positions, i);
    // Stretches the unit draw to -1..1 before scaling: a draw of 0.75 with amplitude 2 moves the
    // point by +1.
    p.x += amplitude[0] * (2.0f * u1 - 1.0f);
    p.y += amplitude[1] * (2.0f * u2 - 1.0f);
    p.z += amplitude[2] * (2.0f * u3 - 1.0f);
    VectorArray_set(&points->positions, i, p);
  }
  Points_touch_positions(points);
  return 1;
}

int Instancing_jitter_positions(Instancing* instancing, const float amplitude[3], int32_t seed) {
  if (!instancing || !amplitude || !Instancing_is_valid(instancing)) return 0;
  Points_jitter(&instancing->points, amplitude, seed);
  instancing->objects_revision = Revision_next(instancing->objects_revision);
  return 1;
}

}  // namespace brim

// Questions asked of a source-cable snapshot many times from many threads:
// for now the hinted closest point on one source.
#pragma once

#include "cables/sources/cable_sources.h"

namespace brim {

// Distance along `source` of its point nearest `point`, found by walking a
// window of segments from the distance `hint`: the local minimum reached
// from there. Writes that point and the source radius there.
float CableBuilder_sources_closest(const CableSources* sources, uint64_t source, const float point[3], float hint,
                                   float out_point[3], float* out_radius);

}  // namespace brim

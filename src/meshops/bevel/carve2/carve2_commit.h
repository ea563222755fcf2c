// The carve v2 commit of the working mesh into the caller's Geometry.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

int32_t Carve2_commit(Carve2State* state, Geometry* geometry, BevelOutput* output);
Vec3 Carve2_sample_channel(const Geometry* geometry, const VectorArray* channel, int32_t per_point, uint32_t face,
                           const double point[3]);

int32_t Carve2_input_inside_out(const Geometry* geometry);

}  // namespace brim

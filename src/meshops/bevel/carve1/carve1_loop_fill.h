// The border loop fill: one face, or ear clipping, over a loop of rail points.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_zipper.h"

namespace brim {

// One face when the loop's distinct corners are counter-clockwise with no
// corner sine below -0.1, else CarveBorder_fill_loop. 0 on failure.
int32_t CarveBorder_fill_closed_loop(CarveBorder* border, ZipWork* work, const RailPoint* loop, uint32_t n,
                                     uint32_t source_face);
// One face for a flat convex loop of at most 24 points, else ear clipping
// in the loop's plane. 0 on failure (faces written before it stay).
int32_t CarveBorder_fill_loop(CarveBorder* border, ZipWork* work, const RailPoint* loop, uint32_t n,
                              uint32_t source_face);

}  // namespace brim

// OpacityCut_pipeline: the checks of a cut's input and its clamped options.
// The stretches after them (prepared source, contour regions, cards, output)
// are not here yet: a valid request ends with status 5.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "opacity/cut/cut.h"

namespace brim {

// x ^= x >> 33; x *= 0xff51afd7ed558ccd; x ^= x >> 33; x *= 0xc4ceb9fe1a85ec53; x ^= x >> 33.
uint64_t OpacityCut_mix64(uint64_t x);
// Monotonic clock, milliseconds.
double OpacityCut_clock_ms();
// Polls the options' progress callback; once it returns non-zero the flag
// is raised (atomically). Whether the flag is raised.
bool OpacityCut_poll_progress(const OpacityCutOptions* options, uint32_t* cancel);

// The options with the pipeline's own clamps: threshold 0..1, tolerance at
// least 0.01, margin at least 0 (NaN counting as the low end), pixel budget
// 1024 .. kOpacityCutMaxPixelBudget. Null means the defaults.
OpacityCutOptions OpacityCut_pipeline_options(const OpacityCutOptions* options);

// 1 when the mesh and image can be cut: UVs present and finite, a UV count
// equal to the corner or the point count, at least one point and corner, a
// non-empty image and a chosen plane of width x height values.
bool OpacityCut_input_valid(const Geometry* source, const Image* image, int32_t alpha_source);

// The status (also stored in result): 1 for invalid input, else 5 until the
// later stretches land. A null result gives 1 and writes nothing.
int32_t OpacityCut_pipeline(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                            OpacityCutResult* result);

}  // namespace brim

// The detangle solver: moves the points of a curve set until no two
// segments of it come closer than a separation, while restoring the curves'
// lengths, bends and centroids so they keep their shape.
//
// Every curve is a chain of thick segments. Each iteration restores the
// shape a little, finds close segment pairs through a grid (or, in callback
// mode, a box hierarchy), computes per segment the push that separates it
// from its neighbours, applies the pushes to the points, and narrows the
// next iteration to the curves of this one's contacts. The result does not
// depend on the number of workers.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Called after every iteration in callback mode with the working curves; it
// may move points and change radii, and returns a residual (negative counts
// as 0) that must also fall below the tolerance for the solve to stop.
using DetangleResidualFn = float (*)(void* user, Curves* working);

struct CurvesDetangleOptions {
  float bias;                               // 0..1: how strongly pushes prefer `direction`
  float direction[3];                       // preferred push direction (normalised by the solver)
  float spread;                             // arc length over which a point's push is shared
  float falloff_start;                      // < 0: pushes add up; 0..0.9: the larger push wins
  const VectorArray* reference_directions;  // one per point, or null
  DetangleResidualFn residual_callback;     // set: callback mode
  void* callback_user;
};

// bias 0, direction (0, 1, 0), spread 0, falloff_start -1, nothing else.
void CurvesDetangleOptions_init(CurvesDetangleOptions* options);

// Detangles `input` into `output` (they may be one set: the input is read
// to the end before the output is replaced). separation > 0 is the least
// distance between centre lines; 0 or less uses the sum of the radii at the
// closest points. At most `iterations` iterations; stiffness (0..1) scales
// every push and every shape step. pin_ends fixes the end points of open
// curves; `pins` (optional, one value for all points or one per point)
// fixes points by amount 0..1. options may be null (the defaults). A null
// input clears the output; an input that cannot be solved, or a failed
// allocation, gives an unchanged copy.
void Curves_detangle(const Curves* input, float separation, int32_t iterations, float stiffness, int32_t pin_ends,
                     const FloatArray* pins, const CurvesDetangleOptions* options, Curves* output);

}  // namespace brim

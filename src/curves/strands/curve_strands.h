// A field of straight strands (grass blades, hairs) rooted at blue-noise
// samples of a disk, a sphere or a square plane about a centre point, each
// growing along the shape's normal at its root.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Clears out, samples the shape (1: disk of radius `size` facing +Y;
// 2: sphere of radius `size`; otherwise the square of side 2 * size in XZ
// facing +Y; a size of 1e-4 or below counts as 1) with the engine's
// surface sampler at `density` (0.25 when 1e-6 or below), `seed` and at
// most max_count samples (1 for 0, capped at 100000), and appends one open
// strand of segments + 1 points and `length` per sample, in the sampler's
// order. No samples, or more points than a set holds, give an empty set.
// The result does not depend on the number of workers.
void Curves_create_noisepoints_strands(Vec3 centre, float size, float density, float length, int32_t segments,
                                       int32_t shape, uint32_t seed, uint32_t max_count, Curves* out);

}  // namespace brim

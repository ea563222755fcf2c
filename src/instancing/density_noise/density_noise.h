// Selections by a value computed per instance: the mean distance to the
// nearest enabled neighbours (optionally only neighbours on the same shell
// of a surface, facing the same way), and a seeded fractal noise at each
// position. Both read the set and change nothing; each selection ends in
// Instancing_emit_selection. Functions return 1 or 0.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct Geometry;

// Most neighbours one density value averages.
inline constexpr int32_t kDensityMaxNeighbors = 64;

// values (one slot per instance, resized to the count) receives, for every
// enabled instance, the mean distance to its k nearest enabled neighbours
// (k clamped to 1..64 and to the enabled count - 1), itself excluded; +inf
// when fewer qualify (a lone enabled instance), NaN for disabled ones. With
// on_surface, a neighbour counts only when both closest surface faces lie
// on one shell and the two closest points do not face apart; a surface that
// cannot answer (null, no faces, no shells, no tree) leaves every value NaN
// and still succeeds. 0 for an invalid set, a failed neighbour query or an
// allocation failure.
int Instancing_neighbor_spacing(const Instancing* inst, int32_t k, int32_t on_surface, Geometry* surface,
                                FloatArray* values);

// The instances whose spacing exceeds max(distance, 0) (sparse nonzero) or
// stays within it (sparse 0). NaN spacings are never selected, +inf ones
// only as sparse. 0 for a null out, an invalid set or a non-finite distance.
int Instancing_select_by_neighbor_density(const Instancing* inst, float distance, int32_t k, int32_t sparse,
                                          int32_t on_surface, Geometry* surface, IntArray* out);

// Noise values in [0, 1] of the first count positions: kind 3 fractal noise
// with 1 + trunc(4 clamp(detail, 0, 1)) octaves at frequency (1 when not
// positive), the positions scaled per axis and, with warp > 0, displaced by
// a one-octave jitter of amplitude warp first. Warp <= 0 with one
// non-negative scale for all axes takes a batch path that agrees with the
// point path up to float rounding. 0 when count exceeds the positions.
int Instancing_noise_values(const Instancing* inst, uint64_t count, float frequency, float detail, float warp,
                            Vec3 scale, int32_t seed, float* out);

// mask (count bits) gets bit i set when noise value i >= threshold (never
// for NaN). 0 for missing positions, a count past them or an allocation
// failure.
int Instancing_noise_mask(const Instancing* inst, uint64_t count, float threshold, float frequency, float detail,
                          float warp, Vec3 scale, int32_t seed, BitArray* mask);

// The instances whose noise value reaches the threshold (the others with
// invert). 0 for a null out or an invalid set.
int Instancing_select_by_noise(const Instancing* inst, float threshold, float frequency, float detail, float warp,
                               Vec3 scale, int32_t seed, int32_t invert, IntArray* out);

}  // namespace brim

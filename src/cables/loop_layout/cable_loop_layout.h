// How a cable laid along a source alternates wound stretches and hanging
// loops. For now: the shaped seeded draws the layout and the plans share,
// and the spacing of loops along a span.
#pragma once

#include <cstdint>

namespace brim {

// A bell-shaped value in [-1, 1) centred on 0 (three draws averaged).
float CableBuilder_rand_spread(uint64_t seed, uint64_t stream, uint64_t index);
// A value in [lo, hi), values near lo the most likely.
float CableBuilder_rand_low(uint64_t seed, uint64_t stream, uint64_t index, float lo, float hi);
// The loose helix pitch: 2.5 radius, stretched by up to 6x with `wander`.
float CableBuilder_base_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float wander);
// The advance along the source per wrap turn at a grip of `grip` turns:
// `base` blended toward a lay angle's pitch by `mess`, at least
// (2 - 0.6 mess) radius; `base` itself when mess is not above 0.
float CableBuilder_wrap_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float base, float mess,
                              float circumference, float grip);
// Places n loops along `span`: their lengths share min(span - gaps, hang),
// the rest goes to the n + 1 gaps, each at least its `gaps` entry (null:
// none). `together` 1 makes them equal and evenly spaced. Writes n starts
// and ends from the span's start; returns the last loop's length.
float CableBuilder_space_loops(uint64_t seed, uint32_t n, float span, float hang, const float* gaps, float* starts,
                               float* ends, float together);

}  // namespace brim

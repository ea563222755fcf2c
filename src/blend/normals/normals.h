// Shading normals of an imported mesh: per corner where sharp faces, sharp
// edges, the auto-smooth angle or custom normal data split the shading, per
// point where the whole mesh is smooth. The approximations below fix the
// results bit for bit, so they are part of the contract.
#pragma once

#include <cstdint>
#include <vector>

#include "blend/records/blend_scene.h"

namespace brim_blend {

// Arc cosine of x clamped to [-1, 1] (polynomial, about 1e-7 absolute).
float Fast_acos(float x);
// Fast_acos in place over count values, eight at a time.
void Fast_acos_array(float* values, uint64_t count);
// Two-argument arc tangent; signed zeros and pi for both arguments zero.
float Fast_atan2(float y, float x);
// Sine and cosine of x after a quarter-turn reduction.
void Fast_sincos(float x, float* sine, float* cosine);

// The single-precision 2 pi the decoding uses.
inline constexpr float kBlendTwoPi = 6.2831855f;

}  // namespace brim_blend

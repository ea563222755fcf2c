// Normals for shading a mesh read from a .blend file. Sharp marks, the
// smoothing angle and stored custom normals decide where shading breaks, and
// then each corner gets its own normal; a mesh smooth everywhere gets one per
// point. The fast maths below are part of the output: other maths give other
// bits.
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

// Output domains of the normal list.
inline constexpr int32_t kBlendNormalsPoint = 0;
inline constexpr int32_t kBlendNormalsCorner = 3;

// Fills `normals` with three floats per corner (domain 3) or per point
// (domain 0, a fully smooth mesh). A mesh that is not ok, or has no faces or
// corners, gets K zero normals per corner.
void BlendMeshNormals_compute(const BlendMesh& mesh, std::vector<float>* normals, int32_t* domain,
                              bool use_custom_normals);

// Stage times in microseconds, summed over every call in the process:
// 0 faces and angles, 1 corner grouping, 2 fans, 3 the interval after the
// fans, 4 the point, flat or custom stage, 5 and 6 the two phases of the
// normal-space batches.
inline constexpr int kBlendNormalsCounters = 7;
void BlendMeshNormals_read_counters(uint64_t out[kBlendNormalsCounters]);
void BlendMeshNormals_reset_counters();
// Reads and resets every counter, each in one exchange.
void BlendMeshNormals_take_counters(uint64_t out[kBlendNormalsCounters]);
uint64_t BlendMeshNormals_now_us();

// Test hook: 1 sends every fan that could be batched straight to the direct
// path, 0 restores batching. Returns the old value.
int32_t BlendMeshNormals_set_direct_fans(int32_t flag);

}  // namespace brim_blend

// The free part of a cable laid point by point from a start: an optional
// coil of spare cable, a tail falling and bending toward the ground, landing
// on the meshes or the ground, then lying and wandering there and sliding
// along the walls it meets. Pure: called per cable from parallel bodies.
#pragma once

#include <cstdint>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/run/cable_run.h"

namespace brim {

// low when x is not above low (NaN too), high when above high, else x
// truncated.
uint32_t CableBuilder_clamp_count(float x, uint32_t low, uint32_t high);
// 1 when a ray straight down from `from_height` over the point hits the
// meshes (inside their extents and over a covered grid cell), with the
// hit's height.
int32_t CableBuilder_frame_cast_down(const CableUpFrame* frame, const float point[3], float from_height,
                                     float* out_height);
// 1 when the ground (when on) or a mesh hit above it supports the point,
// with the support's height.
int32_t CableBuilder_frame_support_height(const CableUpFrame* frame, const float point[3], float from_height,
                                          float* out_height);
// Lays `count` points of arc length `length` from `start` along
// `direction` (both updated to the route's last point and heading). `coil`
// turns of diameter `coil_size` come first when wanted and room allows,
// advancing along `toward` when that is horizontal enough; `states` (optional)
// gets 1 at the coil points that start a turn.
void CableBuilder_plan_route(float start[3], float direction[3], float length, float fall, float radius,
                             uint64_t seed, const CableScene* scene, const float up[3], uint32_t count, float* x,
                             float* y, float* z, float coil, float coil_size, const float toward[3], uint8_t* states);

}  // namespace brim

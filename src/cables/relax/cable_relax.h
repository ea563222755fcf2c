// One polyline comes to rest as a weighted rope with a little stiffness:
// free points drop along -up by ever smaller steps, each segment stays
// within 0.3 to 1 of its rest length, bends open to 16 cable radii, and every point
// stays out of the scene meshes, above the ground and out of the colliders.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"

namespace brim {

// Cables of up to this many points relax without heap scratch.
inline constexpr uint32_t kCableStackPoints = 128;

// Relaxes the polyline in place. `arc` (optional, n values from 0) gives the
// rest lengths, else the current segments do. `mode` 0 ignores the meshes,
// 1 relaxes even without colliders near, any other value only when a
// collider is near. The first point, and the last unless `free_end`, come
// back exactly. Points resting on or touching a surface get `mark_value` in
// `marks`. 1 relaxed; 0 nothing done (the polyline unchanged).
int32_t CableBuilder_relax(const CableScene* scene, const float up[3], float radius, float* x, float* y, float* z,
                           uint32_t n, int32_t free_end, const float* arc, int32_t mode, uint8_t* marks,
                           uint8_t mark_value);

}  // namespace brim

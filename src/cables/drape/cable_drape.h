// Draping one cable polyline over the scene meshes and the ground: looking
// down from above the cable for what supports it, raising its height
// profile onto that with a clearance, letting long free stretches hang
// from the supports with the cable's own length, then relaxing it.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"

namespace brim {

// Drapes the polyline in place. The first point stays; the last moves only
// with `free_end`. Points ending on a mesh or the ground get `mark_value` in
// `marks`. `relax` 0 skips the relaxation afterwards. 1 draped; 0 nothing to
// do or no scratch (then unchanged but for what the relaxation did).
int32_t CableBuilder_drape_ex(const CableScene* scene, const float up[3], float radius, float* x, float* y, float* z,
                              uint32_t n, int32_t free_end, uint8_t* marks, uint8_t mark_value, int32_t relax);
// The same with the relaxation on.
int32_t CableBuilder_drape(const CableScene* scene, const float up[3], float radius, float* x, float* y, float* z,
                           uint32_t n, int32_t free_end, uint8_t* marks, uint8_t mark_value);
// The height profile (heights h, supports or kCableNoHeight, 3D and level
// arc lengths s and sh) laid over the upper hull of its supports with
// catenaries hanging from it to the ends: new heights, level positions and
// contact flags. `hull` is scratch of n entries. 1 done; 0 when no support
// rises above the cable.
int32_t CableBuilder_drape_profile(const float* h, const float* support, const float* s, const float* sh, uint32_t n,
                                   float radius, const float up[3], float* out_h, float* out_sh, uint32_t* hull,
                                   uint8_t* out_contact);

}  // namespace brim

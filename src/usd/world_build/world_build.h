// The world build: a composed stage turned into a world (nodes with their
// transforms, mesh records and instances, materials, lights, curve sets
// and cameras) in one walk and a few passes, the material and mesh passes
// on the pool. The caller's callback may cancel it between items.
#pragma once

#include <cstdint>

#include "usd/world/world.h"

namespace brim {

// 1 with the new world in *out; 0 with *out null and the calling thread's
// error text set ("BrimUsdWorld_build: null argument", "cancelled"). The
// stage stays open while the world lives.
int BrimUsdWorld_build(brimusd::Stage* stage, const BrimUsdWorldOptions* options, BrimUsdWorld** out);

// Gives every valid mesh without a material, subsets or a per-vertex colour
// a material of its constant display colour (and opacity), one per
// quantised colour.
void BrimUsdWorld_display_color_materials(BrimUsdWorldContext* context);

// A camera record of a walk entry whose node index is the world's.
BrimUsdWorldCamera BrimUsdWorld_read_camera(BrimUsdWorldContext* context, const BrimUsdCameraEntry* entry);

}  // namespace brim

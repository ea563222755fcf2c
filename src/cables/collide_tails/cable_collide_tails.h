// Collide tails: the cables of one layer, once laid (and their tails hung),
// pushed out of the other cables and out of their own parent, then their
// kinks smoothed where that sinks no point deeper into other cables.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"
#include "geometry/curves/curves.h"

namespace brim {

// Points closer than this many radii plus kCableCollideTailsMeshPad to a
// scene mesh stay where they are in every step.
inline constexpr float kCableCollideTailsMeshShare = 3.0f;
inline constexpr float kCableCollideTailsMeshPad = 0.01f;
// Rounds of the separation, and the most kink-smoothing passes.
inline constexpr uint32_t kCableCollideTailsRounds = 2;
inline constexpr uint32_t kCableCollideTailsKinkPasses = 6;

// Works on the curves of `layer` that the wrap view selects as movable
// hosts (every layer in view): their unpinned points away from the scene's
// meshes are separated from other cables (two rounds, at most a radius
// each), pushed out of their parent cable by id, and moved to the midpoint
// of their neighbours at turns sharper than 45 degrees, always for hung
// tail points (pin 0.25) and for others unless that sinks them more than
// 0.05 r deeper into other cables. Runs on the caller's thread; the
// separation and the depth grid use the pool, with results independent of
// the worker count. 1 on success, with nothing to do, or when the scene
// holds colliders (then nothing changes); 0 for no curve set or on an
// allocation or grid failure, with the moves made so far kept. The curve
// set's caches are dropped whenever a step has run.
int CableWrap_collide_tails(Curves* curves, int64_t layer, const CableScene* scene);

}  // namespace brim

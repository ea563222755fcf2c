// The carve v2 strips stage and its splice of inserted points.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_holes.h"

namespace brim {

// The strips path's "strips+insertions" stage: hole loops and runs, the
// strips of every chain, the splice of inserted points into kept faces
// and the open hole fill. Rebuilds `edges` first; 0 on failure.
int32_t Carve2_strips(Carve2State* state);
// Puts the inserted points into the kept faces of at most 120 corners
// whose half-edges received them (in level order, each vertex once per
// edge, at most 250 corners from insertions); those faces are replaced.
// 0 on memory.
int32_t Carve2_splice_insertions(Carve2State* state, const Carve2HoleSet* holes);

}  // namespace brim

// Thin parts: the hierarchy over live triangles that flags thin vertices.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Builds the hierarchy over the live triangles and flags thin vertices;
// keeps the hierarchy (with its 8-wide copy) only when one was flagged.
// 0 when no triangle is live or memory runs out.
int Decimate_detect_thin_parts(DecimateState* s);
// Flags thin vertices through thin_bvh; the number newly flagged.
uint64_t ThinParts_probe(DecimateState* s);
// The probe on the pool (no components): 1 with the newly flagged count
// added to *counter, 0 when a worker lacked memory or stack.
int ThinParts_probe_parallel(DecimateState* s, double reach, double epsilon, uint64_t* counter);
// The 8-wide node over binary node k (an inner node) and its subtree.
uint32_t ThinBvh_build_wide_node(ThinBvh* bvh, uint32_t k);
// Wide child words: a short leaf range, a binary leaf node, or a wide node.
inline constexpr uint32_t kThinWideLeaf = 0x80000000u;
inline constexpr uint32_t kThinWideRange = 0x40000000u;

}  // namespace brim

// Bridge: the free ends of open curves paired greedily with the nearest
// free end of another curve, and a new curve added between every pair,
// straight or as a cubic that leaves and enters along the curves' own
// directions at their ends. The source curves come first, unchanged.
//
// Caller's thread.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct BridgeOptions {
  int32_t mode;        // 1: the two ends must face each other; else distance alone
  int32_t count;       // interior points without adaptive (below 1: 1)
  int32_t adaptive;    // interior points from the gap over the mean segment length
  float max_distance;  // largest gap bridged; 0 or less: no limit
  float blend;         // 0 straight .. 1 cubic, clamped
  float tension;       // clamped to [-1, 1]; tangents (1 - tension) * gap / 2
};

// Unit direction pointing out of curve c at its first (side 0) or last
// (side 1) point, from the nearest point along the curve that is not on
// top of it; zero when there is none.
Vec3 Curves_end_direction(const Curves* c, uint64_t curve, int side);

// Source and bridges in out (cleared first; nothing more for a null out).
// With adaptive, two curves without length use max(count, 1) interior
// points, and a bridge whose points would pass kCurvesMaxPoints is left
// out. Bridge points get fresh ids when the set keeps ids; attributes are
// not resized for them.
void Curves_bridge(const Curves* source, const BridgeOptions* options, Curves* out);

}  // namespace brim

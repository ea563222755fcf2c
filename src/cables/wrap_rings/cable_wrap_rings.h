// Rings of the wrap strands already on the curves (consecutive runs of
// cable_ring points around the cables they wrap) and the point-in-ring
// tests that keep new wraps off old bands and cable points inside them.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Rings of curves with more than this many rings are sleeve rings (flag 1).
inline constexpr uint32_t kCableWrapSleeveRings = 3;

// Per-ring arrays grow together from 64 rings; the hash part (cell size,
// mask, starts, entries) exists only when there are rings. Owned; freed by
// CableWrap_rings_free. A zeroed record holds no rings.
struct CableWrapRings {
  uint32_t count;
  uint32_t capacity;
  uint32_t* first;  // first curve point of the ring
  uint32_t* points;
  float* centre;  // three per ring
  float* axis;    // three per ring, unit
  float* radius;
  float* half_width;
  uint8_t* flag;
  float inv_cell;
  uint32_t mask;
  uint32_t* bucket_starts;  // mask + 2 values
  uint32_t* entries;
};

// Collects the rings of the curves flagged as wrap strands whose cable_ring
// is above 2. 1 when done (also with none), 0 on allocation failure.
int CableWrap_rings_collect(CableWrapRings* rings, const Curves* curves, const int64_t* cable_flags);
void CableWrap_rings_free(CableWrapRings* rings);
// The ring bucket of cell (x, y, z) for a table mask.
uint32_t CableWrapRings_bucket(int32_t x, int32_t y, int32_t z, uint32_t mask);
// The ring hash's cell number of coordinate v: floor(v * inv) clamped to
// +-2^30 (NaN gives 0); it never decreases as v grows.
int32_t CableWrapRings_cell(float v, float inv);
// Whether q lies in ring `ring`: within its slab and radius, then inside its
// points' polygon in the ring's plane (even-odd).
bool CableWrapRings_contains_one(const CableWrapRings* rings, const Curves* curves, const float q[3], uint32_t ring);
// Whether q lies in any ring (those of its hash cell when the hash exists).
bool CableWrapRings_contains(const CableWrapRings* rings, const Curves* curves, const float q[3]);

}  // namespace brim

// Band verification: a new band whose middle ring passes through a cable is
// dropped before the wrap output is committed.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_grid/cable_wrap_grid.h"

namespace brim {

// The wrap's new strands before they are committed: point positions, per
// strand its first point and ring size, and the point radii (only the
// clearance reads them; may be null otherwise). Borrowed arrays.
struct CableWrapNewStrands {
  const float* x;
  const float* y;
  const float* z;
  const uint32_t* first;
  const uint32_t* ring_size;
  uint32_t count;
  uint64_t point_count;
  const float* radius;
};

// Ring sizes a band may have to be tested.
inline constexpr uint32_t kCableWrapVerifyMinRing = 3;
inline constexpr uint32_t kCableWrapVerifyMaxRing = 64;

// The points of selected cables within 0.6 of their radius of strand i's
// middle ring (inside or outside) and within its span; 0 keeps the band.
// Only bands of exactly three rings of 3 to 64 points are tested.
uint32_t CableWrap_verify_band(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                               CableWrapScratch* scratch, const CableWrapNewStrands* strands, uint32_t strand);

// What the verify body reads and writes: drop gets one byte per strand,
// failed is set to 1 (relaxed atomic store) when a scratch cannot be had.
struct CableWrapVerifyContext {
  const CableWrapCurves* view;
  const CableWrapGrid* grid;
  const uint32_t* point_curve;
  const CableWrapNewStrands* strands;
  uint8_t* drop;
  int32_t* failed;
};

// Loop body over [lo, hi) of the new strands: drop[i] = 1 when the band
// touches a cable, else 0.
void CableWrap_verify_body(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim

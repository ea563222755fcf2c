// Clearance of cables from new wrap surfaces: free cable points near a new
// band or sleeve are moved off its rings to their radius plus the wrap's
// thickness, on the side they are on; points under bands are marked.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "cables/wrap_verify/cable_wrap_verify.h"

namespace brim {

// Entries one curve stages per list and ring before the rest is clipped.
inline constexpr uint32_t kCableWrapClearStage = 256;
// Rings shown to the profile of one ring.
inline constexpr uint32_t kCableWrapClearProfile = 64;

// Staged clearance for strand `strand` of the new strands (which need their
// radius array): holds for free points into `free_holds`, for pinned points
// into `pinned_holds` (none: pinned points are left alone), and, with
// `marks` (one byte per curve point), 1 for the points under a band. false
// when a hold cannot be appended.
bool CableWrap_clear_strands(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                             CableWrapScratch* scratch, const CableWrapNewStrands* strands, CableWrapHolds* free_holds,
                             uint32_t strand, uint8_t* marks, CableWrapHolds* pinned_holds);

// What the clearance body reads and writes: per strand one free and one
// pinned hold list (owned by the caller), the optional marks and a failure
// flag set to 1 (relaxed atomic store).
struct CableWrapClearContext {
  const CableWrapCurves* view;
  const CableWrapGrid* grid;
  const uint32_t* point_curve;
  const CableWrapNewStrands* strands;
  CableWrapHolds* free_holds;    // one per strand
  CableWrapHolds* pinned_holds;  // one per strand
  uint8_t* marks;                // may be null
  int32_t* failed;
};

// Loop body over [lo, hi) of the new strands.
void CableWrap_clear_body(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim

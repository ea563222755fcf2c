// Cinch of sleeves under bands: a band laid over an earlier sleeve leaves a
// record of its profile, and the sleeve's ring points that stick out of it
// are drawn inwards, never into a fixed cable inside.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "cables/wrap_rings/cable_wrap_rings.h"

namespace brim {

// Points per ring a record stores.
inline constexpr uint32_t kCableWrapCinchRing = 40;
// Depth map: angular bins, most slices and the slice thickness.
inline constexpr uint32_t kCableWrapCinchBins = 128;
inline constexpr uint32_t kCableWrapCinchMaxSlices = 512;
inline constexpr float kCableWrapCinchSlice = 0.01f;
// Added to every point radius by the driver's cinch pass.
inline constexpr float kCableWrapCinchExtra = 0.0005f;

// One cinching band: its frame (origin, axes N, B across the wrap axis T),
// half-length and falloff along T, the offset inside its profile, and three
// rings of n (at most 40) points in (N, B) coordinates about the origin.
struct CableWrapCinch {
  float origin[3];
  float N[3];
  float B[3];
  float T[3];
  float half_length;
  float falloff;  // at least 0.001
  float offset;
  uint32_t n;
  float ring[3][kCableWrapCinchRing][2];
};

// One record's moves: point indices of the curve set and a move (three
// floats) per index. Owned; CableWrapCinchMoves_free.
struct CableWrapCinchMoves {
  uint32_t* point;
  float* move;
  uint64_t count;
  uint64_t capacity;
};
void CableWrapCinchMoves_free(CableWrapCinchMoves* moves);

// What the cinch body reads and writes: outputs has one list per record;
// failed is set to 1 (relaxed atomic store) on any failure.
struct CableWrapCinchContext {
  const CableWrapRings* rings;
  const Curves* curves;
  const CableWrapCinch* records;
  const CableWrapCurves* view;
  const CableWrapGrid* grid;
  const uint32_t* point_curve;
  float extra;  // added to every point radius
  CableWrapCinchMoves* outputs;
  int32_t* failed;
};

// Loop body over [lo, hi) of the records: each record's moves into its own
// output list.
void CableWrap_cinch_body(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// The moves of records [lo, hi) into outputs[lo..hi): the sleeve ring
// points outside a record's band profile (less its offset) pulled onto it,
// weighted 1 within the half-length and easing to 0 over the falloff, but
// never inside a fixed point's sphere grown by the point's radius + extra.
// false when a buffer cannot grow.
bool CableWrap_cinch_range(const CableWrapRings* rings, const Curves* curves, const CableWrapCinch* records,
                           uint64_t lo, uint64_t hi, const CableWrapCurves* view, const CableWrapGrid* grid,
                           const uint32_t* point_curve, CableWrapScratch* scratch, float extra,
                           CableWrapCinchMoves* outputs);

// Fills `slices` x 128 floats: per slice along T (from s0, 0.01 apart) and
// per direction about (cx, cy), the farthest radius at which the sphere of a
// fixed point grown by d meets the ray (0 where none does).
void CableWrap_cinch_depth_map(const CableWrapCinch* record, const CableWrapFixedPoints* fixed, float cx, float cy,
                               float s0, uint32_t slices, float d, float* map);

}  // namespace brim

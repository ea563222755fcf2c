// Densifying host cables under their wraps: points inserted along a cubic
// Hermite curve wherever a requested spacing is finer than the segments,
// with every per-point channel and attribute carried.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"
#include "cables/wrap/cable_wrap.h"
#include "geometry/curves/curves.h"

namespace brim {

// Most points inserted into one segment; largest point count densifying
// may reach.
inline constexpr uint32_t kCableWrapDensifyMaxInsert = 256;
inline constexpr uint64_t kCableWrapDensifyMaxPoints = 6000000;

// One request: between arc lengths lo and hi of `curve`, segments no longer
// than `spacing`.
struct CableWrapSpan {
  uint64_t curve;
  float lo;
  float hi;
  float spacing;
};

// Densifies `curves` for the spans, reached per curve through heads[curve]
// and next[span] (-1 ends a list). old_arc holds the arc length of every
// point. map (one entry per old point) gets each old point's new index.
// 1 when done or nothing was needed (*changed tells which); 0 when refused
// (per-point ids, too many points, an attribute it cannot carry) or out of
// memory, the curve set then unchanged.
int CableWrap_densify(Curves* curves, const float* old_arc, const CableWrapSpan* spans, const int32_t* heads,
                      const int32_t* next, uint32_t* map, int* changed);

// Carries arc length v on a curve (old points first .. first + count - 1,
// old arc lengths old_arc) over to the densified curve: the same fraction of
// the old segment holding v, between the new places of its two ends.
float CableWrap_carry_arc(const float* old_arc, uint64_t first, uint64_t count, const uint32_t* map,
                          const float* new_arc, float v);

// Sags the pinned runs of `curve` that overlap arc lengths [u0, u1]: every
// interior point below the chord of its run's pinned ends moves to `sag`
// times its depth, then stays above the ground (radius included) and out of
// the scene meshes. The view's arc lengths must be current.
void CableWrap_sag_curve(CableWrapCurves* view, uint64_t curve, float u0, float u1, float sag,
                         const CableScene* scene);

}  // namespace brim

// How a cable laid along a source alternates wound stretches and hanging
// loops: where every loop and run lies, the grips and wraps holding the
// loops, hops to nearby sources and gathers with them, and how many points
// every piece needs; with the shaped seeded draws the layout and the plans
// share and the spacing of loops along a span.
#pragma once

#include <cstdint>

#include "cables/along_records/cable_along_records.h"

namespace brim {

inline constexpr uint32_t kCableGatherMax = 4;

struct CableLoop {
  float start, end;  // where the loop leaves and rejoins the planned source
  float slack;       // extra length fraction of the hanging loop
  float sway;        // sideways swing, radians
  float grip_before, grip_after;  // wrap turns of the grips either side
  float wrap_before, wrap_after;  // source length those wraps take
  uint32_t points;
};

struct CableRun {
  float start;
  float grip_start, grip_end;  // 0 where the run touches a cable end
  float free;                  // length of the loosely wound part
  float wrap_start, wrap_end;  // source length of the two wraps
  uint32_t points_start, points_free, points_end;
};

// One cable's layout; fixed size, no allocation.
struct CableLoopLayout {
  uint32_t loop_count;
  CableLoop loops[kCableMaxLoops];
  CableRun runs[kCableMaxLoops + 1];
  uint32_t run_source[kCableMaxLoops + 1];
  float run_offset[kCableMaxLoops + 1];  // s on the planned source maps to run_dir s + run_offset
  float run_dir[kCableMaxLoops + 1];
  uint8_t gather_count[kCableMaxLoops + 1];
  uint32_t gather_source[kCableMaxLoops + 1][kCableGatherMax];
  float gather_at[kCableMaxLoops + 1][kCableGatherMax];
  float gather_factor[kCableMaxLoops + 1];
};

// Lays out the plan's cable; returns its point count without the tails.
// The same plan always gives the same layout.
uint32_t CableBuilder_layout_cable(const CableAlongContext* context, const CablePlan* plan, CableLoopLayout* layout);

// A bell-shaped value in [-1, 1) centred on 0 (three draws averaged).
float CableBuilder_rand_spread(uint64_t seed, uint64_t stream, uint64_t index);
// A value in [lo, hi), values near lo the most likely.
float CableBuilder_rand_low(uint64_t seed, uint64_t stream, uint64_t index, float lo, float hi);
// The loose helix pitch: 2.5 radius, stretched by up to 6x with `wander`.
float CableBuilder_base_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float wander);
// The advance along the source per wrap turn at a grip of `grip` turns:
// `base` blended toward a lay angle's pitch by `mess`, at least
// (2 - 0.6 mess) radius; `base` itself when mess is not above 0.
float CableBuilder_wrap_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float base, float mess,
                              float circumference, float grip);
// Places n loops along `span`: their lengths share min(span - gaps, hang),
// the rest goes to the n + 1 gaps, each at least its `gaps` entry (null:
// none). `together` 1 makes them equal and evenly spaced. Writes n starts
// and ends from the span's start; returns the last loop's length.
float CableBuilder_space_loops(uint64_t seed, uint32_t n, float span, float hang, const float* gaps, float* starts,
                               float* ends, float together);

}  // namespace brim

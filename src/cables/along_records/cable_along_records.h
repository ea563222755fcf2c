// The records shared by the cables laid along source cables: one plan per
// cable, the working context the parallel bodies read, and the section's
// settings as every step uses them (sanitised once).
#pragma once

#include <cstdint>

#include "cables/batch/cable_batch.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/run/cable_run.h"
#include "cables/source_queries/cable_source_queries.h"
#include "cables/sources/cable_sources.h"

namespace brim {

inline constexpr uint32_t kCablePlanNear = 8;
inline constexpr uint32_t kCableMaxLoops = 32;

// One planned cable, zero-filled before planning.
struct CablePlan {
  uint32_t source, end_source;
  float start, end;  // the stretch along `source`, start <= end
  float end_at;      // where a crossing cable lands on end_source
  float end_dir;     // +1 or -1 along end_source after a crossing
  float radius;
  float twist;  // winding sense, +1 or -1
  float side;   // +1 or -1: how a crossing cable winds round the source it ends on
  float turns;  // helix turns per unit length
  float phase;  // start angle round the source
  float sag;    // length given to hanging loops
  float tail_start, tail_end;  // free tails; for a dangling or dropping cable tail_end is the drop
  uint32_t tail_start_points, tail_end_points;
  uint32_t loops;  // 0 .. 32
  uint32_t index;  // among the cables of its source
  uint8_t crosses, dangles, planned, drops;
  float hit[3];
  float hit_normal[3];
  float pitch;  // advance per wrap turn at a grip
  uint64_t seed;
  uint32_t near[kCablePlanNear];  // other sources visited, no repeats
  uint8_t near_count;
};

// The working record of one call, zero-filled. The bodies only read it,
// except the per-point arrays, where each writes its own cables' points.
struct CableAlongContext {
  const CablesSectionSettings* settings;  // the effective copy
  const CableSources* sources;
  const CableScene* scene;  // or null
  CableBatch* batch;
  CablePlan* plans;
  uint32_t* first_plan;  // sources + 1: plans of source k from first_plan[k]
  float* child_radius;   // sources + 1, or null: largest radius already hanging on each source
  float up[3];
  float radius_min, radius_max, grip_min, grip_max, slack_min, slack_max;
  Curves* curves;  // the strands, only with collide on and cable attributes present
  const int64_t* attr_parent;
  const int64_t* attr_flags;
  const float* attr_pin;
  // Per batch point, in one zero-filled block of 29 bytes a point:
  // 0 free, 1 wound on wind_source at (wind_s, wind_angle), 3 wound with an
  // offset, 4 lying on a mesh or on the ground.
  uint8_t* point_state;
  float *lift_x, *lift_y, *lift_z;  // unit direction the point may be lifted in
  float* wind_s;
  float* wind_angle;
  float* lift;  // from the stacking, 0 until then
  uint32_t* wind_source;
  void* point_block;
  uint32_t* near_first;   // sources + 2 offsets of the near lists
  uint32_t* near_cables;  // plan indices grouped by near source
  // Cables wound round each source, with the stretch each covers.
  uint32_t* child_curve;
  uint32_t* child_first;
  uint32_t* child_count;
  float* child_max_radius;
  float* child_at;
  float* child_angle;
  float* child_height;
  float* child_radius_pt;
  uint8_t* child_start;  // 1 at the first point of each stretch
  const CableSourceGrid* grid;  // null without gather and hop, or when its build failed
  float gather, hop, reach;
};

// The settings with every float that is infinite or NaN replaced by its
// default and clamped to its range; cover, length, radius, grip and slack
// ranges ordered; max_count at most 100000.
CablesSectionSettings CableAlong_effective_settings(const CablesSectionSettings& settings);

}  // namespace brim

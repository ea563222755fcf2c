// Laying cables over the scene meshes and on the ground: the per-cable
// layout the cables line decides serially, the read-only context its
// parallel bodies share, and the heading change both bodies take at every
// step.
#pragma once

#include <cstdint>

#include "cables/batch/cable_batch.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/sources/cable_sources.h"

namespace brim {

// One cable of a line laid over surfaces; point_count 0 leaves it out.
struct CableLayout {
  float start[3];
  float start_normal[3];  // zero when the start is not on a face
  float heading;          // radians
  float radius;
  float length;
  float step;       // length / (points - 1)
  float turn_sign;  // +1 or -1
  float turn_rate;  // turns per unit length
  float leash;      // patch radius of a `stay` cable
  uint32_t point_count;
  uint8_t plugged;
  uint8_t cross;
  float end[3];  // second surface point of a cross cable
  float end_normal[3];
  uint64_t key;
  uint32_t source_cable;  // on 4 along base cables
  float source_distance;
};

// What the laying bodies, the spans and the stacking passes read.
struct CableSurfaceContext {
  const CablesSectionSettings* settings;
  const CableScene* scene;
  CableBatch* batch;
  const CableLayout* layouts;
  float up[3];
  float u_axis[3];
  float v_axis[3];
  float top;   // heights the walkers look down from and fall back to
  float base;
  float hang;  // sanitised
  float loop_length;
  float slack_min, slack_max;
  int32_t crawling;       // on 3 with cling
  int32_t has_colliders;  // any collider, with or without a mesh
  float* normal_x;        // per batch point, zero until a body writes it
  float* normal_y;
  float* normal_z;
  uint8_t* flags;  // per batch point: 1 inside a hanging stretch
  const CableSources* sources;  // on 4 along base cables, else null
};

// The heading change (radians) of the step that starts at arc length s:
// the coil's turn (never tighter than three radii), the wander, or with
// neither a faint wobble of at most 0.008.
float CableBuilder_turn_noise(const CableSurfaceContext* context, const CableLayout* layout, float s);

// The cable's per-cable batch entries: its id from the line's seed, the
// cable's index and the body's stream (crawl or walk), style, slot, flat 1.
inline constexpr uint64_t kCableCrawlIdStream = 1129074247;
inline constexpr uint64_t kCableWalkIdStream = 4997465;
void CableBuilder_surface_cable_entries(const CableSurfaceContext* context, uint64_t cable, uint64_t stream);

// Parallel bodies over cables first .. end - 1 (ctx a CableSurfaceContext).
// The walker wanders in the plane across up and lies on whatever supports
// it; a walker whose scratch is refused gets NaN in its first point, so
// emission drops it.
void CableBuilder_walk_body(void* context, uint32_t worker, uint64_t first, uint64_t end);
// Crawling cables follow the faces they start on, turning, sliding downhill,
// and run out over the floor when they reach it; plugged and cross cables
// are laid here too.
void CableBuilder_crawl_body(void* context, uint32_t worker, uint64_t first, uint64_t end);
// A plugged cable: anchor and stub pinned, the rest planned as a free fall
// with an optional coil whose turn points are pinned.
void CableBuilder_lay_plugged_cable(const CableSurfaceContext* context, const CableLayout* layout, uint64_t cable);
// Radius of point i of n under taper (clamped to [0, 0.95], NaN 0).
float CableBuilder_taper_radius(float radius, float taper, uint32_t i, uint32_t n);

}  // namespace brim

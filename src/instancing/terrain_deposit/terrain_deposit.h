// Terrain deposit: each instance falls along -up onto a terrain mesh, then
// creeps down the slope until the ground is level enough, its travel runs
// out, or the next move would go uphill; it is then raised along the ground
// normal, takes the smoothed normal and is stood upright on the ground.
//
// Instances the surface scatter placed on the same, unchanged terrain find
// their contact from the tags it recorded, without a ray. Both item passes
// run on the pool; each item writes only its own instance, so the result
// does not depend on the worker count.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct Geometry;
struct Bvh;

// The caller's options (36 bytes; the layout is the exported interface's).
struct TerrainDepositOptions {
  float up[3];           // instances fall along -up
  float max_travel;      // slide distance budget
  int32_t steps;         // 1..256
  float rest_angle;      // degrees; ground at most this steep stops the slide
  float momentum;        // share of the previous direction kept per step
  float offset;          // lift along the final ground normal
  uint32_t orient_mode;  // 0 keep, 1 stand keeping the heading, 2 face the slide
};
static_assert(sizeof(TerrainDepositOptions) == 36);

// up (0, 1, 0), max_travel 1, steps 16, rest_angle 2, momentum 0.35,
// offset 0, orient_mode 2. Null is ignored.
void TerrainDepositOptions_init(TerrainDepositOptions* options);

// What one call did, for callers that watch the ray budget.
struct TerrainDepositStats {
  uint64_t items;   // distinct instances handled
  uint64_t reused;  // contacts taken from the recorded tags or near them
  uint64_t rays;    // rays cast
};

// n scaled to unit length and turned to face up; up itself when n has no
// direction.
Vec3 Vec3_face_up(Vec3 n, Vec3 up);
// f with its component along n removed, normalised; falls back to up (or
// +Z when up is nearly n) and then to (0, -n.z, n.y).
Vec3 Vec3_tangent_forward(Vec3 f, Vec3 n, Vec3 up);
// The terrain's point normals interpolated at p on tree triangle k, unit
// and turned to agree with fallback; fallback when the terrain has no
// normal per point or the triangle is unusable.
Vec3 Geometry_smooth_normal_at(const Geometry* terrain, const Bvh* tree, int32_t k, Vec3 p, Vec3 fallback);

// The two item passes (ParallelBody form, contexts private to the call):
// contacts from the recorded tags, and the slide of every found item.
void TerrainDeposit_reuse_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void TerrainDeposit_run_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Settles the instances (all, or the selection's; a repeated index is
// settled once, at its first listing). 0, nothing changed, for null
// arguments, an invalid set, an index not below the count, no usable
// terrain tree, an allocation failure or a ray result of the wrong shape;
// 1 otherwise (an empty selection or set does nothing). stats may be null.
int Instancing_terrain_deposit(Instancing* instancing, Geometry* terrain, const TerrainDepositOptions* options,
                               const IntArray* selection, TerrainDepositStats* stats = nullptr);

}  // namespace brim

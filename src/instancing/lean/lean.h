// Props instances against nearby mesh walls. An enabled instance turns one
// of its axes away from up, toward the nearest wall, keeps the height of its
// lowest point, and moves sideways until its box sits the requested gap off
// the wall's tangent plane. An optional second pass shifts leaning instances
// along their walls to clear overlaps and switches off the ones it cannot
// place.
//
// Positions and rotations change in place (the second stage also clears
// enable bits). The lean itself runs on the pool, one instance per task
// item, each writing only its own data; the second stage is serial in
// index order, so the result does not depend on the worker count.
#pragma once

#include <cstdint>

#include "instancing/grid/instance_grid.h"
#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct Geometry;
struct Bvh;

// The shared, read-mostly context of one lean call.
struct LeanJob {
  Instancing* instancing;
  const Bvh* tree;
  const Bounds* bounds_table;  // null without objects
  const uint32_t* list;        // instances to lean, or null for all
  Vec3 up;                     // unit
  float tilt_sine, tilt_cosine;
  float search_distance;       // -1: unlimited
  float offset;                // gap kept between box and wall
  float strength;              // (0, 1]
  float tilt;                  // degrees, [0, 89]
  float tilt_jitter, azimuth_jitter;  // degrees, [0, 89]
  float offset_jitter;                // >= 0
  uint32_t seed;
  uint8_t* leaning;        // per instance, set when it leaned; null without the second stage
  float* contact_normals;  // three per instance, likewise
  uint32_t axis_mode;      // 0 longest, 1 X, 2 Y, 3 Z
};

// What the second stage did, for tests and callers that watch its budget.
struct LeanStats {
  uint64_t leaned;            // instances flagged by the lean (second stage only)
  uint64_t disabled;          // instances the second stage disabled
  uint64_t budget_exhausted;  // of those, how many ran out of pair tests
};

// A posed object box: centre, unit axes (local X, Y, Z), half extents, and
// the half size of its axis-aligned bounds.
struct OrientedBox {
  float centre[3];
  float axes[3][3];
  float half[3];
  float world_half[3];
};
static_assert(sizeof(OrientedBox) == 18 * sizeof(float));

// Pair tests one instance may spend in the second stage; past that it
// counts as colliding everywhere.
inline constexpr int32_t kLeanPairBudget = 256;
// Most tries of the second stage.
inline constexpr int32_t kLeanMaxTries = 32;

// The lean of the listed instances (null: all; repeats lean once), then,
// with tries > 0, the overlap resolution with slide range, clearance and
// min(tries, 32) tries. 0 with nothing changed for an invalid set, a listed
// index not below the count, a non-finite parameter, no usable tree or an
// allocation failure; 1 without change when there is no work (empty list,
// strength <= 0, null geometry, no faces). A failed second stage returns 0
// with the lean applied. stats may be null.
int Instancing_lean_on_geometry_constrained(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode,
                                            float tilt, float search_distance, float offset, float strength,
                                            const IntArray* list, float tilt_jitter, float azimuth_jitter,
                                            float offset_jitter, int32_t seed, float slide_range, float clearance,
                                            int32_t tries, LeanStats* stats = nullptr);
// The same with jitters 0, seed 1337 and no second stage.
int Instancing_lean_on_geometry(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode, float tilt,
                                float search_distance, float offset, float strength, const IntArray* list);
// The same with the caller's jitters and no second stage.
int Instancing_lean_on_geometry_randomized(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode,
                                           float tilt, float search_distance, float offset, float strength,
                                           const IntArray* list, float tilt_jitter, float azimuth_jitter,
                                           float offset_jitter, int32_t seed);

// ParallelBody over positions [first, end) of the job's list (instance
// indices without one).
void Instancing_lean_body(void* job, uint32_t worker, uint64_t first, uint64_t end);

// Unit value k (0 tilt, 1 azimuth, 2 offset) of the lean's jitter for a
// placement key and seed, in [0, 1) on a 2^-23 lattice.
float Instancing_lean_jitter(uint64_t key, uint32_t seed, uint32_t k);

// The second stage over the job's leaning flags and contact normals. 1, or
// 0 with nothing changed when memory or the grid fails. stats may be null.
int Instancing_lean_resolve(LeanJob* job, float slide_range, float clearance, int32_t tries, LeanStats* stats);

// ParallelBody: oriented boxes and centres for instances in [first, end);
// ctx is the resolve's private context.
void Instancing_lean_boxes_body(void* ctx, uint32_t worker, uint64_t first, uint64_t end);

// 1 when the candidate overlaps a box filed in the grid, or when the pair
// budget runs out (then *exhausted is set).
int Instancing_lean_box_collides(const InstanceGrid* grid, const OrientedBox* boxes, const OrientedBox* candidate,
                                 const float largest_world_half[3], float clearance, int32_t* budget,
                                 int32_t* exhausted);

// 1 when the two boxes, each grown by half the clearance, overlap (touching
// boxes are apart): an axis-aligned quick reject, then the 15-axis test.
int OrientedBox_overlap(const OrientedBox* a, const OrientedBox* b, float clearance);

}  // namespace brim

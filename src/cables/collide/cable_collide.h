// The collide line and the collide pass: moving cables are pushed out of
// the fixed cables, the held points and the thicker moving cables over a
// hashed grid of segment samples, their displacements spread smoothly
// along each changed cable, and the stretches pushed into a mesh re-draped
// or pushed back out and above the ground.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cables/dispatch/cable_dispatch.h"
#include "cables/run/cable_run.h"
#include "geometry/curves/curves.h"

namespace brim {

// Point kinds of the moving planes.
inline constexpr uint8_t kCableCollideFree = 0;
inline constexpr uint8_t kCableCollideHeld = 1;
inline constexpr uint8_t kCableCollideGuided = 2;

// Point budgets of one pass: cables within the first are obstacles, those
// within the second still move with coarser samples.
inline constexpr uint64_t kCableCollideBudgetA = 32000;
inline constexpr uint64_t kCableCollideBudgetB = 48000;
// Requests above this get a private block from CableCollide_scratch.
inline constexpr size_t kCableCollideScratchLimit = size_t{32} << 20;
inline constexpr uint32_t kCableCollideLevels = 12;

// What a caller hands one pass.
struct CableCollidePassInput {
  const Curves* curves;
  const uint8_t* fixed;  // per curve, may be null: every curve a candidate
  uint64_t moving_count;
  const uint32_t* moving_offsets;  // moving_count + 1
  float* x;
  float* y;
  float* z;
  const float* radius;
  const uint8_t* kinds;  // per moving point, may be null: all free
  const float* guide_x;  // per moving point; the guided mode needs all three
  const float* guide_y;
  const float* guide_z;
  const uint64_t* partner_ids;  // per moving cable, may be null
  const CableScene* scene;
  float margin;
  float stiffness;
  int32_t passes;
  int32_t meshes;
  uint32_t guide_flag;
};

// One grid entry: a sample sphere of an obstacle segment.
struct CableCollideEntry {
  float cx, cy, cz;
  float radius;
  uint32_t segment;  // start point in the combined planes
  uint32_t cable;    // combined cable index
  uint32_t tag;      // 0 for held segments and fixed cables, else the order number
};

struct CableCollideLevel {
  float cell;
  float inv_cell;
  float max_radius;
  uint32_t mask;
  uint32_t count;
  const uint32_t* buckets;  // mask + 2 starts into entries
  const CableCollideEntry* entries;
};

// The working state of one pass, shared read-only (but for each body's own
// points) by the loop bodies.
struct CableCollideState {
  uint64_t total_points, cables, fixed_points, fixed_cables, moving_points, moving_cables;
  uint32_t* cable_offsets;  // cables + 1, into the combined planes
  uint32_t* order;          // per combined cable
  int32_t* partner;         // per moving cable: combined index of a fixed cable, or -1
  uint8_t* changed;         // per moving cable
  float *x, *y, *z, *nx, *ny, *nz, *r;
  uint8_t* kind;                    // per combined point
  float *x0, *y0, *z0;              // per moving point
  float *gx, *gy, *gz;              // per moving point, guided mode only
  uint32_t* first_sample;           // moving points + 1
  uint32_t* point_cable;            // per moving point: combined cable index
  int32_t* slots;                   // four per sample
  float* corrections;               // three per sample
  uint8_t* has_contact;             // per moving point
  CableCollideLevel levels[kCableCollideLevels];
  double segment_radius_sum;
  uint64_t segment_count;
  uint32_t limit_a, limit_b;
  int32_t serial;
  int32_t first_pass;
  int32_t guided;
  float margin, stiffness;
  const CableScene* scene;
  // Grid blocks too large for the thread's slots, freed after the pass.
  void* grid_private[2];
};

// The largest radius of a cable and its position in the input.
struct CableCollideOrder {
  float radius;
  uint32_t index;
};

int CableCollide_run_section(Curves* curves, const CableCollideOptions* options, const CableScene* scene);
int CableCollide_pass(const CableCollidePassInput* input);
// One contact of a pass's first search: a sample on the moving segment that
// starts at input point `moving` (the moving planes' numbering) within reach
// of an obstacle segment, which starts at curve point `obstacle` of a fixed
// cable (obstacle_moving 0) or at input point `obstacle` of a thicker moving
// cable (obstacle_moving 1).
struct CableCollideContact {
  uint32_t moving;
  uint32_t obstacle;
  uint32_t obstacle_moving;
};
// A pass's set-up, grid and first contact search with nothing moved: each
// segment pair once, ordered by moving, obstacle_moving, obstacle, in a
// Heap_alloc'd array (Heap_free; null for none). 0 on failure.
int CableCollide_first_contacts(const CableCollidePassInput* input, CableCollideContact** contacts, uint64_t* count);
// A block of at least `bytes` that stays with the calling thread (slots 0 to
// 6); above 32 MiB a fresh block the caller frees (must_free 1).
void* CableCollide_scratch(uint32_t slot, size_t bytes, int32_t* must_free);
// a before b: -1, b before a: 1; radii within 2 % order by index.
int CableCollide_order_compare(const CableCollideOrder* a, const CableCollideOrder* b);
// 1 when the environment asks for the statistics line (read once).
int32_t CableCollide_stats_enabled();

// The contact grid and the relaxation passes.
int CableCollide_build_grid(CableCollideState* state);
void CableCollide_grid_count(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableCollide_grid_fill(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableCollide_pass_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableCollide_find_contacts(const CableCollideState* state, uint64_t point, int32_t* slots);
float CableCollide_sample_contacts(const CableCollideState* state, const float centre[3], float radius,
                                   uint32_t order, uint32_t own_cable, int32_t partner, int32_t slots[4]);
void CableCollide_point_corrections(const CableCollideState* state, uint64_t point, const int32_t* slots,
                                    float* corrections);
void CableCollide_resolve_sample(const CableCollideState* state, const int32_t slots[4], const float centre[3],
                                 float radius, const float* guide, float out[3]);
void CableCollide_apply_point(CableCollideState* state, uint64_t point, const float* previous);
// The grid cell hash of a point at the given inverse cell size.
uint32_t CableCollide_cell_hash(float x, float y, float z, float inv_cell);

// Around the passes: guide directions from the meshes, easing, mesh fix.
void CableCollide_guide_dirs(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableCollide_ease(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableCollide_mesh_fix(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim

// The working state of one settling run and its rigid convex bodies.
//
// Every instance becomes a StackBody: the StackHull of its prototype,
// turned, scaled and moved as the instance is, its world vertices, box and
// centre at hand for the overlap, support and placement queries. Bodies without a hull (no object, no geometry, a
// failed hull, a degenerate scale) carry only the instance's box.
//
// A StackSolve belongs to the driver of one run: it allocates every array
// from the engine heap and frees them at the end. Only
// StackSolve_init_bodies runs on the pool, each chunk writing its own bodies
// and centres; everything else is sequential on the calling thread.
#pragma once

#include <cstdint>

#include "instancing/grid/instance_grid.h"
#include "instancing/records/instancing_records.h"
#include "instancing/settle_hull/settle_hull.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// What "no hull" reads as in hull_of_object.
inline constexpr uint32_t kStackNoHull = 0xFFFFFFFFu;
// A scale component below this (in magnitude) leaves a body without hull.
inline constexpr float kStackMinScale = 1e-8f;
// Instances per chunk of the parallel body initialisation.
inline constexpr uint64_t kStackInitGrain = 256;

// How often each conservative budget of a run ran out (internal; no
// export). Each counter counts the calls whose budget was exhausted.
struct StackRunRecord {
  uint64_t blocked_cells_exhausted;       // blocked test: 1,024 cells
  uint64_t blocked_candidates_exhausted;  // blocked test: the caller's 512 candidates
  uint64_t gjk_iterations_exhausted;      // overlap test: 24 GJK iterations
  uint64_t support_cells_exhausted;       // support search: 1,024 cells
  uint64_t support_candidates_exhausted;  // support search: 256 candidates
  uint64_t bridge_evaluations_exhausted;  // bridging planes: 256 evaluations
};

struct StackBody {
  const StackHull* hull;  // null for a body without hull
  Vec3* world;            // hull->vertex_count world vertices (shared by copies)
  Vec3 axis_x, axis_y, axis_z;  // unit images of +x, +y, +z under the rotation
  Vec3 scale;
  Vec3 position;
  Vec3 centre;  // world hull centroid; the middle of the bounds without hull
  Vec3 bounds_min, bounds_max;
};

struct StackSolve {
  Instancing* instancing;
  // Clamped option values.
  float max_shift, max_lift, max_slope_deg, min_contact_ratio, stability_margin, gap;
  int32_t max_attempts, seed;
  StackHull* hulls;          // one slot per object entry (at least one)
  uint32_t* hull_of_object;  // per object entry: its hull slot or kStackNoHull
  StackBody* bodies;         // one per instance, zeroed when allocated
  VectorArray centres;       // body centres, then the two corners fixing the grid's extent
  Vec3 t1, t2;               // tangent basis completing up
  Vec3 up;                   // unit
  float half_extent[3];      // largest half extent of any body's bounds about its centre
  InstanceGrid grid;         // over centres, with storage
  uint8_t* movable;          // per instance: 1 when the run may move it
  // Storage behind the bodies' world pointers and the table sizes.
  Vec3* vertex_block;     // the world vertices of every body with hull, back to back
  uint64_t vertex_total;  // entries of vertex_block (at least one)
  uint64_t hull_slots;    // entries of hulls and hull_of_object
  // Optional per object entry local boxes (Instancing_object_bounds_table);
  // with it bodies without hull take their box without measuring the
  // geometry again, without it through Instancing_instance_bounds.
  const Bounds* object_bounds;
  StackRunRecord run;
};

// The tangent basis completing up: t1 = normalise(h x up) with h = +y
// unless |up.y| >= 0.9 (then +x), the zero vector when too short; t2 = up x t1.
void StackSolve_tangent_basis(Vec3 up, Vec3* t1, Vec3* t2);

// ParallelBody over instances [lo, hi) of the StackSolve in ctx: reads each
// instance's position, rotation and scale, drops the hull of a degenerate
// scale, fills world vertices, bounds and centre (the instance's box without
// hull) and writes the centre into `centres`. The driver has set every
// body's hull and world pointers before.
void StackSolve_init_bodies(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Files body i in the grid by its centre, at the head of its cell's chain.
void StackSolve_insert_body(StackSolve* ctx, uint32_t i);

// Maps every hull vertex to world (into world) and recomputes bounds and
// centre. The body must have a hull.
void StackBody_update_world(StackBody* body);
// Moves position, centre, bounds and every world vertex by v.
void StackBody_translate(StackBody* body, Vec3 v);
// The world vertex farthest along dir, the lowest index on ties
// (an 8-wide lane scan for more than 8 vertices, the same answer as the
// direct scan). The body must have a hull.
Vec3 StackBody_support(const StackBody* body, Vec3 dir);
// The unit world normal of hull plane `plane` under the body's rotation and
// scale, or the zero vector when it cannot be normalised.
Vec3 StackBody_face_normal(const StackBody* body, int32_t plane);
// Turns the body's axes so that face `plane` points along -v (v unit), then,
// with quarter_turn, a quarter turn about v. Only the axes change; the
// caller refreshes the world data.
void StackBody_orient_face(StackBody* body, int32_t plane, Vec3 v, bool quarter_turn);
// The body's shadow area on a plane perpendicular to the unit dir and the
// projected area of face `plane` along dir.
void StackBody_projected_areas(const StackBody* body, Vec3 dir, int32_t plane, float* shadow, float* face);

}  // namespace brim

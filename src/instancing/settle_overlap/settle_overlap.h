// Overlap questions of the settling solver: does a body overlap any body
// standing in the run's grid (a bounded grid walk), and do two convex
// bodies interpenetrate (boxes, face-normal separation, then GJK on the
// Minkowski difference). Both answers are conservative: a budget that runs
// out or an undecided GJK answers "overlap".
#pragma once

#include <cstdint>

#include "instancing/settle_bodies/settle_bodies.h"
#include "runtime/math/math.h"

namespace brim {

// Cells one blocked test may visit.
inline constexpr int32_t kStackBlockedCellBudget = 1024;
// The candidate budget callers give a blocked test (per instance for the
// placement search, fresh for the driver's fall-back test).
inline constexpr int32_t kStackBlockedCandidateBudget = 512;
// GJK iterations before the overlap test gives up and answers "overlap".
inline constexpr int32_t kStackGjkIterations = 24;
// The margin the blocked test passes to StackBody_overlaps.
inline constexpr float kStackOverlapMargin = 1e-5f;

// True when body overlaps a body filed in ctx->grid, or when a budget ran
// out: the 1,024 cells of this call, or the caller's candidate budget
// (each chained body spends one; below zero answers true), which is read
// back through budget. A grid body without hull blocks on box contact.
// The tested body must not be in the grid. Exhausted budgets and GJK
// limits are counted in ctx->run.
bool StackSolve_is_blocked(StackSolve* ctx, const StackBody* body, int32_t* budget);

// True when the bodies sink into each other deeper than roughly margin. Both must
// have hulls. An undecided GJK answers true and, with run given, is counted.
bool StackBody_overlaps(const StackBody* a, const StackBody* b, float margin, StackRunRecord* run = nullptr);

// GJK simplex steps, the newest point last in simplex: reduce the simplex
// (count in/out) to the feature nearest the origin and set the next search
// direction toward it. True when the origin is enclosed or the new
// direction has a squared length of at most 1e-12.
bool Gjk_line_case(Vec3* simplex, int32_t* count, Vec3* dir);
bool Gjk_triangle_case(Vec3* simplex, int32_t* count, Vec3* dir);
bool Gjk_tetrahedron_case(Vec3* simplex, int32_t* count, Vec3* dir);

// Some vector at right angles to v, unnormalised: crossed with the x axis
// when |v.x| < |v.y|, with the y axis otherwise, and with the z axis when
// that comes out too short.
Vec3 Vec3_any_perpendicular(Vec3 v);

}  // namespace brim

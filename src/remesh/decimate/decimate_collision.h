// The self-intersection test of a collapse's moved fan triangles.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// A fan triangle after the move, its box, its vertex ids after the move
// and the triangle it comes from.
struct MovedTriangle {
  double p[3][3];
  double box[6];
  uint32_t v[3];
  uint32_t source;
};
inline constexpr uint32_t kCollisionBatch = 32;

struct CollisionQuery {
  DecimateState* state;
  EvalScratch* scratch;  // or null
  uint32_t excluded[2];  // kDecimateNone for none
  uint32_t edge[2];      // mesh triangles holding either are never tested
  MovedTriangle moved[kCollisionBatch];
  uint32_t moved_count;
  uint32_t* stack;
  int32_t* witness;  // or null
  double box[6];
};

// A collapse applied (pending 0) or queued (its pending stamp) in the
// current window, for re-validating planned self-intersection verdicts.
struct ChangeRecord {
  double box[6];
  double position[3];
  uint32_t first, second, survivor;
  int32_t pending;
};

int CollisionQuery_run(CollisionQuery* q, EvalScratch* scratch);
int CollisionQuery_traverse(CollisionQuery* q, uint32_t start);
int CollisionQuery_test_leaf(CollisionQuery* q, uint32_t first, uint32_t count);
// 1 when triangles a and b (three points each) meet; touching within the
// tolerance does not count.
int Triangle_intersect(const double a[3][3], const double b[3][3], double tolerance);
int Triangle_axis_separates(const double a[3][3], const double b[3][3], const double* axis, double tolerance);
// Re-tests a planned position against the change records (the gathered
// indices, or all count of them when list is null); 1 when it still holds.
int Decimate_recheck_collision(DecimateState* s, uint32_t first, uint32_t second, uint32_t survivor,
                               const double* position, const ChangeRecord* records, const uint32_t* list,
                               uint64_t count, int32_t pending);
int Decimate_test_triangle_against_fan(DecimateState* s, const MovedTriangle* moved, uint32_t count,
                                       const double* union_box, const uint32_t* ids, const double points[3][3],
                                       const double* box);
// Frees a scratch's pair cache and traversal stack.
void EvalScratch_release_collision(EvalScratch* scratch);

}  // namespace brim

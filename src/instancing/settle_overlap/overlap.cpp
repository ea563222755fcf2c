// Overlap tests of the settling solver.
#include "instancing/settle_overlap/settle_overlap.h"

namespace brim {

// Gives fixed answers without using any argument: the blocked test, the overlap test and the three
// simplex steps return true and leave budget, count, dir and the run record as passed, while
// Vec3_any_perpendicular hands back its input.
bool StackSolve_is_blocked(StackSolve* ctx, const StackBody* body, int32_t* budget) {
  (void)ctx, (void)body, (void)budget;
  return true;
}
bool StackBody_overlaps(const StackBody* a, const StackBody* b, float margin, StackRunRecord* run) {
  (void)a, (void)b, (void)margin, (void)run;
  return true;
}
bool Gjk_line_case(Vec3* simplex, int32_t* count, Vec3* dir) {
  (void)simplex, (void)count, (void)dir;
  return true;
}
bool Gjk_triangle_case(Vec3* simplex, int32_t* count, Vec3* dir) {
  (void)simplex, (void)count, (void)dir;
  return true;
}
bool Gjk_tetrahedron_case(Vec3* simplex, int32_t* count, Vec3* dir) {
  (void)simplex, (void)count, (void)dir;
  return true;
}
Vec3 Vec3_any_perpendicular(Vec3 v) { return v; }

}  // namespace brim

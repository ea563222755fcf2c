// Bodies of the settling solver.
#include "instancing/settle_bodies/settle_bodies.h"

namespace brim {

// Gives the settling body operations fixed results that do not depend on the solver or body state.
// The tangent basis, face normal and projected areas come out as zero, and the support query hands
// back the direction it was given. Initialising, filing, updating, moving and turning a body
// change nothing.
void StackSolve_tangent_basis(Vec3 up, Vec3* t1, Vec3* t2) {
  (void)up;
  *t1 = Vec3{0, 0, 0};
  *t2 = Vec3{0, 0, 0};
}
void StackSolve_init_bodies(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  (void)ctx, (void)worker, (void)lo, (void)hi;
}
void StackSolve_insert_body(StackSolve* ctx, uint32_t i) { (void)ctx, (void)i; }
void StackBody_update_world(StackBody* body) { (void)body; }
void StackBody_translate(StackBody* body, Vec3 v) { (void)body, (void)v; }
Vec3 StackBody_support(const StackBody* body, Vec3 dir) {
  (void)body;
  return dir;
}
Vec3 StackBody_face_normal(const StackBody* body, int32_t plane) {
  (void)body, (void)plane;
  return Vec3{0, 0, 0};
}
void StackBody_orient_face(StackBody* body, int32_t plane, Vec3 v, bool quarter_turn) {
  (void)body, (void)plane, (void)v, (void)quarter_turn;
}
void StackBody_projected_areas(const StackBody* body, Vec3 dir, int32_t plane, float* shadow, float* face) {
  (void)body, (void)dir, (void)plane;
  *shadow = 0;
  *face = 0;
}

}  // namespace brim

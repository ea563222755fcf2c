// Solver state of a settling run: the tangent basis, the parallel body
// initialisation and grid filing.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_bodies/settle_bodies.h"

namespace brim {

namespace {
// Up vectors this close to +-y lean the basis on +x instead.
constexpr float kUpYLimit = 0.9f;
}  // namespace

void StackSolve_tangent_basis(Vec3 up, Vec3* t1, Vec3* t2) {
  const Vec3 h = std::fabs(up.y) < kUpYLimit ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  const Vec3 a = Vec3_normalize(Vec3_cross(h, up));
  if (t1) *t1 = a;
  if (t2) *t2 = Vec3_cross(up, a);
}

void StackSolve_init_bodies(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  (void)worker;
  StackSolve* s = static_cast<StackSolve*>(ctx);
  const Instancing* inst = s->instancing;
  const PointsRecord& pts = inst->points;
  for (uint64_t i = lo; i < hi; ++i) {
    StackBody* b = &s->bodies[i];
    b->position = VectorArray_get(&pts.positions, i);
    b->scale = VectorArray_get(&pts.scales, i);
    Vec3 forward;
    Instancing_rotation_axes(VectorArray_get(&pts.rotations, i), &b->axis_x, &b->axis_y, &forward);
    b->axis_z = Vec3_scale(forward, -1.0f);
    // Negated comparisons: a NaN scale component counts as degenerate too.
    if (!(std::fabs(b->scale.x) >= kStackMinScale) || !(std::fabs(b->scale.y) >= kStackMinScale) ||
        !(std::fabs(b->scale.z) >= kStackMinScale))
      b->hull = nullptr;
    if (b->hull) {
      StackBody_update_world(b);
    } else {
      Bounds box{b->position, b->position};
      if (s->object_bounds) {
        box = Instancing_instance_bounds_cached(inst, i, s->object_bounds, s->hull_slots);
      } else if (!Instancing_instance_bounds(inst, i, &box)) {
        box = Bounds{b->position, b->position};
      }
      b->bounds_min = box.min;
      b->bounds_max = box.max;
      b->centre = Vec3_scale(Vec3_add(box.min, box.max), 0.5f);
    }
    s->centres.x.data[i] = b->centre.x;
    s->centres.y.data[i] = b->centre.y;
    s->centres.z.data[i] = b->centre.z;
  }
}

void StackSolve_insert_body(StackSolve* ctx, uint32_t i) {
  const Vec3 c = ctx->bodies[i].centre;
  Instancing_grid_insert(&ctx->grid, Instancing_grid_cell_of(&ctx->grid, c.x, c.y, c.z), i);
}

}  // namespace brim

// Aligning instances to curve frames, to normals and to a target.
#include "instancing/alignment/instancing_alignment.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Rewrites instance rotations, and for curves and normals the stored normals too, from a reference
// outside the instance. The refusals come before the first write. Each whole-set edit ends by
// moving objects_revision one step, even when the new angles equal the old. Instancing_look_at_one
// neither checks the record or the index nor moves the revision; Instancing_look_at does both
// around it.
constexpr uint64_t kAlignGrain = 256;
constexpr float kTargetReached = 1e-12f;
}  // namespace

int Instancing_align_to_curve_tbn(Instancing* inst, const Curves* curves, Vec3 up) {
  if (!Instancing_is_valid(inst) || !curves) return 0;
  const uint64_t n = inst->points.count;
  if (VectorArray_length(&curves->positions) != n) return 0;
  HeapScope scope;
  // One slot is requested even for an empty set, so null can only mean a failed allocation.
  auto* frames = scope.alloc_array<PolylineFrame>(n ? n : 1);
  if (!frames) return 0;
  Polyline_frames(&curves->positions, curves, up, Vec3{0.0f, 1.0f, 0.0f}, frames);
  for (uint64_t i = 0; i < n; ++i) {
    const PolylineFrame& f = frames[i];
    VectorArray_set(&inst->points.rotations, i, Frame_euler_degrees(f.tangent, f.normal, f.side));
    VectorArray_set(&inst->points.normals, i, f.normal);
  }
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_align_to_normals(Instancing* inst, const VectorArray* normals, float blend, Vec3 up) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  const VectorArray* src = normals ? normals : &inst->points.normals;
  if (VectorArray_length(src) != n) return 0;
  const float b = Math_clamp(blend, 0.0f, 1.0f);
  Parallel_for(0, n, kAlignGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 v = VectorArray_get(src, i);
      const Vec3 e = Euler_from_normal(v, up), r = VectorArray_get(&inst->points.rotations, i);
      // Angles blend as plain numbers: 350 moved halfway toward 10 gives 180, not 0.
      VectorArray_set(&inst->points.rotations, i,
                      Vec3{r.x + (e.x - r.x) * b, r.y + (e.y - r.y) * b, r.z + (e.z - r.z) * b});
      // Without given normals src is this same array; index i is read before it is written and
      // belongs to one range only, so ranges do not disturb each other.
      VectorArray_set(&inst->points.normals, i, v);
    }
  });
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

void Instancing_look_at_one(Instancing* inst, uint64_t i, Vec3 target, Vec3 up) {
  const Vec3 p = VectorArray_get(&inst->points.positions, i);
  // The limit applies to the squared distance, so it means 1e-6 units; the negated test also
  // returns on NaN.
  if (!(Vec3_length_sq(Vec3_sub(target, p)) > kTargetReached)) return;
  Mat4 t;
  Transform_identity(&t);
  Transform_set_translation(&t, p);
  Transform_look_at(&t, target, up);
  VectorArray_set(&inst->points.rotations, i, Transform_euler_degrees(&t));
}

int Instancing_look_at(Instancing* inst, Vec3 target, Vec3 up) {
  if (!Instancing_is_valid(inst)) return 0;
  Parallel_for(0, inst->points.count, kAlignGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) Instancing_look_at_one(inst, i, target, up);
  });
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

}  // namespace brim

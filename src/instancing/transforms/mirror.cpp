// Mirrored copies of instances across an axis-aligned plane.
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

namespace {
float& Component(Vec3& v, int axis) { return axis == 1 ? v.y : axis == 2 ? v.z : v.x; }
}  // namespace

int Instancing_mirror(Instancing* inst, int32_t axis, float plane, const IntArray* subset) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t old = inst->points.count;
  if (subset)
    for (uint64_t k = 0; k < subset->count; ++k)
      if (static_cast<uint32_t>(subset->data[k]) >= old) return 0;
  const uint64_t h = subset ? subset->count : old;
  if (h == 0) return 1;
  if (!Instancing_resize(inst, old + h)) return 0;
  const int a = (axis == 1 || axis == 2) ? axis : 0;
  PointsRecord& p = inst->points;
  for (uint64_t k = 0; k < h; ++k) {
    const uint64_t s = subset ? static_cast<uint32_t>(subset->data[k]) : k, t = old + k;
    Instancing_copy_instance(inst, s, t);
    Vec3 pos = VectorArray_get(&p.positions, t);
    Component(pos, a) = 2.0f * plane - Component(pos, a);
    VectorArray_set(&p.positions, t, pos);
    // The reflected frame is left-handed; negating its x axis makes it a
    // proper rotation again, the flip living on in the geometry's mirror.
    Vec3 x, y, f;
    Instancing_rotation_axes(VectorArray_get(&p.rotations, t), &x, &y, &f);
    Vec3 z = Vec3_scale(f, -1.0f);
    Component(x, a) = -Component(x, a);
    Component(y, a) = -Component(y, a);
    Component(z, a) = -Component(z, a);
    VectorArray_set(&p.rotations, t, Frame_euler_degrees(Vec3_scale(x, -1.0f), y, z));
    Vec3 n = VectorArray_get(&p.normals, t);
    Component(n, a) = -Component(n, a);
    VectorArray_set(&p.normals, t, n);
  }
  Instancing_touch(inst);
  return 1;
}

}  // namespace brim

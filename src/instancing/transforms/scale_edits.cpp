// Pivot shifts, scale products and sinking along directions.
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

namespace {
// Shifts or rescales every instance of a valid set in one loop, then moves the revisions tied to
// the edit. Per-instance vectors are accepted only when there is one for each instance, and that
// is settled before the first write. Directions are normalised for the pivot shift but used at
// their given length for sinking.
constexpr float kDirectionTiny = 1e-12f;
// Half the unit cube's extent: the size of an instance without geometry.
constexpr float kNoObjectHalf = 0.5f;
}  // namespace

int Instancing_offset_by_pivot(Instancing* inst, int32_t mode, Vec3 direction) {
  if (!Instancing_is_valid(inst)) return 0;
  Vec3 d = Vec3_normalize(direction);
  // Catches a zero direction and one with NaN, which fails the comparison.
  if (!(Vec3_length_sq(d) > kDirectionTiny)) d = {0.0f, 1.0f, 0.0f};
  if (mode == 0) return 1;
  const float sign = mode == 1 ? 1.0f : mode == 3 ? -1.0f : 0.0f;
  PointsRecord& p = inst->points;
  for (uint64_t i = 0; i < p.count; ++i) {
    const int32_t src = inst->source_index.data[i];
    // An instance with no object, or with an index past the object table, is measured as a unit
    // cube.
    const Geometry* g = (src != -1 && static_cast<uint64_t>(static_cast<uint32_t>(src)) < inst->object_count)
                            ? inst->objects[static_cast<uint32_t>(src)].geometry
                            : nullptr;
    float half = kNoObjectHalf;
    if (g && Geometry_point_count(g) > 0) {
      const Bounds b = Geometry_bounds(g);
      // A box of size (2, 4, 2) along +Y gives half = 2; with a largest scale of 3 the instance
      // moves by 6.
      half = std::fabs(Vec3_dot(Vec3_sub(b.max, b.min), d)) * 0.5f;
    }
    const Vec3 s = VectorArray_get(&p.scales, i);
    const float offset = half * std::fmax(std::fabs(s.x), std::fmax(std::fabs(s.y), std::fabs(s.z)));
    if (sign != 0.0f)
      VectorArray_set(&p.positions, i, Vec3_add(VectorArray_get(&p.positions, i), Vec3_scale(d, sign * offset)));
  }
  if (sign != 0.0f) Points_touch_positions(&p);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_multiply_scales(Instancing* inst, const VectorArray* factors, float factor) {
  if (!Instancing_is_valid(inst)) return 0;
  PointsRecord& p = inst->points;
  if (factors && VectorArray_length(factors) != p.count) return 0;
  for (uint64_t i = 0; i < p.count; ++i) {
    const Vec3 f = factors ? VectorArray_get(factors, i) : Vec3{factor, factor, factor};
    VectorArray_set(&p.scales, i, Vec3_mul(VectorArray_get(&p.scales, i), f));
  }
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_sink(Instancing* inst, const VectorArray* directions, float depth) {
  if (!Instancing_is_valid(inst)) return 0;
  PointsRecord& p = inst->points;
  const VectorArray* dirs = directions ? directions : &p.normals;
  if (VectorArray_length(dirs) != p.count) return 0;
  // The sign makes a positive depth go against the direction. A direction of (0, 2, 0) with depth
  // 0.5 lowers y by 1.
  VectorArray_add_scaled(&p.positions, dirs, -depth);
  Instancing_touch(inst);
  return 1;
}

}  // namespace brim

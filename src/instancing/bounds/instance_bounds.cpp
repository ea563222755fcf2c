// World boxes of single instances and of a whole instance set.
#include "geometry/measure/geometry_measure.h"
#include "instancing/bounds/instancing_bounds.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// The stand-in for an instance without a usable geometry.
constexpr Bounds kUnitCube{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

// Falls back to the cube for a missing geometry and for one whose box is not valid, so such an
// instance still takes up room in the total.
Bounds GeometryBoxOrCube(const Geometry* g) {
  if (!g) return kUnitCube;
  const Bounds b = Geometry_bounds(g);
  return Bounds_is_valid(b) ? b : kUnitCube;
}

// Steps shared by both instance boxes: the local box placed by the
// instance's transform, collapsed to its position when that fails.
Bounds PlaceBox(const Bounds& local, Vec3 p, Vec3 r, Vec3 k, bool shortcut) {
  Bounds b;
  // Without rotation each axis can be scaled and moved alone, with no matrix. The single-instance
  // query passes false and takes the matrix path, so the two may differ by rounding.
  if (shortcut && r.x == 0.0f && r.y == 0.0f && r.z == 0.0f) {
    const float lo[3] = {local.min.x, local.min.y, local.min.z}, hi[3] = {local.max.x, local.max.y, local.max.z};
    const float s[3] = {k.x, k.y, k.z}, t[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      // A negative scale swaps the ends: -0.5 and 0.5 scaled by -2 give 1 and -1, so the smaller
      // is picked again below.
      const float u = lo[a] * s[a], v = hi[a] * s[a];
      Bounds_set(b, a, (u < v ? u : v) + t[a]);
      Bounds_set(b, a + 3, (u > v ? u : v) + t[a]);
    }
  } else {
    // Instances store degrees while the compose step takes radians.
    b = Bounds_transform(local, Transform_compose(p, Vec3_scale(r, kDegToRad), k));
  }
  return Bounds_is_valid(b) ? b : Bounds{p, p};
}

}  // namespace

int Instancing_object_bounds_table(const Instancing* inst, Bounds* out) {
  if (!inst || !out) return 0;
  for (uint64_t i = 0; i < inst->object_count; ++i) {
    const Geometry* g = inst->objects[i].geometry;
    uint64_t first = i;
    // Looks for an earlier entry with the same geometry, whose box is already in out: for A, B, A
    // the third entry copies the first. A null geometry skips the search and takes the cube.
    for (uint64_t j = 0; j < i && g; ++j)
      if (inst->objects[j].geometry == g) {
        first = j;
        break;
      }
    out[i] = first < i ? out[first] : GeometryBoxOrCube(g);
  }
  return 1;
}

Bounds Instancing_instance_bounds_cached(const Instancing* inst, uint64_t i, const Bounds* table, uint64_t table_count) {
  if (!inst || i >= inst->points.count) return Bounds_empty();
  const PointsRecord& p = inst->points;
  Bounds local = kUnitCube;
  if (table && i < inst->source_index.count) {
    // The cast turns -1 into 4294967295, so one comparison rejects negative and too large indices
    // alike.
    const uint32_t s = static_cast<uint32_t>(inst->source_index.data[i]);
    if (s < table_count) local = table[s];
  }
  return PlaceBox(local, VectorArray_get(&p.positions, i), VectorArray_get(&p.rotations, i),
                  VectorArray_get(&p.scales, i), true);
}

int Instancing_instance_bounds(const Instancing* inst, uint64_t i, Bounds* out) {
  // The validity check must precede the unguarded read of source_index below.
  if (!inst || !out || !Instancing_is_valid(inst) || i >= inst->points.count) return 0;
  const PointsRecord& p = inst->points;
  const int32_t s = inst->source_index.data[i];
  const Geometry* g = s >= 0 && static_cast<uint64_t>(s) < inst->object_count ? inst->objects[s].geometry : nullptr;
  *out = PlaceBox(GeometryBoxOrCube(g), VectorArray_get(&p.positions, i), VectorArray_get(&p.rotations, i),
                  VectorArray_get(&p.scales, i), false);
  return 1;
}

// Checks the record once, measures each object once, then unites the instance boxes. With no
// objects the table stays null and each instance counts as a placed unit cube.
Bounds Instancing_bounds(const Instancing* inst) {
  Bounds total = Bounds_empty();
  if (!inst || !Instancing_is_valid(inst)) return total;
  HeapScope scope;
  Bounds* table = nullptr;
  if (inst->object_count) {
    table = scope.alloc_array<Bounds>(inst->object_count);
    if (!table) return total;
    Instancing_object_bounds_table(inst, table);
  }
  for (uint64_t i = 0; i < inst->points.count; ++i)
    total = Bounds_union(total, Instancing_instance_bounds_cached(inst, i, table, inst->object_count));
  return total;
}

}  // namespace brim

// Small settling scenes built in code: an instance set over a table of
// prototype geometries, instances added one by one.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/records/instancing_records.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

struct RunScene {
  TestSet set;
  std::vector<ObjectPair> objects;

  // Appends an object entry for g (null: no geometry); returns its index.
  int32_t add_object(Geometry* g) {
    objects.push_back(ObjectPair{FakeId(objects.size() + 1), g});
    Instancing_set_object_table(set.get(), objects.data(), objects.size());
    return static_cast<int32_t>(objects.size() - 1);
  }

  // Appends an instance of object entry `object` (-1: none); returns its index.
  uint64_t add(Vec3 position, int32_t object, Vec3 rotation = Vec3{0, 0, 0}, Vec3 scale = Vec3{1, 1, 1}) {
    const uint64_t i = set->points.count;
    Instancing_resize(set.get(), i + 1);
    VectorArray_set(&set->points.positions, i, position);
    VectorArray_set(&set->points.rotations, i, rotation);
    VectorArray_set(&set->points.scales, i, scale);
    set->source_index.data[i] = object;
    return i;
  }

  Vec3 position(uint64_t i) const { return VectorArray_get(&set.inst.points.positions, i); }
  Vec3 rotation(uint64_t i) const { return VectorArray_get(&set.inst.points.rotations, i); }
  bool enabled(uint64_t i) const { return BitArray_get(&set.inst.points.enabled, i) != 0; }
  Instancing* get() { return set.get(); }
};

// The centred unit cube [-0.5, 0.5]^3.
inline void Mesh_run_cube(Geometry* g) { Mesh_set(g, PolyMesh_cube(-0.5f, 0.5f)); }

}  // namespace brim::test

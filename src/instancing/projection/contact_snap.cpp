// Contact snapping: instances ordered along an axis and laid box to box.
#include <cmath>
#include <cstdlib>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/projection/projection.h"
#include "instancing/sorting/instancing_sorting.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Lays two or more instances along an axis so that each box begins where the previous one ends,
// plus a gap. Positions projected on the axis become sort keys; one walk in sorted order then
// carries the far edge of the last placed box in a cursor. Validation and scratch allocation come
// before the first write, so a 0 return leaves the instances as they were.
const Vec3 kAxisX{1.0f, 0.0f, 0.0f};

// The summation order the sort keys and the walk share, so an instance's
// key and its later reading agree bit for bit.
float Along(Vec3 a, Vec3 p) { return (a.y * p.y + a.x * p.x) + a.z * p.z; }
}  // namespace

int Instancing_contact_snap(Instancing* inst, Vec3 axis, float gap, const IntArray* list) {
  if (!inst || !Instancing_is_valid(inst)) return 0;
  PointsRecord& p = inst->points;
  const uint64_t m = list ? list->count : p.count;
  if (list)
    for (uint64_t k = 0; k < m; ++k)
      if (static_cast<uint32_t>(list->data[k]) >= p.count) return 0;
  if (m < 2) return 1;
  const Vec3 a = Vec3_normalize_or_up(axis, kAxisX);
  HeapScope scope;
  InstanceSortKey* keys = scope.alloc_array<InstanceSortKey>(m);
  if (!keys) return 0;
  Bounds* table = nullptr;
  if (inst->object_count != 0) {
    table = scope.alloc_array<Bounds>(inst->object_count);
    if (!table || !Instancing_object_bounds_table(inst, table)) return 0;
  }
  for (uint64_t k = 0; k < m; ++k) {
    const uint32_t i = list ? static_cast<uint32_t>(list->data[k]) : static_cast<uint32_t>(k);
    const float key = Along(a, VectorArray_get(&p.positions, i));
    // A non-finite key counts as 0, since NaN has no place in the consistent order qsort needs.
    keys[k] = {std::isfinite(key) ? key : 0.0f, i};
  }
  std::qsort(keys, m, sizeof(InstanceSortKey), Instancing_sort_key_compare);
  float cursor = 0.0f;
  for (uint64_t k = 0; k < m; ++k) {
    const uint32_t i = keys[k].index;
    const Bounds B = Instancing_posed_box(Instancing_object_box(inst, i, table, inst->object_count),
                                          VectorArray_get(&p.rotations, i), VectorArray_get(&p.scales, i));
    const float lo = Bounds_support_low(B, a);
    const float hi = Bounds_support_high(B, a);
    const Vec3 pos = VectorArray_get(&p.positions, i);
    const float d = Along(a, pos);
    if (k == 0) {
      cursor = d + hi;
      continue;
    }
    const float t = cursor + gap;
    // The box is posed about the origin, so d + lo is its present low edge. With gap 0.1, a unit
    // cube at 0 sets the cursor to 0.5; a second at 2 gets move 0.6 - 1.5 = -0.9, lands at 1.1 and
    // leaves the cursor at 1.6.
    const float move = t - (d + lo);
    VectorArray_set(&p.positions, i, Vec3{pos.x + move * a.x, pos.y + move * a.y, pos.z + move * a.z});
    cursor = (hi - lo) + t;
  }
  Instancing_touch(inst);
  return 1;
}

}  // namespace brim

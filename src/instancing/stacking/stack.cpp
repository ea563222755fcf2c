// Instancing_stack: the column built item by item in a flat array, then
// written into a fresh record in one resize.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/projection/projection.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/stacking/stacking.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr uint64_t kFirstItems = 64;
constexpr int32_t kDefaultCount = 8;
constexpr float kMaxTilt = 89.0f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kNoTilt = 1e-6f;
// A column whose items add no more than this cannot reach a max height.
constexpr float kNoGrowth = 1e-6f;
const Bounds kUnitCube{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

struct StackItem {
  Vec3 position, rotation, scale, normal;
  uint32_t object;
};
}  // namespace

int Instancing_stack(const ObjectPair* pairs, uint64_t object_count, const StackOptions* options, Instancing* target) {
  if (!pairs || object_count == 0 || !options || !target) return 0;
  const StackOptions o = *options;
  // A count of 0 with max height 5 runs until the height or kStackMaxItems stops it; a count of 0
  // without a max height falls back to kDefaultCount.
  const bool unlimited = o.count <= 0 && o.max_height > 0.0f;
  const int64_t count = o.count > 0 ? o.count : kDefaultCount;
  const Vec3 up = Vec3_normalize_or_up(Vec3{o.up[0], o.up[1], o.up[2]}, Vec3{0.0f, 1.0f, 0.0f});
  const Vec3 side = Vec3_orthonormal_tangent(up);
  const Vec3 origin{o.origin[0], o.origin[1], o.origin[2]};
  // Kept below 90 degrees because the lean is built from tan(tau), which grows without bound
  // there.
  const float tilt_jitter = Math_clamp(o.tilt_jitter, 0.0f, kMaxTilt);

  InstancingWork w;
  if (!Instancing_set_object_table(&w.set, pairs, object_count)) return 0;
  HeapScope scope;
  Bounds* table = scope.alloc_array<Bounds>(object_count);
  if (!table || !Instancing_object_bounds_table(&w.set, table)) return 0;

  uint64_t state = Scatter_stream_start(static_cast<uint32_t>(o.seed));
  StackItem* items = nullptr;
  uint64_t capacity = 0, n = 0;
  // Holds the address of items, not its value, since the buffer may move as it grows; the
  // destructor then frees the current one on every return.
  struct Release {
    StackItem** p;
    ~Release() { Heap_free(*p); }
  } release{&items};
  float cursor = 0.0f;
  for (uint64_t i = 0; (unlimited || static_cast<int64_t>(i) < count) && i < kStackMaxItems; ++i) {
    const uint32_t obj = static_cast<uint32_t>(i % object_count);
    const Bounds B = obj < object_count ? table[obj] : kUnitCube;
    // All four numbers are drawn for each item even when a jitter is 0, so changing one jitter
    // does not shift the random values used by the others.
    const float u1 = Scatter_next_unit(&state);
    const float u2 = Scatter_next_unit(&state);
    const float u3 = Scatter_next_unit(&state);
    const float u4 = Scatter_next_unit(&state);
    // Maps [0, 1) onto [-1, 1): u1 = 0.75 with a jitter of 20 turns the item by 10 degrees.
    const float yaw = (2.0f * u1 - 1.0f) * o.yaw_jitter * kDegToRad;
    const float tau = u2 * tilt_jitter * kDegToRad;
    const float phi = u3 * kTwoPi;
    const float sideways = u4 * o.offset_jitter;
    const Vec3 spoke = Vec3_rotate_about_axis(side, up, phi);
    Vec3 a = up;
    // spoke is a unit vector perpendicular to up, so adding tan(tau) of it leans the axis by
    // exactly tau; at 45 degrees both parts have length 1.
    if (tau > kNoTilt) a = Vec3_normalize_or_up(Vec3_add(up, Vec3_scale(spoke, std::tan(tau))), up);
    const Vec3 f = Vec3_rotate_about_axis(Vec3_orthonormal_tangent(a), a, yaw);
    const Vec3 rotation = Euler_from_up_forward(a, f);
    const Vec3 scale{o.scale, o.scale, o.scale};
    float bottom, height;
    if (o.item_height > 0.0f) {
      height = o.item_height;
      bottom = -o.item_height / 2.0f;
    } else {
      // Height counts along the stack's up even when the item is tilted.
      const Bounds P = Instancing_posed_box(B, rotation, scale);
      bottom = Bounds_support_low(P, up);
      height = Bounds_support_high(P, up) - bottom;
    }
    // With max height 2.5, item height 1 and no gap, items start at 0 and 1, and the third would
    // end at 3 and is dropped. The test on i lets the first item stand even when it alone is too
    // tall.
    if (o.max_height > 0.0f && i > 0 && cursor + height > o.max_height) break;
    // Subtracting bottom puts the item's lowest extent, not its origin, at the cursor: a bottom of
    // -0.5 at cursor 2 places the origin at height 2.5.
    const Vec3 position = Vec3_add(Vec3_add(origin, Vec3_scale(spoke, sideways)), Vec3_scale(up, cursor - bottom));
    if (!Heap_reserve_doubling(&items, &capacity, n + 1, kFirstItems)) return 0;
    items[n++] = StackItem{position, rotation, scale, a, obj};
    // The gap is added after the height test, so the space above the last item does not count
    // against the maximum.
    cursor += height + o.gap;
    if (o.max_height > 0.0f && height + o.gap <= kNoGrowth) break;
  }
  if (n == 0) return 0;
  if (!Instancing_resize(&w.set, n)) return 0;
  PointsRecord& p = w.set.points;
  for (uint64_t j = 0; j < n; ++j) {
    VectorArray_set(&p.positions, j, items[j].position);
    VectorArray_set(&p.rotations, j, items[j].rotation);
    VectorArray_set(&p.scales, j, items[j].scale);
    VectorArray_set(&p.normals, j, items[j].normal);
    BitArray_set(&p.enabled, j, 1);
    w.set.source_index.data[j] = static_cast<int32_t>(items[j].object);
  }
  // The old contents are released only here, after the last step that can fail.
  Instancing_free(target);
  *target = w.set;
  w.kept = true;
  return 1;
}

}  // namespace brim

// Sorting instances by a key.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "curves/arc_length/arc_length.h"
#include "instancing/sorting/instancing_sorting.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kIdSpread = 0xD1B54A32D192ED03ull;
constexpr float kThird = 0.33333334f;
}  // namespace

float Instancing_random_key(uint32_t seed, uint64_t id) {
  // The seed is widened before 1 is added, so seed 0 still contributes a non-zero term and the
  // largest seed does not wrap back to 0.
  uint64_t z = ((uint64_t{seed} + 1) * kGolden) ^ (id * kIdSpread);
  z += kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The shift leaves 23 bits, exactly a float's mantissa, under the exponent of 1.0, so f lies in
  // [1, 2) and the subtraction is exact. Mantissa bits 0x400000 give 0x3FC00000, which is 1.5, and
  // the result is 0.5.
  const uint32_t bits = 0x3F800000u | static_cast<uint32_t>(z >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

int Instancing_sort_key_compare(const void* a, const void* b) {
  const auto* x = static_cast<const InstanceSortKey*>(a);
  const auto* y = static_cast<const InstanceSortKey*>(b);
  if (x->key < y->key) return -1;
  if (y->key < x->key) return 1;
  return x->index < y->index ? -1 : x->index > y->index ? 1 : 0;
}

int Instancing_sort(Instancing* inst, int32_t mode, Vec3 direction, Vec3 point, Curves* curve, int32_t seed,
                    int32_t reverse) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  if (n < 2) return 1;
  const Vec3 d = Vec3_normalize_or_up(direction, Vec3{1.0f, 0.0f, 0.0f});
  HeapScope scope;
  auto* keys = scope.alloc_array<InstanceSortKey>(n);
  auto* order = scope.alloc_array<uint32_t>(n);
  auto* sources = scope.alloc_array<int32_t>(n);
  // All three arrays are secured before anything is written, so running out of memory leaves the
  // set as it was.
  if (!keys || !order || !sources) return 0;
  const PointsRecord& p = inst->points;
  const bool on_curve = curve && Curves_point_count(curve) > 1;
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 q = VectorArray_get(&p.positions, i);
    float key;
    switch (mode) {
      case kSortDistance:
        key = Vec3_length(Vec3_sub(q, point));
        break;
      case kSortCurveParameter:
        key = on_curve ? Curves_param_of_point(curve, q, 1) : 0.0f;
        break;
      case kSortMeanScale: {
        const Vec3 s = VectorArray_get(&p.scales, i);
        key = (s.x + s.y + s.z) * kThird;
        break;
      }
      case kSortObject: {
        const int32_t src = inst->source_index.data[i];
        // Instances with source -1 sort after all objects: with 3 objects the valid keys are 0 to
        // 2 and -1 becomes 3.
        key = src == -1 ? static_cast<float>(inst->object_count) : static_cast<float>(src);
        break;
      }
      case kSortRandom: {
        const uint64_t id = Points_placement_id_at(&p, i);
        // An id of 0 is replaced by the index plus one, otherwise all instances without an id
        // would share one key.
        key = Instancing_random_key(static_cast<uint32_t>(seed), id != 0 ? id : i + 1);
        break;
      }
      default:
        key = Vec3_dot(d, q);
    }
    // A NaN compares neither smaller nor larger, which would break the consistent ordering qsort
    // relies on.
    keys[i] = {std::isfinite(key) ? key : 0.0f, static_cast<uint32_t>(i)};
  }
  std::qsort(keys, n, sizeof(InstanceSortKey), Instancing_sort_key_compare);
  // Keys {3, 1, 2} sort to indices 1, 2, 0; reversed, the same array is read from its end and
  // gives 0, 2, 1.
  for (uint64_t k = 0; k < n; ++k) order[k] = keys[reverse ? n - 1 - k : k].index;
  // Gathered into a separate array, because writing in place would overwrite entries still to be
  // read. It is copied back only once the permutation has succeeded.
  for (uint64_t k = 0; k < n; ++k) sources[k] = inst->source_index.data[order[k]];
  if (!Points_permute(&inst->points, order, n)) return 0;
  std::memcpy(inst->source_index.data, sources, n * sizeof(int32_t));
  inst->points.mask_revision = Revision_next(inst->points.mask_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_sort_along_curve(Instancing* inst, Curves* curve, int32_t reverse) {
  // Refused here because Instancing_sort accepts such a curve, gives every instance key 0 and
  // reports success.
  if (!curve || Curves_point_count(curve) < 2) return 0;
  return Instancing_sort(inst, kSortCurveParameter, Vec3{1.0f, 1.0f, 1.0f}, Vec3{0.0f, 0.0f, 0.0f}, curve, 0,
                         reverse);
}

}  // namespace brim

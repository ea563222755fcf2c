// Copies of instances along multiples of an offset.
#include "instancing/line_arrays/line_arrays.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

int Instancing_linear_array(Instancing* inst, int32_t copies, Vec3 offset, const IntArray* selection) {
  if (!Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  if (selection)
    for (uint64_t k = 0; k < selection->count; ++k)
      if (static_cast<uint32_t>(selection->data[k]) >= n) return 0;
  if (copies <= 1) return 1;
  const uint64_t m = selection ? selection->count : n;
  if (m == 0) return 1;
  // In 64 bits, so the resize refuses a count past its limit instead of a
  // wrapped one.
  const uint64_t extra = uint64_t(copies - 1);
  if (extra > kInstancingMaxCount / m || n + m * extra > kInstancingMaxCount) return 0;
  if (!Instancing_resize(inst, n + m * extra)) return 0;
  uint64_t slot = n;
  for (uint64_t c = 1; c <= extra; ++c)
    for (uint64_t k = 0; k < m; ++k, ++slot) {
      const uint64_t s = selection ? static_cast<uint32_t>(selection->data[k]) : k;
      Instancing_copy_instance(inst, s, slot);
      const float f = float(c);
      const Vec3 p = VectorArray_get(&inst->points.positions, s);
      VectorArray_set(&inst->points.positions, slot, Vec3{p.x + f * offset.x, p.y + f * offset.y, p.z + f * offset.z});
    }
  Instancing_touch(inst);
  return 1;
}

}  // namespace brim

// Component-wise absolute value and clamp of a VectorArray into a new array.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Both functions work component by component and set the output's count to the source's length
// only after all three components succeed. A source with uneven components makes either one fail.
int VectorArray_abs(const VectorArray* a, VectorArray* out) {
  if (!a || !out) return 0;
  const FloatArray* const s[] = {&a->x, &a->y, &a->z};
  FloatArray* const d[] = {&out->x, &out->y, &out->z};
  return vec_internal::AbsComps(s, d, &out->count);
}

int VectorArray_clamp(const VectorArray* a, Vec3 lo, Vec3 hi, VectorArray* out) {
  if (!a || !out) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX || !FloatArray_clamp(&a->x, lo.x, hi.x, &out->x) ||
      !FloatArray_clamp(&a->y, lo.y, hi.y, &out->y) || !FloatArray_clamp(&a->z, lo.z, hi.z, &out->z)) {
    // Some components may already be clamped here, so out is freed, unless it is the input itself.
    if (out != a) VectorArray_free(out);
    return 0;
  }
  out->count = n;
  return 1;
}

}  // namespace brim

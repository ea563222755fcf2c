// Random vector lists. Every component is a FloatArray_random fill whose seed
// depends only on the component, so the 2-, 3- and 4-component lists agree
// on the components they share.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

int VectorArray_random(VectorArray* out, uint64_t n, Vec3 min, Vec3 max, uint64_t seed) {
  if (!out) return 0;
  FloatArray* const c[] = {&out->x, &out->y, &out->z};
  return vec_internal::RandomComps(c, &out->count, n, {min.x, min.y, min.z}, {max.x, max.y, max.z}, seed);
}

int Vector2Array_random(Vector2Array* out, uint64_t n, Vec2 min, Vec2 max, uint64_t seed) {
  if (!out) return 0;
  FloatArray* const c[] = {&out->x, &out->y};
  return vec_internal::RandomComps(c, &out->count, n, {min.x, min.y}, {max.x, max.y}, seed);
}

int Vector4Array_random(Vector4Array* out, uint64_t n, Vec4 min, Vec4 max, uint64_t seed) {
  if (!out) return 0;
  FloatArray* const c[] = {&out->x, &out->y, &out->z, &out->w};
  return vec_internal::RandomComps(c, &out->count, n, {min.x, min.y, min.z, min.w}, {max.x, max.y, max.z, max.w},
                                   seed);
}

}  // namespace brim

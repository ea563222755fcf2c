// Content hashes of the three vector families: the component hashes folded
// in order x, y, z, w, then the count.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

uint64_t VectorArray_hash(const VectorArray* a) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y, &a->z};
  return vec_internal::HashComponents(c);
}

uint64_t Vector2Array_hash(const Vector2Array* a) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y};
  return vec_internal::HashComponents(c);
}

uint64_t Vector4Array_hash(const Vector4Array* a) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  return vec_internal::HashComponents(c);
}

}  // namespace brim

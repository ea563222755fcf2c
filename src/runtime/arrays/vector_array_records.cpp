// VectorArray record operations: sizing, pushing, appending, copying and
// filling, always keeping the three components at one count.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

using vec_internal::FillComps;

namespace {
// These operations keep x, y and z usable as one list of points. Those that grow it get room in
// all three components first, write the elements next and store the new counts last, so a failed
// reservation leaves the old length in force. SetCounts writes the component counts and the
// array's own count together. Filling instead goes through FillComps or FloatArray_resize_fill,
// which work on each component.
inline void SetCounts(VectorArray* a, uint64_t n) {
  a->x.count = a->y.count = a->z.count = n;
  a->count = n;
}
}  // namespace

void VectorArray_clear(VectorArray* a) {
  if (!a) return;
  // Only the counts drop; the storage stays with the array for later pushes.
  SetCounts(a, 0);
}

void VectorArray_truncate(VectorArray* a, uint64_t n) {
  if (a && n < VectorArray_length(a)) SetCounts(a, n);
}

int VectorArray_reserve(VectorArray* a, uint64_t n) {
  if (!a) return 0;
  // Stops at the first failure. Earlier components may then have more room than later ones, but no
  // count changes here.
  return PodArray_reserve(AsPod(&a->x), n) && PodArray_reserve(AsPod(&a->y), n) && PodArray_reserve(AsPod(&a->z), n);
}

int VectorArray_reserve_more(VectorArray* a, uint64_t n) {
  if (!a) return 0;
  uint64_t need;
  // A sum past 64 bits is refused; wrapped, it would reserve too little for the caller's writes.
  if (__builtin_add_overflow(VectorArray_length(a), n, &need)) return 0;
  return VectorArray_reserve(a, need);
}

int VectorArray_push(VectorArray* a, Vec3 v) {
  if (!a) return 0;
  const uint64_t n = a->x.data ? a->x.count : 0;
  // The test for UINT64_MAX comes first because n + 1 would wrap to 0 and the reservation would
  // ask for nothing.
  if (n == UINT64_MAX || !VectorArray_reserve(a, n + 1)) return 0;
  a->x.data[n] = v.x;
  a->y.data[n] = v.y;
  a->z.data[n] = v.z;
  SetCounts(a, n + 1);
  return 1;
}

int VectorArray_append(VectorArray* dst, const VectorArray* src) {
  if (!dst) return 0;
  if (!src) return 1;
  // Read before growing: src may be dst.
  const uint64_t n = vec_internal::CheckedLength(src);
  if (n == 0) return 1;
  if (n == UINT64_MAX) return 0;
  // When src is dst, old equals n and the copied ranges only touch: appending 3 points to
  // themselves reads elements 0 to 2 and writes 3 to 5.
  const uint64_t old = dst->x.data ? dst->x.count : 0;
  if (!VectorArray_reserve_more(dst, n)) return 0;
  // Source pointers are read after the growth, which may have moved them.
  std::memcpy(dst->x.data + old, src->x.data, n * 4);
  std::memcpy(dst->y.data + old, src->y.data, n * 4);
  std::memcpy(dst->z.data + old, src->z.data, n * 4);
  SetCounts(dst, old + n);
  return 1;
}

int VectorArray_copy(const VectorArray* src, VectorArray* dst) {
  if (!src || !dst) return 0;
  // A self-copy is already done, and returning here also keeps the failure path below from freeing
  // the source.
  if (src == dst) return 1;
  const uint64_t n = vec_internal::CheckedLength(src);
  if (n == UINT64_MAX || !PodArray_copy(AsPod(&src->x), AsPod(&dst->x)) ||
      !PodArray_copy(AsPod(&src->y), AsPod(&dst->y)) || !PodArray_copy(AsPod(&src->z), AsPod(&dst->z))) {
    // A failure at y or z would leave components from two different arrays, so dst is emptied as a
    // whole.
    VectorArray_free(dst);
    return 0;
  }
  SetCounts(dst, n);
  return 1;
}

int VectorArray_fill(VectorArray* a, uint64_t n, Vec3 v) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z};
  return FillComps(c, &a->count, n, {v.x, v.y, v.z});
}

int VectorArray_zeros(VectorArray* a, uint64_t n) { return VectorArray_fill(a, n, Vec3{0.0f, 0.0f, 0.0f}); }
int VectorArray_ones(VectorArray* a, uint64_t n) { return VectorArray_fill(a, n, Vec3{1.0f, 1.0f, 1.0f}); }

int VectorArray_resize_fill(VectorArray* a, uint64_t n, Vec3 v) {
  if (!a) return 0;
  const uint64_t old = a->x.data ? a->x.count : 0;
  if (!FloatArray_resize_fill(&a->x, n, v.x) || !FloatArray_resize_fill(&a->y, n, v.y) ||
      !FloatArray_resize_fill(&a->z, n, v.z)) {
    // Growth never loses elements, so the old ones are still in place.
    for (FloatArray* c : {&a->x, &a->y, &a->z})
      if (c->data) c->count = old;
    a->count = old;
    return 0;
  }
  // Stored only once all three components have reached n, so the array's count agrees with theirs.
  a->count = n;
  return 1;
}

int VectorArray_is_empty(const VectorArray* a) { return VectorArray_length(a) == 0; }

}  // namespace brim

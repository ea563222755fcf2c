// VectorArray element selection: gather, scatter and strided slices.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Gather and scatter pass component views to shared helpers, while slice copies element by
// element. Gather leaves dst freed on failure; scatter writes into the existing dst and skips
// indices beyond its end. Slice takes every step-th element from start up to, but not including,
// stop.
int VectorArray_gather(const VectorArray* src, const IntArray* indices, VectorArray* dst) {
  if (!dst) return 0;
  if (!src) {
    VectorArray_free(dst);
    return 0;
  }
  const FloatArray* const s[] = {&src->x, &src->y, &src->z};
  FloatArray* const d[] = {&dst->x, &dst->y, &dst->z};
  return vec_internal::GatherComps(s, d, &dst->count, indices);
}

int VectorArray_scatter(VectorArray* dst, const IntArray* indices, const VectorArray* src) {
  if (!dst || !src) return 0;
  FloatArray* const d[] = {&dst->x, &dst->y, &dst->z};
  const FloatArray* const s[] = {&src->x, &src->y, &src->z};
  return vec_internal::ScatterComps(d, indices, s);
}

int VectorArray_slice(const VectorArray* src, uint64_t start, uint64_t stop, uint64_t step, VectorArray* dst) {
  if (!src || !dst) return 0;
  const uint64_t n = vec_internal::CheckedLength(src);
  if (n == UINT64_MAX) {
    if (dst != src) VectorArray_free(dst);
    return 0;
  }
  if (start >= n || step == 0) {
    VectorArray_free(dst);
    return 1;
  }
  const uint64_t end = stop < n ? stop : n;
  // Rounds the division up without adding to the span, which could overflow: start 2, end 10, step
  // 3 gives 7 / 3 + 1 = 3, elements 2, 5 and 8.
  const uint64_t m = start < end ? (end - start - 1) / step + 1 : 0;
  // Slicing a list into itself goes through a fresh record: the output would
  // overwrite elements still to be read.
  VectorArray local;
  VectorArray_init(&local);
  VectorArray* out = dst == src ? &local : dst;
  if (!VectorArray_resize(out, m)) {
    VectorArray_free(dst);
    return 0;
  }
  for (uint64_t k = 0; k < m; ++k) VectorArray_set(out, k, VectorArray_get(src, start + k * step));
  if (out == &local) {
    // The struct copy hands local's storage to dst, so the old storage goes first and local is not
    // freed.
    VectorArray_free(dst);
    *dst = local;
  }
  return 1;
}

}  // namespace brim

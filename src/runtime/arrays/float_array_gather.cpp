// Gather and scatter of 4-byte elements through an index list.
#include "runtime/arrays/arrays.h"

namespace brim {

int PodArray_gather(const PodArray* src, const IntArray* indices, PodArray* out) {
  if (!src || !indices || !out) return 0;
  const uint64_t src_count = src->data ? src->count : 0;
  const uint64_t n = indices->data ? indices->count : 0;
  const uint32_t* idx = reinterpret_cast<const uint32_t*>(indices->data);
  for (uint64_t i = 0; i < n; ++i)
    if (idx[i] >= src_count) return 0;
  // Gathering into the source or the index list itself goes through a
  // fresh buffer: resizing would move storage that is still being read.
  PodArray local;
  PodArray_init(&local);
  const bool aliased = out == src || static_cast<const void*>(out) == static_cast<const void*>(indices);
  PodArray* dst = aliased ? &local : out;
  if (!PodArray_resize(dst, n)) return 0;
  const uint32_t* s = static_cast<const uint32_t*>(src->data);
  uint32_t* d = static_cast<uint32_t*>(dst->data);
  for (uint64_t i = 0; i < n; ++i) d[i] = s[idx[i]];
  if (dst == &local) {
    PodArray_free(out);
    *out = local;
  }
  return 1;
}

int FloatArray_scatter(FloatArray* target, const IntArray* indices, const FloatArray* values) {
  if (!target || !indices || !values) return 0;
  const uint64_t n = indices->data ? indices->count : 0;
  const uint64_t nv = values->data ? values->count : 0;
  if (n != nv) return 0;
  if (n == 0) return 1;
  const uint64_t count = target->data ? target->count : 0;
  const uint32_t* idx = reinterpret_cast<const uint32_t*>(indices->data);
  for (uint64_t i = 0; i < n; ++i)
    if (idx[i] < count) target->data[idx[i]] = values->data[i];
  return 1;
}

}  // namespace brim

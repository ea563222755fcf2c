// VectorArray conversions from and to caller buffers: interleaved x, y, z
// triples and separate component buffers. Plain copies on the caller's thread.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

int VectorArray_read_xyz(VectorArray* a, const float* xyz, uint64_t n) {
  if (!a || (n > 0 && !xyz)) return 0;
  if (n > UINT64_MAX / 3) return 0;
  if (!VectorArray_resize_fill(a, n, Vec3{0.0f, 0.0f, 0.0f})) return 0;
  float* x = a->x.data;
  float* y = a->y.data;
  float* z = a->z.data;
  for (uint64_t i = 0; i < n; ++i) {
    x[i] = xyz[3 * i];
    y[i] = xyz[3 * i + 1];
    z[i] = xyz[3 * i + 2];
  }
  return 1;
}

int VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity) {
  if (!a || !xyz) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX || capacity < n) return 0;
  const float* x = a->x.data;
  const float* y = a->y.data;
  const float* z = a->z.data;
  for (uint64_t i = 0; i < n; ++i) {
    xyz[3 * i] = x[i];
    xyz[3 * i + 1] = y[i];
    xyz[3 * i + 2] = z[i];
  }
  return 1;
}

int VectorArray_read_zw_soa(VectorArray* a, const float* x, const float* y, const float* z, uint64_t n) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z};
  const float* const src[] = {x, y, z};
  return vec_internal::ReadSoa(c, &a->count, src, n);
}

int VectorArray_write_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y, &a->z};
  float* const dst[] = {x, y, z};
  return vec_internal::WriteSoa(c, dst, capacity);
}

}  // namespace brim

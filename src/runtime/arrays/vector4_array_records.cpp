// Vector4Array record operations: length, fill, buffer conversions, gather
// and scatter.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Handles vectors stored as four parallel float arrays: each operation lists the components in x,
// y, z, w order and hands them to a shared helper together with the buffers, indices or second
// record. Fill, append, read and gather also pass the record's count for the helper to update,
// whereas write and scatter do not.
uint64_t Vector4Array_length(const Vector4Array* a) { return a ? a->x.count : 0; }

int Vector4Array_fill(Vector4Array* a, uint64_t n, Vec4 v) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  return vec_internal::FillComps(c, &a->count, n, {v.x, v.y, v.z, v.w});
}

int Vector4Array_append_xyzw(Vector4Array* a, const float* xyzw, uint64_t n) {
  // Each vector takes 4 floats, so a larger n would make the float count 4 * n wrap around 64
  // bits.
  if (!a || n > UINT64_MAX / 4) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  return vec_internal::AppendInterleaved(c, &a->count, xyzw, n);
}

int Vector4Array_read_zw_soa(Vector4Array* a, const float* x, const float* y, const float* z, const float* w,
                             uint64_t n) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  // Listed in the same order as the component arrays, so that one index means the same component
  // in both lists.
  const float* const src[] = {x, y, z, w};
  return vec_internal::ReadSoa(c, &a->count, src, n);
}

int Vector4Array_write_zw_soa(const Vector4Array* a, float* x, float* y, float* z, float* w, uint64_t capacity) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  float* const dst[] = {x, y, z, w};
  return vec_internal::WriteSoa(c, dst, capacity);
}

int Vector4Array_gather(const Vector4Array* src, const IntArray* indices, Vector4Array* dst) {
  if (!dst) return 0;
  if (!src) {
    // Without a source, dst is emptied and its storage released before 0 is returned; a null dst
    // has already returned above.
    Vector4Array_free(dst);
    return 0;
  }
  const FloatArray* const s[] = {&src->x, &src->y, &src->z, &src->w};
  FloatArray* const d[] = {&dst->x, &dst->y, &dst->z, &dst->w};
  return vec_internal::GatherComps(s, d, &dst->count, indices);
}

int Vector4Array_scatter(Vector4Array* dst, const IntArray* indices, const Vector4Array* src) {
  if (!dst || !src) return 0;
  FloatArray* const d[] = {&dst->x, &dst->y, &dst->z, &dst->w};
  const FloatArray* const s[] = {&src->x, &src->y, &src->z, &src->w};
  return vec_internal::ScatterComps(d, indices, s);
}

}  // namespace brim

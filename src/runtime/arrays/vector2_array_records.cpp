// Vector2Array record operations: length, fill, buffer conversions, gather
// and scatter.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Treats a record of separate x and y arrays as a list of vectors: each operation checks its
// record pointers, lists the components in x, y order and leaves the work to a shared helper.
// Operations that may change the length also pass the record's count, while the length query reads
// the count of x.
uint64_t Vector2Array_length(const Vector2Array* a) { return a ? a->x.count : 0; }

int Vector2Array_fill(Vector2Array* a, uint64_t n, Vec2 v) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y};
  return vec_internal::FillComps(c, &a->count, n, {v.x, v.y});
}

int Vector2Array_append_xy(Vector2Array* a, const float* xy, uint64_t n) {
  // The bound keeps 2 * n, the number of floats in the input, within 64 bits.
  if (!a || n > UINT64_MAX / 2) return 0;
  FloatArray* const c[] = {&a->x, &a->y};
  return vec_internal::AppendInterleaved(c, &a->count, xy, n);
}

int Vector2Array_read_zw_soa(Vector2Array* a, const float* x, const float* y, uint64_t n) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y};
  const float* const src[] = {x, y};
  return vec_internal::ReadSoa(c, &a->count, src, n);
}

int Vector2Array_write_zw_soa(const Vector2Array* a, float* x, float* y, uint64_t capacity) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y};
  float* const dst[] = {x, y};
  return vec_internal::WriteSoa(c, dst, capacity);
}

int Vector2Array_gather(const Vector2Array* src, const IntArray* indices, Vector2Array* dst) {
  if (!dst) return 0;
  if (!src) {
    // A null source releases what dst held and still returns 0, so a failed call does not preserve
    // the old contents.
    Vector2Array_free(dst);
    return 0;
  }
  const FloatArray* const s[] = {&src->x, &src->y};
  FloatArray* const d[] = {&dst->x, &dst->y};
  return vec_internal::GatherComps(s, d, &dst->count, indices);
}

int Vector2Array_scatter(Vector2Array* dst, const IntArray* indices, const Vector2Array* src) {
  if (!dst || !src) return 0;
  FloatArray* const d[] = {&dst->x, &dst->y};
  const FloatArray* const s[] = {&src->x, &src->y};
  // dst->count is not passed, so the record's count stays as it was.
  return vec_internal::ScatterComps(d, indices, s);
}

}  // namespace brim

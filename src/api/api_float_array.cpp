// Basic exports of the float family.
#include <cstring>

#include "api/api_array_frame.h"
#include "api/shapeforge.h"

using brim::Api_float;

namespace {
using Rec = brim::FloatArray;

// A null src is accepted when count is 0 and goes on to make an array of no elements; with a count
// above 0 it gives null before anything is built.
FloatArray* FromBuffer(const float* src, uint64_t count) {
  if (!src && count > 0) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::PodArray_from_buffer(brim::AsPod(r), src, count); });
}
}  // namespace

extern "C" {

FloatArray* Vevuvez_FloatArray_zeros(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_zeros(r, count); });
}

FloatArray* Vevuvez_FloatArray_ones(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_ones(r, count); });
}

FloatArray* Vevuvez_FloatArray_fill(float value, uint64_t count) {
  // The argument order changes here: the export takes value then count, the internal call count
  // then value. Both are numbers that convert silently, so a mix-up would still compile.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_fill(r, count, value); });
}

FloatArray* Vevuvez_FloatArray_from_buffer(const float* src, uint64_t count) { return FromBuffer(src, count); }

// The same as from_buffer, through the same helper.
FloatArray* Vevuvez_FloatArray_from_zw(const float* src, uint64_t count) { return FromBuffer(src, count); }

FloatArray* Vevuvez_FloatArray_copy(const FloatArray* a) {
  const Rec* src = Api_float(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::PodArray_copy(brim::AsPod(src), brim::AsPod(r)); });
}

int32_t Vevuvez_FloatArray_get(const FloatArray* a, uint64_t index, float* out) {
  const Rec* r = Api_float(a);
  // The index is unsigned, so a negative number from a caller arrives as a huge one and fails the
  // range test. With 3 elements, 0 to 2 pass and 3 returns 0, leaving out untouched.
  if (!r || !out || index >= r->count || !r->data) return 0;
  *out = brim::FloatArray_get(r, index);
  return 1;
}

int32_t Vevuvez_FloatArray_set(FloatArray* a, uint64_t index, float value) {
  Rec* r = Api_float(a);
  if (!r || index >= r->count || !r->data) return 0;
  brim::FloatArray_set(r, index, value);
  return 1;
}

uint64_t Vevuvez_FloatArray_len(const FloatArray* a) {
  const Rec* r = Api_float(a);
  return r ? r->count : 0;
}

const float* Vevuvez_FloatArray_data(const FloatArray* a) {
  const Rec* r = Api_float(a);
  // The pointer leads straight into the array's own storage: the caller must not free it, nor use
  // it after the array is released.
  return r ? r->data : nullptr;
}

float* Vevuvez_FloatArray_data_mut(FloatArray* a) {
  Rec* r = Api_float(a);
  return r ? r->data : nullptr;
}

int32_t Vevuvez_FloatArray_to_zw(const FloatArray* a, float* dst, uint64_t capacity) {
  const Rec* r = Api_float(a);
  if (!r) return 0;
  // Tested before dst, so an empty array succeeds even with a null destination.
  if (r->count == 0) return 1;
  // Capacity counts floats, not bytes. It is all or nothing: 4 elements into a capacity of 3 copy
  // nothing and return 0.
  if (!dst || capacity < r->count) return 0;
  std::memcpy(dst, r->data, r->count * sizeof(float));
  return 1;
}

}  // extern "C"

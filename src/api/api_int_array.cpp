// Basic exports of the integer family.
#include <cstring>

#include "api/api_array_frame.h"
#include "api/shapeforge.h"

using brim::Api_int;

namespace {
using Rec = brim::IntArray;

IntArray* FromBuffer(const int32_t* src, uint64_t count) {
  // A null buffer is accepted only when nothing is to be read: null with count 0 goes on, null
  // with count 3 gives null.
  if (!src && count > 0) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::PodArray_from_buffer(brim::AsPod(r), src, count); });
}
}  // namespace

extern "C" {

IntArray* Vevuvez_IntArray_zeros(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::IntArray_zeros(r, count); });
}

IntArray* Vevuvez_IntArray_ones(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::IntArray_fill(r, count, 1); });
}

IntArray* Vevuvez_IntArray_fill(int32_t value, uint64_t count) {
  // The engine takes count before value, the reverse of this signature. Both are integers, so
  // passing them in the wrong order would still compile.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::IntArray_fill(r, count, value); });
}

IntArray* Vevuvez_IntArray_from_size(uint64_t n) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::IntArray_from_size(r, n); });
}

IntArray* Vevuvez_IntArray_from_buffer(const int32_t* src, uint64_t count) { return FromBuffer(src, count); }

// Same behaviour as from_buffer, through the same helper.
IntArray* Vevuvez_IntArray_from_zw(const int32_t* src, uint64_t count) { return FromBuffer(src, count); }

IntArray* Vevuvez_IntArray_copy(const IntArray* a) {
  const Rec* src = Api_int(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::PodArray_copy(brim::AsPod(src), brim::AsPod(r)); });
}

int32_t Vevuvez_IntArray_get(const IntArray* a, uint64_t index, int32_t* out) {
  const Rec* r = Api_int(a);
  // index is unsigned, so a caller's -1 becomes a huge number and fails the range test. On failure
  // out is left untouched.
  if (!r || !out || index >= r->count || !r->data) return 0;
  *out = brim::IntArray_get(r, index);
  return 1;
}

int32_t Vevuvez_IntArray_set(IntArray* a, uint64_t index, int32_t value) {
  Rec* r = Api_int(a);
  // Writes only to existing elements; setting at index == count does not extend the array.
  if (!r || index >= r->count || !r->data) return 0;
  brim::IntArray_set(r, index, value);
  return 1;
}

uint64_t Vevuvez_IntArray_len(const IntArray* a) {
  const Rec* r = Api_int(a);
  // Null and empty arrays both give 0, so the length alone cannot tell them apart.
  return r ? r->count : 0;
}

int32_t Vevuvez_IntArray_to_zw(const IntArray* a, int32_t* dst, uint64_t capacity) {
  const Rec* r = Api_int(a);
  if (!r) return 0;
  // Comes before the dst test, so an empty array succeeds even with a null dst, and memcpy is not
  // reached with nothing to copy.
  if (r->count == 0) return 1;
  // capacity counts elements, not bytes. The copy is all or nothing: 5 elements with capacity 4
  // give 0 and write nothing.
  if (!dst || capacity < r->count) return 0;
  // Turns elements into bytes, so 5 elements copy 20.
  std::memcpy(dst, r->data, r->count * sizeof(int32_t));
  return 1;
}

}  // extern "C"

// Exports of the IntArray operations: ranges, random fills, reductions,
// searches, de-duplication and indexed reads and writes.
#include "api/api_array_frame.h"

using brim::Api_int;
using brim::Api_make_handle;
using brim::Api_make_result;

extern "C" {

// Puts the engine's integer-array operations behind a C interface. Operations that yield a new
// array hand a lambda to Api_make_handle or Api_make_result, which supplies the brim::IntArray
// that the engine call fills and receives that call's return value. Functions taking handles test
// them for null before converting them with Api_int, so a null handle ends the call with null or 0
// and the engine is not entered.
SF_API IntArray* Vevuvez_IntArray_arange(int32_t start, int32_t stop, int32_t step) {
  return Api_make_handle<brim::IntArray>(
      [&](brim::IntArray* r) { return brim::IntArray_arange_step(r, start, stop, step); });
}

SF_API IntArray* Vevuvez_IntArray_random(uint64_t count, int32_t lo, int32_t hi, uint64_t seed) {
  // The lambda captures the parameters by reference, so it must run before this function returns
  // and must not be stored.
  return Api_make_handle<brim::IntArray>(
      [&](brim::IntArray* r) { return brim::IntArray_random(r, count, lo, hi, seed); });
}

SF_API IntArray* Vevuvez_IntArray_remap(const IntArray* h, int32_t new_min, int32_t new_max) {
  if (!h) return nullptr;
  return Api_make_result<brim::IntArray>(
      [&](brim::IntArray* r) { return brim::IntArray_remap(Api_int(h), new_min, new_max, r); });
}

SF_API IntArray* Vevuvez_IntArray_difference(const IntArray* h) {
  if (!h) return nullptr;
  return Api_make_result<brim::IntArray>([&](brim::IntArray* r) { return brim::IntArray_difference(Api_int(h), r); });
}

SF_API IntArray* Vevuvez_IntArray_unique(const IntArray* h) {
  if (!h) return nullptr;
  return Api_make_result<brim::IntArray>([&](brim::IntArray* r) { return brim::IntArray_unique(Api_int(h), r); });
}

SF_API IntArray* Vevuvez_IntArray_find_all(const IntArray* h, int32_t value) {
  if (!h) return nullptr;
  return Api_make_result<brim::IntArray>(
      [&](brim::IntArray* r) { return brim::IntArray_find_all(Api_int(h), value, r); });
}

// Uses the shared PodArray_gather, so source and result are passed as AsPod views while the
// indices stay an integer array.
SF_API IntArray* Vevuvez_IntArray_gather(const IntArray* h, const IntArray* indices) {
  if (!h || !indices) return nullptr;
  return Api_make_handle<brim::IntArray>([&](brim::IntArray* r) {
    return brim::PodArray_gather(brim::AsPod(Api_int(h)), Api_int(indices), brim::AsPod(r));
  });
}

// Writes into the caller's own array instead of making a handle; a single null among the three
// leaves the target untouched.
SF_API int32_t Vevuvez_IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values) {
  if (!target || !indices || !values) return 0;
  return brim::IntArray_scatter(Api_int(target), Api_int(indices), Api_int(values));
}

SF_API uint64_t Vevuvez_IntArray_count(const IntArray* h, int32_t value) {
  return h ? brim::IntArray_count(Api_int(h), value) : 0;
}

SF_API uint64_t Vevuvez_IntArray_sum(const IntArray* h) { return h ? brim::IntArray_sum(Api_int(h)) : 0; }

// The 0 returned for a null handle is also a value an array can hold, so a caller that must tell
// them apart has to test the handle first.
SF_API int32_t Vevuvez_IntArray_min(const IntArray* h) { return h ? brim::IntArray_min(Api_int(h)) : 0; }

SF_API int32_t Vevuvez_IntArray_max(const IntArray* h) { return h ? brim::IntArray_max(Api_int(h)) : 0; }

// Both output pointers are required: if either is null, the other is not written.
SF_API int32_t Vevuvez_IntArray_bounds(const IntArray* h, int32_t* out_min, int32_t* out_max) {
  if (!h || !out_min || !out_max) return 0;
  return brim::IntArray_bounds(Api_int(h), out_min, out_max);
}

}  // extern "C"

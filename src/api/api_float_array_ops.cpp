// FloatArray operations: element-wise maths, comparisons, reductions, random
// fills, noise, gather and scatter.
#include "api/api_array_frame.h"
#include "api/shapeforge.h"

using brim::Api_float;
using brim::Api_int;

namespace {

using Rec = brim::FloatArray;
using IntRec = brim::IntArray;
using MapFn = int (*)(const Rec*, Rec*);

// Shared path of the operations that need no argument beyond the source: fn reads src, fills the
// new record and reports success as an int. The source is const, so the result is a separate
// array.
FloatArray* Map(const FloatArray* h, MapFn fn) {
  const Rec* src = Api_float(h);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return fn(src, r); });
}

// Shared path of the comparisons, which read floats and fill an int array. op is a template
// parameter rather than a MapFn because the callers' lambdas capture thresholds, and a capturing
// lambda does not convert to a function pointer.
template <class Op>
IntArray* Indices(const FloatArray* h, Op op) {
  const Rec* src = Api_float(h);
  if (!src) return nullptr;
  return brim::Api_make_result<IntRec>([&](IntRec* r) { return op(src, r); });
}

}  // namespace

extern "C" {

FloatArray* Vevuvez_FloatArray_abs(const FloatArray* h) { return Map(h, brim::FloatArray_abs); }
FloatArray* Vevuvez_FloatArray_sqrt(const FloatArray* h) { return Map(h, brim::FloatArray_sqrt); }
FloatArray* Vevuvez_FloatArray_sin(const FloatArray* h) { return Map(h, brim::FloatArray_sin); }
FloatArray* Vevuvez_FloatArray_cos(const FloatArray* h) { return Map(h, brim::FloatArray_cos); }
FloatArray* Vevuvez_FloatArray_tan(const FloatArray* h) { return Map(h, brim::FloatArray_tan); }

// Does the same steps as Map by hand, since lo and hi do not fit the MapFn signature. The bounds
// are passed on in the order given, with no check that lo is below hi.
FloatArray* Vevuvez_FloatArray_clamp(const FloatArray* h, float lo, float hi) {
  const Rec* src = Api_float(h);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_clamp(src, lo, hi, r); });
}

FloatArray* Vevuvez_FloatArray_remap(const FloatArray* h, float new_min, float new_max) {
  const Rec* src = Api_float(h);
  if (!src) return nullptr;
  return brim::Api_make_result<Rec>([&](Rec* r) { return brim::FloatArray_remap(src, new_min, new_max, r); });
}

FloatArray* Vevuvez_FloatArray_arange(float start, float stop, float step) {
  // There is no source handle to check here; start, stop and step go on unchecked.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_arange(r, start, stop, step); });
}

FloatArray* Vevuvez_FloatArray_random(uint64_t count, float lo, float hi, uint64_t seed) {
  // The seed comes from the caller and no state is kept here between calls.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::FloatArray_random(r, count, lo, hi, seed); });
}

FloatArray* Vevuvez_FloatArray_noise3(const VectorArray* positions, int32_t noise_type, int32_t seed, float frequency,
                                      float amplitude, int32_t octaves, float warp) {
  // The input is a vector array while the result is a float array, so this export cannot go
  // through Map, which expects floats on both sides.
  const brim::VectorArray* p = brim::Api_vec3(positions);
  if (!p) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    return brim::FloatArray_noise3(p, noise_type, seed, frequency, amplitude, octaves, warp, r);
  });
}

FloatArray* Vevuvez_FloatArray_gather(const FloatArray* h, const IntArray* indices) {
  const Rec* src = Api_float(h);
  const IntRec* idx = Api_int(indices);
  // Both handles must be present; a missing index array gives null, not a plain copy.
  if (!src || !idx) return nullptr;
  return brim::Api_make_handle<Rec>(
      [&](Rec* r) { return brim::PodArray_gather(brim::AsPod(src), idx, brim::AsPod(r)); });
}

int32_t Vevuvez_FloatArray_scatter(FloatArray* target, const IntArray* indices, const FloatArray* values) {
  // Writes into the existing target instead of making a new array. The three pointers are not
  // checked here, and the callee's int is returned unchanged.
  return brim::FloatArray_scatter(Api_float(target), Api_int(indices), Api_float(values));
}

IntArray* Vevuvez_FloatArray_equals(const FloatArray* h, float value, float tolerance) {
  // The lambda binds value and tolerance, leaving the two-argument form that Indices calls. The
  // exports below do the same with their own limits.
  return Indices(h, [&](const Rec* a, IntRec* r) { return brim::FloatArray_equals(a, value, tolerance, r); });
}

IntArray* Vevuvez_FloatArray_greater_than(const FloatArray* h, float threshold) {
  return Indices(h, [&](const Rec* a, IntRec* r) { return brim::FloatArray_greater_than(a, threshold, r); });
}

IntArray* Vevuvez_FloatArray_less_than(const FloatArray* h, float threshold) {
  return Indices(h, [&](const Rec* a, IntRec* r) { return brim::FloatArray_less_than(a, threshold, r); });
}

IntArray* Vevuvez_FloatArray_in_range(const FloatArray* h, float lo, float hi) {
  return Indices(h, [&](const Rec* a, IntRec* r) { return brim::FloatArray_in_range(a, lo, hi, r); });
}

// These four reductions return a bare float, which has no separate way to report failure;
// Vevuvez_FloatArray_bounds does report it.
float Vevuvez_FloatArray_min(const FloatArray* h) { return brim::FloatArray_min(Api_float(h)); }
float Vevuvez_FloatArray_max(const FloatArray* h) { return brim::FloatArray_max(Api_float(h)); }
float Vevuvez_FloatArray_sum(const FloatArray* h) { return brim::FloatArray_sum(Api_float(h)); }
float Vevuvez_FloatArray_mean(const FloatArray* h) { return brim::FloatArray_mean(Api_float(h)); }

int32_t Vevuvez_FloatArray_bounds(const FloatArray* h, float* out_min, float* out_max) {
  const Rec* a = Api_float(h);
  // An empty array has no smallest or largest element, so it returns 0 and leaves both outputs as
  // they were. Both output pointers are required, even if the caller wants just one.
  if (!a || !out_min || !out_max || !a->data || a->count == 0) return 0;
  brim::FloatArray_min_max(a, out_min, out_max);
  return 1;
}

}  // extern "C"

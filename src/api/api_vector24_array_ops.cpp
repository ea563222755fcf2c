// Vector2Array and Vector4Array exports: the smaller siblings of the
// VectorArray family, each reading its own record.
#include "api/api_array_frame.h"
#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"

using brim::Api_int;
using brim::Api_vec2;
using brim::Api_vec4;

namespace {

using Rec2 = brim::Vector2Array;
using Rec4 = brim::Vector4Array;

// A null output is skipped, so a caller can ask for some components only, for example y alone by
// passing null for x.
inline void Put(float v, float* out) {
  if (out) *out = v;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ creation
Vector2Array* Vevuvez_Vector2Array_zeros(uint64_t count) {
  // The creation exports share this shape: Api_make_handle supplies a new record, the lambda fills
  // it, and the lambda's result tells whether the fill worked.
  return brim::Api_make_handle<Rec2>([&](Rec2* r) {
    return brim::Vector2Array_fill(r, count, brim::Vec2{0.0f, 0.0f});
  });
}

Vector4Array* Vevuvez_Vector4Array_zeros(uint64_t count) {
  return brim::Api_make_handle<Rec4>([&](Rec4* r) {
    return brim::Vector4Array_fill(r, count, brim::Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  });
}

Vector2Array* Vevuvez_Vector2Array_ones(uint64_t count) {
  return brim::Api_make_handle<Rec2>([&](Rec2* r) {
    return brim::Vector2Array_fill(r, count, brim::Vec2{1.0f, 1.0f});
  });
}

Vector4Array* Vevuvez_Vector4Array_ones(uint64_t count) {
  return brim::Api_make_handle<Rec4>([&](Rec4* r) {
    return brim::Vector4Array_fill(r, count, brim::Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  });
}

Vector2Array* Vevuvez_Vector2Array_fill(float x, float y, uint64_t count) {
  // The export takes the components first and the count last, while the engine function takes the
  // count before the value. Keep this in mind when adding a similar export.
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_fill(r, count, brim::Vec2{x, y}); });
}

Vector4Array* Vevuvez_Vector4Array_fill(float x, float y, float z, float w, uint64_t count) {
  return brim::Api_make_handle<Rec4>([&](Rec4* r) {
    return brim::Vector4Array_fill(r, count, brim::Vec4{x, y, z, w});
  });
}

Vector2Array* Vevuvez_Vector2Array_random(uint64_t count, float min_x, float min_y, float max_x, float max_y,
                                          uint64_t seed) {
  return brim::Api_make_handle<Rec2>([&](Rec2* r) {
    // The loose floats are grouped into a low and a high corner, in that order. The seed comes
    // from the caller; no generator state is kept here.
    return brim::Vector2Array_random(r, count, brim::Vec2{min_x, min_y}, brim::Vec2{max_x, max_y}, seed);
  });
}

Vector4Array* Vevuvez_Vector4Array_random(uint64_t count, float min_x, float min_y, float min_z, float min_w,
                                          float max_x, float max_y, float max_z, float max_w, uint64_t seed) {
  return brim::Api_make_handle<Rec4>([&](Rec4* r) {
    return brim::Vector4Array_random(r, count, brim::Vec4{min_x, min_y, min_z, min_w},
                                     brim::Vec4{max_x, max_y, max_z, max_w}, seed);
  });
}

Vector2Array* Vevuvez_Vector2Array_from_xy(const float* xy, uint64_t count) {
  // A null buffer is accepted only with count 0, which asks for an empty array. With a larger
  // count it is refused before any handle is made.
  if (!xy && count > 0) return nullptr;
  // The record is new, so appending to it yields just the caller's data. The count is in vectors,
  // not floats: a count of 3 covers six floats.
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_append_xy(r, xy, count); });
}

Vector4Array* Vevuvez_Vector4Array_from_xyzw(const float* xyzw, uint64_t count) {
  // Same rule as for pairs, with four floats to a vector, so a count of 2 covers eight floats.
  if (!xyzw && count > 0) return nullptr;
  return brim::Api_make_handle<Rec4>([&](Rec4* r) { return brim::Vector4Array_append_xyzw(r, xyzw, count); });
}

Vector2Array* Vevuvez_Vector2Array_from_zw_soa(const float* x, const float* y, uint64_t count) {
  // One missing component buffer is enough to refuse the call when count is above 0. The inner
  // parentheses are needed because && binds tighter than ||; without them a null x would be
  // refused even for count 0.
  if ((!x || !y) && count > 0) return nullptr;
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_read_zw_soa(r, x, y, count); });
}

Vector4Array* Vevuvez_Vector4Array_from_zw_soa(const float* x, const float* y, const float* z, const float* w,
                                               uint64_t count) {
  // All four component buffers must be present unless count is 0, in which case each of them may
  // be null.
  if ((!x || !y || !z || !w) && count > 0) return nullptr;
  return brim::Api_make_handle<Rec4>([&](Rec4* r) { return brim::Vector4Array_read_zw_soa(r, x, y, z, w, count); });
}

// ------------------------------------------------------------ access
int32_t Vevuvez_Vector2Array_to_zw_soa(const Vector2Array* a, float* x, float* y, uint64_t capacity) {
  // Nothing is checked here: the handle, the output buffers and the capacity go to the engine
  // function, and its result is returned as it is.
  return brim::Vector2Array_write_zw_soa(Api_vec2(a), x, y, capacity);
}

int32_t Vevuvez_Vector4Array_to_zw_soa(const Vector4Array* a, float* x, float* y, float* z, float* w,
                                       uint64_t capacity) {
  return brim::Vector4Array_write_zw_soa(Api_vec4(a), x, y, z, w, capacity);
}

int32_t Vevuvez_Vector2Array_get(const Vector2Array* a, uint64_t index, float* x, float* y) {
  const Rec2* r = Api_vec2(a);
  // The order of the tests matters: the record must exist before its length or its x buffer is
  // read. With length 3, index 2 passes and index 3 is refused; a negative index converted to
  // uint64_t becomes huge and is refused too. On 0 the outputs keep their old values.
  if (!r || index >= brim::Vector2Array_length(r) || !r->x.data) return 0;
  const brim::Vec2 v = brim::Vector2Array_get(r, index);
  Put(v.x, x);
  Put(v.y, y);
  return 1;
}

int32_t Vevuvez_Vector4Array_get(const Vector4Array* a, uint64_t index, float* x, float* y, float* z, float* w) {
  const Rec4* r = Api_vec4(a);
  // Same guard as the two-component getter, and it must come before the read because the engine
  // getter's result carries no failure sign.
  if (!r || index >= brim::Vector4Array_length(r) || !r->x.data) return 0;
  const brim::Vec4 v = brim::Vector4Array_get(r, index);
  Put(v.x, x);
  Put(v.y, y);
  Put(v.z, z);
  Put(v.w, w);
  return 1;
}

int32_t Vevuvez_Vector2Array_set(Vector2Array* a, uint64_t index, float x, float y) {
  Rec2* r = Api_vec2(a);
  // Setting never extends the array: an index equal to the length returns 0, so growing has to
  // happen by other means.
  if (!r || index >= brim::Vector2Array_length(r) || !r->x.data) return 0;
  brim::Vector2Array_set(r, index, brim::Vec2{x, y});
  return 1;
}

int32_t Vevuvez_Vector4Array_set(Vector4Array* a, uint64_t index, float x, float y, float z, float w) {
  Rec4* r = Api_vec4(a);
  // The guard stands in front of the write, so a refused index leaves the array as it was.
  if (!r || index >= brim::Vector4Array_length(r) || !r->x.data) return 0;
  brim::Vector4Array_set(r, index, brim::Vec4{x, y, z, w});
  return 1;
}

uint64_t Vevuvez_Vector2Array_len(const Vector2Array* a) { return brim::Vector2Array_length(Api_vec2(a)); }
uint64_t Vevuvez_Vector4Array_len(const Vector4Array* a) { return brim::Vector4Array_length(Api_vec4(a)); }

uint64_t Vevuvez_Vector2Array_hash(const Vector2Array* a) { return brim::Vector2Array_hash(Api_vec2(a)); }
uint64_t Vevuvez_Vector4Array_hash(const Vector4Array* a) { return brim::Vector4Array_hash(Api_vec4(a)); }

// ------------------------------------------------------------ reductions
int32_t Vevuvez_Vector2Array_bounds(const Vector2Array* a, float* min_x, float* min_y, float* max_x, float* max_y) {
  brim::Vec2 lo, hi;
  // lo and hi are not initialised, so they hold values only once the bounds call succeeds.
  // Returning first keeps garbage out of the caller's outputs, which stay unchanged on 0.
  if (!brim::Vector2Array_bounds(Api_vec2(a), &lo, &hi)) return 0;
  Put(lo.x, min_x);
  Put(lo.y, min_y);
  Put(hi.x, max_x);
  Put(hi.y, max_y);
  return 1;
}

int32_t Vevuvez_Vector4Array_bounds(const Vector4Array* a, float* min_x, float* min_y, float* min_z, float* min_w,
                                    float* max_x, float* max_y, float* max_z, float* max_w) {
  brim::Vec4 lo, hi;
  // As in the two-component version, the result must be tested before lo and hi are read.
  if (!brim::Vector4Array_bounds(Api_vec4(a), &lo, &hi)) return 0;
  Put(lo.x, min_x);
  Put(lo.y, min_y);
  Put(lo.z, min_z);
  Put(lo.w, min_w);
  Put(hi.x, max_x);
  Put(hi.y, max_y);
  Put(hi.z, max_z);
  Put(hi.w, max_w);
  return 1;
}

int32_t Vevuvez_Vector2Array_mean(const Vector2Array* a, float* x, float* y) {
  const Rec2* r = Api_vec2(a);
  // An empty array has no mean. It is reported as 0 with the outputs untouched, so a caller can
  // tell it from a real mean of (0, 0).
  if (brim::Vector2Array_length(r) == 0) return 0;
  const brim::Vec2 m = brim::Vector2Array_mean(r);
  Put(m.x, x);
  Put(m.y, y);
  return 1;
}

int32_t Vevuvez_Vector4Array_mean(const Vector4Array* a, float* x, float* y, float* z, float* w) {
  const Rec4* r = Api_vec4(a);
  // The emptiness test comes before the mean, since the mean itself returns a plain vector with no
  // room for a failure.
  if (brim::Vector4Array_length(r) == 0) return 0;
  const brim::Vec4 m = brim::Vector4Array_mean(r);
  Put(m.x, x);
  Put(m.y, y);
  Put(m.z, z);
  Put(m.w, w);
  return 1;
}

// ------------------------------------------------------------ element-wise
Vector2Array* Vevuvez_Vector2Array_abs(const Vector2Array* a) {
  const Rec2* src = Api_vec2(a);
  // A null source is turned away before Api_make_handle runs, so it gives null rather than an
  // empty array. The source is const and the result goes into a record of its own.
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_abs(src, r); });
}

Vector4Array* Vevuvez_Vector4Array_abs(const Vector4Array* a) {
  const Rec4* src = Api_vec4(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec4>([&](Rec4* r) { return brim::Vector4Array_abs(src, r); });
}

Vector2Array* Vevuvez_Vector2Array_normalize(const Vector2Array* a) {
  const Rec2* src = Api_vec2(a);
  if (!src) return nullptr;
  // Despite the verb in the export's name, the source is not edited; the normalized vectors are
  // written to the new record.
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_normalized(src, r); });
}

Vector4Array* Vevuvez_Vector4Array_normalize(const Vector4Array* a) {
  const Rec4* src = Api_vec4(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec4>([&](Rec4* r) { return brim::Vector4Array_normalized(src, r); });
}

Vector2Array* Vevuvez_Vector2Array_gather(const Vector2Array* a, const IntArray* indices) {
  const Rec2* src = Api_vec2(a);
  const brim::IntArray* idx = Api_int(indices);
  // Both handles are needed before a result is made. The index values are not examined here; the
  // gather function's result decides how the call ends.
  if (!src || !idx) return nullptr;
  return brim::Api_make_handle<Rec2>([&](Rec2* r) { return brim::Vector2Array_gather(src, idx, r); });
}

Vector4Array* Vevuvez_Vector4Array_gather(const Vector4Array* a, const IntArray* indices) {
  const Rec4* src = Api_vec4(a);
  const brim::IntArray* idx = Api_int(indices);
  // An index list that exists but is empty passes this test; only a null handle is refused.
  if (!src || !idx) return nullptr;
  return brim::Api_make_handle<Rec4>([&](Rec4* r) { return brim::Vector4Array_gather(src, idx, r); });
}

int32_t Vevuvez_Vector2Array_scatter(Vector2Array* dst, const IntArray* indices, const Vector2Array* src) {
  // Scatter writes into dst itself, so no new handle is made and the caller gets the engine's
  // status instead of an array. Gather, by contrast, leaves its source alone and returns a new
  // array.
  return brim::Vector2Array_scatter(Api_vec2(dst), Api_int(indices), Api_vec2(src));
}

int32_t Vevuvez_Vector4Array_scatter(Vector4Array* dst, const IntArray* indices, const Vector4Array* src) {
  return brim::Vector4Array_scatter(Api_vec4(dst), Api_int(indices), Api_vec4(src));
}

}  // extern "C"

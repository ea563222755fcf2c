// VectorArray exports: creation, element access, buffer conversions,
// reductions and element-wise operations on lists of 3-float vectors.
#include "api/api_array_frame.h"
#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"

using brim::Api_int;
using brim::Api_vec3;

namespace {

using Rec = brim::VectorArray;
using FloatRec = brim::FloatArray;
using IntRec = brim::IntArray;

// Shared path of the operations that turn one array into another with no further arguments, here
// abs and normalize. The int that fn returns is passed on as the success flag for the new handle.
// An operation with extra parameters, such as clamp, needs its own lambda instead.
VectorArray* Unary(const VectorArray* h, int (*fn)(const Rec*, Rec*)) {
  const Rec* a = Api_vec3(h);
  if (!a) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return fn(a, r); });
}

// Shared path of the operations that turn two vector arrays into one float array, here dot and
// distance. Only null handles are refused; the lengths are not compared here, so fn has to report
// through its result whether the pair could be processed.
FloatArray* PairToFloats(const VectorArray* ha, const VectorArray* hb,
                         int (*fn)(const Rec*, const Rec*, FloatRec*)) {
  const Rec* a = Api_vec3(ha);
  const Rec* b = Api_vec3(hb);
  if (!a || !b) return nullptr;
  return brim::Api_make_handle<FloatRec>([&](FloatRec* r) { return fn(a, b, r); });
}

// Writes v to each non-null output.
inline void Put(const brim::Vec3& v, float* x, float* y, float* z) {
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (z) *z = v.z;
}

// A null array counts as empty. The && stops before VectorArray_is_empty sees a null pointer, so
// the reductions can call this without a check of their own.
inline int32_t NotEmpty(const Rec* a) { return a && !brim::VectorArray_is_empty(a); }

VectorArray* FromXyz(const float* xyz, uint64_t count) {
  // A null buffer is fine for count 0, since the loop below then reads nothing.
  if (!xyz && count > 0) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    // The first test keeps the index arithmetic below from wrapping: at count = UINT64_MAX / 3 the
    // highest index, 3 * count - 1, still fits in 64 bits. It must come before the reserve, so an
    // impossible count requests no memory. Reserving up front lets a shortage show before any
    // vector is read.
    if (count > UINT64_MAX / 3 || !brim::VectorArray_reserve(r, count)) return 0;
    // The buffer is interleaved, three floats to a vector: i = 2 reads xyz[6], xyz[7] and xyz[8].
    // Each push is still checked, and one failure makes the whole creation fail instead of
    // returning a shortened array.
    for (uint64_t i = 0; i < count; ++i)
      if (!brim::VectorArray_push(r, brim::Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]})) return 0;
    return 1;
  });
}

}  // namespace

extern "C" {

VectorArray* Vevuvez_VectorArray_zeros(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_zeros(r, count); });
}

VectorArray* Vevuvez_VectorArray_ones(uint64_t count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_ones(r, count); });
}

VectorArray* Vevuvez_VectorArray_fill(float x, float y, float z, uint64_t count) {
  // The count moves from last in the export to second in the engine call, ahead of the value.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_fill(r, count, brim::Vec3{x, y, z}); });
}

VectorArray* Vevuvez_VectorArray_random(uint64_t count, float min_x, float min_y, float min_z, float max_x,
                                        float max_y, float max_z, uint64_t seed) {
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    return brim::VectorArray_random(r, count, brim::Vec3{min_x, min_y, min_z}, brim::Vec3{max_x, max_y, max_z}, seed);
  });
}

VectorArray* Vevuvez_VectorArray_copy(const VectorArray* a) {
  const Rec* src = Api_vec3(a);
  // A null source gives null, which keeps it distinct from a copy of an empty array.
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_copy(src, r); });
}

VectorArray* Vevuvez_VectorArray_from_xyz(const float* xyz, uint64_t count) { return FromXyz(xyz, count); }

VectorArray* Vevuvez_VectorArray_from_xyz_fast(const float* xyz, uint64_t count) {
  if (!xyz && count > 0) return nullptr;
  // Hands the whole buffer to one engine call, where FromXyz pushes one vector at a time. Both
  // take the same layout and follow the same rule for null buffers.
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_read_xyz(r, xyz, count); });
}

VectorArray* Vevuvez_VectorArray_from_zw_soa(const float* x, const float* y, const float* z, uint64_t count) {
  // Any one missing buffer refuses the call, unless count is 0 and nothing has to be read.
  if ((!x || !y || !z) && count > 0) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_read_zw_soa(r, x, y, z, count); });
}

int32_t Vevuvez_VectorArray_to_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity) {
  // The capacity is passed on without being compared with the length here; the engine's result is
  // the caller's answer.
  return brim::VectorArray_write_zw_soa(Api_vec3(a), x, y, z, capacity);
}

int32_t Vevuvez_VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity) {
  return brim::VectorArray_write_xyz(Api_vec3(a), xyz, capacity);
}

int32_t Vevuvez_VectorArray_get(const VectorArray* a, uint64_t index, float* x, float* y, float* z) {
  const Rec* r = Api_vec3(a);
  // The record is tested before its length, and the index before the element is read. For length 4
  // the last accepted index is 3. A refused call writes to none of the outputs.
  if (!r || index >= brim::VectorArray_length(r) || !r->x.data) return 0;
  Put(brim::VectorArray_get(r, index), x, y, z);
  return 1;
}

int32_t Vevuvez_VectorArray_set(VectorArray* a, uint64_t index, float x, float y, float z) {
  Rec* r = Api_vec3(a);
  // Same guard as the getter: the call overwrites an existing element and never appends, so index
  // = length returns 0.
  if (!r || index >= brim::VectorArray_length(r) || !r->x.data) return 0;
  brim::VectorArray_set(r, index, brim::Vec3{x, y, z});
  return 1;
}

uint64_t Vevuvez_VectorArray_len(const VectorArray* a) { return brim::VectorArray_length(Api_vec3(a)); }
// Gives the same value as Vevuvez_VectorArray_len; a change to one has to be made in the other.
uint64_t Vevuvez_VectorArray_count(const VectorArray* a) { return brim::VectorArray_length(Api_vec3(a)); }

// The pointer is borrowed from the array, so the caller must not free it, and it is usable only
// while the array keeps that buffer. The components sit in separate buffers: vector i is
// data_x[i], data_y[i], data_z[i]. The handle is tested first because the cast result is
// dereferenced at once.
const float* Vevuvez_VectorArray_data_x(const VectorArray* a) { return a ? Api_vec3(a)->x.data : nullptr; }
const float* Vevuvez_VectorArray_data_y(const VectorArray* a) { return a ? Api_vec3(a)->y.data : nullptr; }
const float* Vevuvez_VectorArray_data_z(const VectorArray* a) { return a ? Api_vec3(a)->z.data : nullptr; }
// Writes through this pointer change the array directly and without an index check, so the caller
// has to stay below the array's length.
float* Vevuvez_VectorArray_data_x_mut(VectorArray* a) { return a ? Api_vec3(a)->x.data : nullptr; }
float* Vevuvez_VectorArray_data_y_mut(VectorArray* a) { return a ? Api_vec3(a)->y.data : nullptr; }
float* Vevuvez_VectorArray_data_z_mut(VectorArray* a) { return a ? Api_vec3(a)->z.data : nullptr; }

uint64_t Vevuvez_VectorArray_hash(const VectorArray* a) { return brim::VectorArray_hash(Api_vec3(a)); }

int32_t Vevuvez_VectorArray_bounds(const VectorArray* a, float* min_x, float* min_y, float* min_z, float* max_x,
                                   float* max_y, float* max_z) {
  const Rec* r = Api_vec3(a);
  // The engine call below gives no status that is tested, so emptiness must be ruled out first;
  // otherwise lo and hi, which start uninitialised, could reach the caller.
  if (!NotEmpty(r)) return 0;
  brim::Vec3 lo, hi;
  brim::VectorArray_bounds(r, &lo, &hi);
  Put(lo, min_x, min_y, min_z);
  Put(hi, max_x, max_y, max_z);
  return 1;
}

int32_t Vevuvez_VectorArray_min(const VectorArray* a, float* x, float* y, float* z) {
  const Rec* r = Api_vec3(a);
  // The minimum is returned as a plain vector, so the empty case has to be signalled by the return
  // value before anything is written.
  if (!NotEmpty(r)) return 0;
  Put(brim::VectorArray_min(r), x, y, z);
  return 1;
}

int32_t Vevuvez_VectorArray_max(const VectorArray* a, float* x, float* y, float* z) {
  const Rec* r = Api_vec3(a);
  if (!NotEmpty(r)) return 0;
  Put(brim::VectorArray_max(r), x, y, z);
  return 1;
}

int32_t Vevuvez_VectorArray_mean(const VectorArray* a, float* x, float* y, float* z) {
  const Rec* r = Api_vec3(a);
  // Null and empty arrays both return 0 with the outputs unchanged, which keeps them apart from a
  // true mean at the origin.
  if (!NotEmpty(r)) return 0;
  Put(brim::VectorArray_mean(r), x, y, z);
  return 1;
}

VectorArray* Vevuvez_VectorArray_abs(const VectorArray* a) { return Unary(a, brim::VectorArray_abs); }

VectorArray* Vevuvez_VectorArray_clamp(const VectorArray* a, float low_x, float low_y, float low_z, float high_x,
                                       float high_y, float high_z) {
  const Rec* src = Api_vec3(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    // The bounds are grouped per corner, low first, and passed on as given; they are not sorted if
    // a low value exceeds its high one.
    return brim::VectorArray_clamp(src, brim::Vec3{low_x, low_y, low_z}, brim::Vec3{high_x, high_y, high_z}, r);
  });
}

VectorArray* Vevuvez_VectorArray_normalize(const VectorArray* a) { return Unary(a, brim::VectorArray_normalized); }

VectorArray* Vevuvez_VectorArray_cross(const VectorArray* a, const VectorArray* b) {
  const Rec* ra = Api_vec3(a);
  const Rec* rb = Api_vec3(b);
  // The result is a vector array, so PairToFloats does not fit; its null rule is repeated here.
  if (!ra || !rb) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_cross(ra, rb, r); });
}

FloatArray* Vevuvez_VectorArray_dot(const VectorArray* a, const VectorArray* b) {
  return PairToFloats(a, b, brim::VectorArray_dot);
}

FloatArray* Vevuvez_VectorArray_distance_arr(const VectorArray* a, const VectorArray* b) {
  return PairToFloats(a, b, brim::VectorArray_distance);
}

FloatArray* Vevuvez_VectorArray_length_arr(const VectorArray* a) {
  const Rec* src = Api_vec3(a);
  // This gives one float per vector, the length of each, whereas Vevuvez_VectorArray_len gives the
  // number of vectors.
  if (!src) return nullptr;
  return brim::Api_make_handle<FloatRec>([&](FloatRec* r) { return brim::VectorArray_lengths(src, r); });
}

IntArray* Vevuvez_VectorArray_distance_filter(const VectorArray* a, float center_x, float center_y, float center_z,
                                              float radius_a, float radius_b) {
  const Rec* src = Api_vec3(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<IntRec>([&](IntRec* r) {
    // The result is an IntArray, the type the gather export takes as its indices, not an array of
    // vectors. The two radii are passed in the order given, without sorting.
    return brim::VectorArray_distance_filter(src, brim::Vec3{center_x, center_y, center_z}, radius_a, radius_b, r);
  });
}

VectorArray* Vevuvez_VectorArray_gather(const VectorArray* a, const IntArray* indices) {
  const Rec* src = Api_vec3(a);
  const IntRec* idx = Api_int(indices);
  // Either handle missing gives null. The index values themselves are left to the gather function.
  if (!src || !idx) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::VectorArray_gather(src, idx, r); });
}

int32_t Vevuvez_VectorArray_scatter(VectorArray* dst, const IntArray* indices, const VectorArray* src) {
  // Edits dst in place and returns the engine's status; src and indices are only read.
  return brim::VectorArray_scatter(Api_vec3(dst), Api_int(indices), Api_vec3(src));
}

VectorArray* Vevuvez_VectorArray_noise(const VectorArray* a, int32_t noise_type, int32_t seed, float frequency,
                                       float amplitude, int32_t octaves, float warp) {
  const Rec* src = Api_vec3(a);
  if (!src) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    // The noise settings go to the engine exactly as given, with no clamping here. The source is
    // const, so the result lands in the new record and the input can be reused with other
    // settings.
    return brim::VectorArray_noise(src, noise_type, seed, frequency, amplitude, octaves, warp, r);
  });
}

}  // extern "C"

// The engine's typed arrays: the growable PodArray record behind FloatArray,
// IntArray and most engine buffers, the packed BitArray, the vector lists
// (one FloatArray per component) and IndexLists.
//
// Element storage comes from the engine heap (runtime/heap). A record owns
// its storage; copying the three fields of a record moves ownership. Records
// carry no lock: concurrent reads are safe, writes must not overlap other
// access. The exported handle of each family is the bare record, allocated
// with the C runtime's calloc and freed by the family's release export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/math/math.h"

namespace brim {

// {data, count, capacity}; the element type is fixed by the user of the
// record. A record whose data is null counts as empty.
struct PodArray {
  void* data;
  uint64_t count;
  uint64_t capacity;
};

// 32-bit floats. Same layout as PodArray.
struct FloatArray {
  float* data;
  uint64_t count;
  uint64_t capacity;
};

// 32-bit integers, stored signed; ordering and range operations read them
// as unsigned 32-bit values.
struct IntArray {
  int32_t* data;
  uint64_t count;
  uint64_t capacity;
};

// Bit i is bit (i % 16) of words[i / 16]. Bits of the last word in use at or
// beyond bit_count are always 0.
struct BitArray {
  uint16_t* words;
  uint64_t bit_count;
  uint64_t word_capacity;
};

// Structures of arrays: every component holds `count` elements.
struct VectorArray {
  uint64_t count;
  FloatArray x, y, z;
};
struct Vector2Array {
  uint64_t count;
  FloatArray x, y;
};
struct Vector4Array {
  uint64_t count;
  FloatArray x, y, z, w;
};

// One IntArray per group (shells, and groups other operations return).
struct IndexLists {
  IntArray* items;
  uint64_t count;
};

// FloatArray and IntArray are PodArray records with 4-byte elements; the
// byte-level operations below serve all three through these views.
inline PodArray* AsPod(FloatArray* a) { return reinterpret_cast<PodArray*>(a); }
inline PodArray* AsPod(IntArray* a) { return reinterpret_cast<PodArray*>(a); }
inline const PodArray* AsPod(const FloatArray* a) { return reinterpret_cast<const PodArray*>(a); }
inline const PodArray* AsPod(const IntArray* a) { return reinterpret_cast<const PodArray*>(a); }

// ------------------------------------------------------ record operations
// Unless stated, operations return 1 on success and 0 on failure, and a
// failed operation leaves the record as it was.

// Zeroes the three fields without freeing (for a fresh record).
void PodArray_init(PodArray* a);
// Returns the storage to the engine heap and zeroes the fields.
void PodArray_free(PodArray* a);
// Grows storage to hold `need` elements of `element_size` bytes (doubling
// from 16). Returns the possibly moved storage, or null on failure (then the
// capacity field is unchanged and the old storage stays valid).
[[nodiscard]] void* PodArray_grow(void* data, uint64_t* capacity, uint64_t need, size_t element_size);
// count = n, growing as needed (new elements undefined); a record with null
// data is first made empty. 4-byte elements unless an element size is given.
int PodArray_resize(PodArray* a, uint64_t n, size_t element_size = 4);
// count = n, growing when n exceeds the count; no null-data reset.
int PodArray_set_count(PodArray* a, uint64_t n, size_t element_size = 4);
// Capacity for n elements / for count + n elements; count unchanged.
int PodArray_reserve(PodArray* a, uint64_t n, size_t element_size = 4);
[[nodiscard]] int PodArray_reserve_more(PodArray* a, uint64_t n, size_t element_size = 4);
// count = min(count, n); cannot fail.
void PodArray_truncate(PodArray* a, uint64_t n);
// count = 0, storage kept.
void PodArray_clear(PodArray* a);
// dst becomes a copy of src (4-byte elements); onto itself succeeds at once.
int PodArray_copy(const PodArray* src, PodArray* dst);
// Appends src's elements to dst (4-byte elements); src may be dst.
[[nodiscard]] int PodArray_append(PodArray* dst, const PodArray* src);
// count = n and a plain copy of n 4-byte elements from src.
[[nodiscard]] int PodArray_from_buffer(PodArray* a, const void* src, uint64_t n);

int FloatArray_push(FloatArray* a, float v);
int IntArray_push(IntArray* a, int32_t v);
int FloatArray_fill(FloatArray* a, uint64_t n, float v);
[[nodiscard]] int FloatArray_zeros(FloatArray* a, uint64_t n);
int FloatArray_ones(FloatArray* a, uint64_t n);
[[nodiscard]] int FloatArray_resize_fill(FloatArray* a, uint64_t n, float v);
int IntArray_fill(IntArray* a, uint64_t n, int32_t v);
int IntArray_zeros(IntArray* a, uint64_t n);
[[nodiscard]] int IntArray_resize_fill(IntArray* a, uint64_t n, int32_t v);
[[nodiscard]] int IntArray_resize_zero(IntArray* a, uint64_t n);
// 0, 1, ..., n - 1.
[[nodiscard]] int IntArray_from_size(IntArray* a, uint64_t n);

// Unchecked element access: callers guarantee i < count.
inline float FloatArray_get(const FloatArray* a, uint64_t i) { return a->data[i]; }
inline void FloatArray_set(FloatArray* a, uint64_t i, float v) { a->data[i] = v; }
inline float* FloatArray_data(FloatArray* a) { return a->data; }
inline int32_t IntArray_get(const IntArray* a, uint64_t i) { return a->data[i]; }
inline void IntArray_set(IntArray* a, uint64_t i, int32_t v) { a->data[i] = v; }

[[nodiscard]] int BitArray_resize(BitArray* a, uint64_t n);
[[nodiscard]] int BitArray_resize_fill(BitArray* a, uint64_t n, int b);
[[nodiscard]] int BitArray_init_fill(BitArray* a, uint64_t n, int b);
int BitArray_ones(BitArray* a, uint64_t n);
[[nodiscard]] int BitArray_copy(const BitArray* src, BitArray* dst);
void BitArray_free(BitArray* a);
inline int BitArray_get(const BitArray* a, uint64_t i) { return (a->words[i >> 4] >> (i & 15)) & 1; }
// Sets or clears bit i; a bit whose word lies beyond word_capacity is ignored.
void BitArray_set(BitArray* a, uint64_t i, int b);
inline uint64_t BitArray_length(const BitArray* a) { return a->bit_count; }
inline uint64_t BitArray_word_count(const BitArray* a) { return (a->bit_count + 15) / 16; }
void BitArray_mask_tail(BitArray* a);

void VectorArray_init(VectorArray* a);
void Vector2Array_init(Vector2Array* a);
void Vector4Array_init(Vector4Array* a);
void VectorArray_free(VectorArray* a);
void Vector2Array_free(Vector2Array* a);
void Vector4Array_free(Vector4Array* a);
// Resizes every component; on failure every component is freed, count = 0.
int VectorArray_resize(VectorArray* a, uint64_t n);
[[nodiscard]] int Vector2Array_resize(Vector2Array* a, uint64_t n);
[[nodiscard]] int Vector4Array_resize(Vector4Array* a, uint64_t n);
// Count of the x component, 0 for a null record.
uint64_t VectorArray_length(const VectorArray* a);

void IndexLists_init(IndexLists* l);
void IndexLists_free(IndexLists* l);
// Deep copy; {null, 0} for a null or empty source or on failure.
IndexLists IndexLists_copy(const IndexLists* src);

// ------------------------------------------- FloatArray operations
// (element-wise maths, comparisons, statistics, random fills, noise)
//
// Operations that fill `out` size it first and return 1, or 0 when an
// argument is null or storage cannot be had (then `out` holds no partial
// result worth reading; its caller frees it). Element-wise kernels take 8
// floats per step and the last count % 8 singly; from 16384 elements they
// run through Parallel_for with a grain of 8192. `out` may be the source.

// Element-wise |v| (sign bit cleared, NaN included), square root, sine,
// cosine and tangent. Full blocks of 8 take sine and cosine from
// MeshOps_sincos8; the last count % 8 from the C library.
[[nodiscard]] int FloatArray_abs(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_sqrt(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_sin(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_cos(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_tan(const FloatArray* a, FloatArray* out);
// min(max(v, lo), hi) per element, blocks and tail alike: a NaN element
// becomes lo (hi when lo > hi).
[[nodiscard]] int FloatArray_clamp(const FloatArray* a, float lo, float hi, FloatArray* out);
void FloatArray_abs_inplace(FloatArray* a);
void FloatArray_clamp_inplace(FloatArray* a, float lo, float hi);

// In place: v * factor / v + value. Null is ignored.
void FloatArray_scale(FloatArray* a, float factor);
void FloatArray_add_scalar(FloatArray* a, float value);

// Linear map from [min, max] of a (NaN ignored) to [new_min, new_max];
// every element new_min when min >= max. Blocks of 8 use one fused
// multiply-add, the tail a multiply and an add.
[[nodiscard]] int FloatArray_remap(const FloatArray* a, float new_min, float new_max, FloatArray* out);
// start, start + step, ... short of stop, each element the previous plus
// step in single precision; empty for step 0 or a step pointing away from
// stop. Fails when the count cannot be represented.
[[nodiscard]] int FloatArray_arange(FloatArray* out, float start, float stop, float step);

// Reductions on the caller's thread; 0 for a null or empty array. The sum
// folds its lanes in a fixed order, so it is deterministic for an array.
// min/max start from +-3.4028235e38 and never take a NaN element.
float FloatArray_sum(const FloatArray* a);
float FloatArray_mean(const FloatArray* a);
float FloatArray_min(const FloatArray* a);
float FloatArray_max(const FloatArray* a);
// Both results of one pass; each output optional; both 0 for null or empty.
void FloatArray_min_max(const FloatArray* a, float* min, float* max);

// Ascending indices of the matching elements, sized exactly; NaN never
// matches. equals: |v - value| < tolerance; greater_than / less_than strict;
// in_range: lo <= v <= hi.
[[nodiscard]] int FloatArray_equals(const FloatArray* a, float value, float tolerance, IntArray* out);
[[nodiscard]] int FloatArray_greater_than(const FloatArray* a, float threshold, IntArray* out);
[[nodiscard]] int FloatArray_less_than(const FloatArray* a, float threshold, IntArray* out);
[[nodiscard]] int FloatArray_in_range(const FloatArray* a, float lo, float hi, IntArray* out);

// n uniform values in [lo, hi) from the SplitMix64 stream of `seed`,
// addressed by element number: identical however a parallel loop splits it.
[[nodiscard]] int FloatArray_random(FloatArray* out, uint64_t n, float lo, float hi, uint64_t seed);

// One fractal noise value per position (Noise_fractal x amplitude), the
// position first warped by three noise offsets when warp is not 0. noise2
// reads x and y with z = 0. Fails for null positions or output.
[[nodiscard]] int FloatArray_noise3(const VectorArray* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out);
[[nodiscard]] int FloatArray_noise2(const Vector2Array* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out);

// out[i] = src[indices[i]] for 4-byte elements. Every index (read as
// unsigned) is checked against src's count first: one out of range fails
// the whole operation before anything is written. out may be src.
[[nodiscard]] int PodArray_gather(const PodArray* src, const IntArray* indices, PodArray* out);
// target[indices[i]] = values[i] in order; out-of-range indices are
// skipped. 0 for a null argument or differing counts (target unchanged).
[[nodiscard]] int FloatArray_scatter(FloatArray* target, const IntArray* indices, const FloatArray* values);

// ------------------------------------------- IntArray operations
// Every operation that orders, subtracts or bounds elements reads them as
// unsigned 32-bit values (-1 orders above every non-negative value). Index
// results are ascending 32-bit indices. Functions filling `out` return 1, or
// 0 when storage cannot be allocated; `out` must not be an operand unless
// stated.

// Writes start, start + 1, ... (modulo 2^32) into dst[0, n), 8 lanes a step.
void IntArray_write_indices(int32_t* dst, uint64_t n, uint32_t start);
// Resizes a to n with element i = i (the same as IntArray_from_size).
[[nodiscard]] int IntArray_arange(IntArray* a, uint64_t n);
// start, start + step, ... short of stop, with 32-bit wrap-around. start and
// stop compare unsigned; step 0 or a step pointing away from stop is empty.
[[nodiscard]] int IntArray_arange_step(IntArray* out, int32_t start, int32_t stop, int32_t step);
// count values uniform in [lo, hi] (both ends included) from the SplitMix64
// stream seeded with seed. The range runs upward from lo modulo 2^32, so
// hi < lo (unsigned) wraps past 0xFFFFFFFF and hi = lo - 1 allows every
// value. Large counts fill in parallel with the same result.
[[nodiscard]] int IntArray_random(IntArray* out, uint64_t count, int32_t lo, int32_t hi, uint64_t seed);
// Linear map of [min, max] of a onto [new_min, new_max], rounded. The target
// runs upward from new_min modulo 2^32 (so [-10, 10] holds 21 values) and
// every result stays inside it.
[[nodiscard]] int IntArray_remap(const IntArray* a, int32_t new_min, int32_t new_max, IntArray* out);
// count - 1 elements |a[i + 1] - a[i]|; empty for count <= 1.
[[nodiscard]] int IntArray_difference(const IntArray* a, IntArray* out);
// Ascending in place. Never fails: when the radix scratch cannot be
// allocated it sorts in place by comparison.
void IntArray_sort(IntArray* a);
// Sorts and drops repeats in place.
void IntArray_sort_unique(IntArray* a);
// out = the distinct values of a in ascending order.
[[nodiscard]] int IntArray_unique(const IntArray* a, IntArray* out);
// out = the indices of the elements equal to value (empty when none).
[[nodiscard]] int IntArray_find_all(const IntArray* a, int32_t value, IntArray* out);
// Number of elements equal to value.
uint64_t IntArray_count(const IntArray* a, int32_t value);
// Sum of the elements zero-extended, modulo 2^64.
uint64_t IntArray_sum(const IntArray* a);
// Smallest / largest element in unsigned order; 0 for an empty array.
int32_t IntArray_min(const IntArray* a);
int32_t IntArray_max(const IntArray* a);
// Both bounds (each output optional); 0 for an empty array.
int IntArray_bounds(const IntArray* a, int32_t* out_min, int32_t* out_max);
// target[indices[i]] = values[i] in order, skipping out-of-range indices;
// 0 and target unchanged when the counts of indices and values differ.
// (Gather is PodArray_gather.)
[[nodiscard]] int IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values);
// out = a[start], a[start + step], ... below min(stop, count); empty when
// start is past that end or step is 0. out may be a.
[[nodiscard]] int IntArray_slice(const IntArray* a, uint64_t start, uint64_t stop, uint64_t step, IntArray* out);
void IntArray_reverse(IntArray* a);

// ------------------------------------------- BitArray operations
// Every operation leaves the bits at or beyond bit_count in the last word 0.

// a = a AND / OR / XOR b in place; 0 and a unchanged when the bit counts
// differ. b may be a.
[[nodiscard]] int BitArray_and(BitArray* a, const BitArray* b);
[[nodiscard]] int BitArray_or(BitArray* a, const BitArray* b);
[[nodiscard]] int BitArray_xor(BitArray* a, const BitArray* b);
// dst = NOT src over the bits in use; dst may be src. 0 on allocation failure.
[[nodiscard]] int BitArray_not(const BitArray* src, BitArray* dst);
// 1 when every bit is set (also for 0 bits).
int BitArray_all(const BitArray* a);
// 1 when some bit is set / when no bit is set.
int BitArray_any(const BitArray* a);
int BitArray_none(const BitArray* a);
// Number of set bits.
uint64_t BitArray_count(const BitArray* a);
// out = the indices of the set bits, ascending.
[[nodiscard]] int BitArray_indices(const BitArray* a, IntArray* out);

// ---- VectorArray operations
// The length of a vector list is the count of its x component. Operations
// filling a record return 1, or 0 when an argument is null, lengths differ
// or storage cannot be had. Element kernels take 8 elements per step; the
// last count % 8 go through the same 8-lane code on a padded copy, so every
// element gets the same bits wherever it sits and however a loop is split.

// Two and four floats: the elements of Vector2Array and Vector4Array.
struct Vec2 {
  float x, y;
};
struct Vec4 {
  float x, y, z, w;
};

// Count (and components) = 0, storage kept; null is ignored.
void VectorArray_clear(VectorArray* a);
// Every count = n when n is below the length.
void VectorArray_truncate(VectorArray* a, uint64_t n);
// Capacity for n / for length + n elements in every component.
[[nodiscard]] int VectorArray_reserve(VectorArray* a, uint64_t n);
[[nodiscard]] int VectorArray_reserve_more(VectorArray* a, uint64_t n);
// Appends one vector; on failure nothing but capacities changed.
int VectorArray_push(VectorArray* a, Vec3 v);
// Appends every element of src (may be dst); a null or empty src succeeds.
int VectorArray_append(VectorArray* dst, const VectorArray* src);
// dst becomes a copy of src; onto itself succeeds at once; on failure dst is
// freed.
int VectorArray_copy(const VectorArray* src, VectorArray* dst);
// n copies of v / of (0, 0, 0) / of (1, 1, 1); on failure the record is freed.
[[nodiscard]] int VectorArray_fill(VectorArray* a, uint64_t n, Vec3 v);
int VectorArray_zeros(VectorArray* a, uint64_t n);
[[nodiscard]] int VectorArray_ones(VectorArray* a, uint64_t n);
// Keeps existing elements, added ones = v. On failure every count returns
// to the old length (the old elements stay).
[[nodiscard]] int VectorArray_resize_fill(VectorArray* a, uint64_t n, Vec3 v);
// Unchecked element access: callers guarantee i < length.
inline Vec3 VectorArray_get(const VectorArray* a, uint64_t i) { return Vec3{a->x.data[i], a->y.data[i], a->z.data[i]}; }
inline void VectorArray_set(VectorArray* a, uint64_t i, Vec3 v) {
  a->x.data[i] = v.x;
  a->y.data[i] = v.y;
  a->z.data[i] = v.z;
}
// 1 for a null record or length 0.
int VectorArray_is_empty(const VectorArray* a);
// dst[k] = src[indices[k]]. Any index (read unsigned) not below src's length
// fails the whole operation and leaves dst freed. dst may be src.
[[nodiscard]] int VectorArray_gather(const VectorArray* src, const IntArray* indices, VectorArray* dst);
// dst[indices[i]] = src[i] in order, skipping indices (read unsigned) not
// below dst's length; 0 (dst unchanged) when the index count differs from
// src's length.
[[nodiscard]] int VectorArray_scatter(VectorArray* dst, const IntArray* indices, const VectorArray* src);
// Elements start, start + step, ... below min(stop, length). start at or past
// the length, or step 0, frees dst and succeeds. dst may be src; on failure
// dst is freed.
[[nodiscard]] int VectorArray_slice(const VectorArray* src, uint64_t start, uint64_t stop, uint64_t step, VectorArray* dst);
// Content hash of the three components and the count; 0 for null.
uint64_t VectorArray_hash(const VectorArray* a);
// Component-wise minimum and maximum (NaN never taken); both (0, 0, 0) for
// an empty array. Either output may be null.
void VectorArray_bounds(const VectorArray* a, Vec3* min, Vec3* max);
Vec3 VectorArray_min(const VectorArray* a);
Vec3 VectorArray_max(const VectorArray* a);
// Single-precision component sums times 1 / n; (0, 0, 0) when empty.
Vec3 VectorArray_mean(const VectorArray* a);
// In place: component-wise times s / plus t.
void VectorArray_scale(VectorArray* a, Vec3 s);
void VectorArray_translate(VectorArray* a, Vec3 t);
// In place a[i] += b[i] * s; nothing for null arrays or differing lengths.
void VectorArray_add_scaled(VectorArray* a, const VectorArray* b, float s);
// In place, serially: vectors whose squared length is above threshold become
// unit vectors (refined approximate reciprocal square root), others become
// fallback. A finite vector whose squared length overflows is scaled down
// first, so it still comes out as a unit vector.
void VectorArray_normalize(VectorArray* a, float threshold, Vec3 fallback);
// In place v = R v with R = Rz(z) Ry(y) Rx(x), angles in degrees: a point
// turns about x first, then y, then z.
void VectorArray_rotate_euler(VectorArray* a, Vec3 degrees);
void VectorArray_rotate_matrix(VectorArray* a, const Mat3& m);
// The record becomes n vectors read from n interleaved x, y, z triples.
[[nodiscard]] int VectorArray_read_xyz(VectorArray* a, const float* xyz, uint64_t n);
// Writes 3 x length interleaved floats; 0 when xyz is null or capacity (in
// vectors) is below the length.
[[nodiscard]] int VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity);
// The record, which must hold no storage, becomes n vectors copied from three
// buffers (null only with n = 0).
[[nodiscard]] int VectorArray_read_zw_soa(VectorArray* a, const float* x, const float* y, const float* z, uint64_t n);
// Copies the components out: 1 at once when empty; 0 for a null buffer or a
// capacity (floats per buffer) below the length.
[[nodiscard]] int VectorArray_write_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity);

// Element kernels into a result sized to the input; the two inputs must have
// the same length. From 65536 elements they run through the pool.
[[nodiscard]] int VectorArray_cross(const VectorArray* a, const VectorArray* b, VectorArray* out);
[[nodiscard]] int VectorArray_dot(const VectorArray* a, const VectorArray* b, FloatArray* out);
[[nodiscard]] int VectorArray_distance(const VectorArray* a, const VectorArray* b, FloatArray* out);
[[nodiscard]] int VectorArray_lengths(const VectorArray* a, FloatArray* out);
// VectorArray_normalize's rule into a new array, threshold 1e-20 and
// fallback (0, 1, 0).
[[nodiscard]] int VectorArray_normalized(const VectorArray* a, VectorArray* out);
// Component-wise |v| / min(max(v, lo), hi) (hi wins when lo > hi).
[[nodiscard]] int VectorArray_abs(const VectorArray* a, VectorArray* out);
[[nodiscard]] int VectorArray_clamp(const VectorArray* a, Vec3 lo, Vec3 hi, VectorArray* out);
// Ascending indices of the points whose distance to c lies between the radii
// (either order, both inclusive, a negative inner radius counts as 0). Empty
// for a NaN radius or both radii negative. Fails for components of differing
// counts or more than 2^32 - 1 points. Independent of the worker count.
[[nodiscard]] int VectorArray_distance_filter(const VectorArray* a, Vec3 c, float radius_a, float radius_b, IntArray* out);
// n vectors with components uniform in [min, max) per component, each
// component from FloatArray_random with its own seed (seed, seed +
// 0x9e3779b9, seed + 0x243f6a88).
[[nodiscard]] int VectorArray_random(VectorArray* out, uint64_t n, Vec3 min, Vec3 max, uint64_t seed);
// One vector of fractal noise per point, each component from its own seed
// offset and shifted point, after an optional warp of the point.
[[nodiscard]] int VectorArray_noise(const VectorArray* points, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, VectorArray* out);
// Colours of values through colour map 0..5 (clamped), t spanning the
// values' [min, max]; linear != 0 converts maps 0..4 from sRGB to linear.
// On failure out is freed.
[[nodiscard]] int FloatArray_apply_colormap(const FloatArray* values, int32_t map, int32_t linear, VectorArray* out);

// ---- Vector2Array and Vector4Array operations
// The 2- and 4-component siblings of the operations above.

inline Vec2 Vector2Array_get(const Vector2Array* a, uint64_t i) { return Vec2{a->x.data[i], a->y.data[i]}; }
inline void Vector2Array_set(Vector2Array* a, uint64_t i, Vec2 v) {
  a->x.data[i] = v.x;
  a->y.data[i] = v.y;
}
inline Vec4 Vector4Array_get(const Vector4Array* a, uint64_t i) {
  return Vec4{a->x.data[i], a->y.data[i], a->z.data[i], a->w.data[i]};
}
inline void Vector4Array_set(Vector4Array* a, uint64_t i, Vec4 v) {
  a->x.data[i] = v.x;
  a->y.data[i] = v.y;
  a->z.data[i] = v.z;
  a->w.data[i] = v.w;
}
// Length: the count of x, 0 for null.
uint64_t Vector2Array_length(const Vector2Array* a);
uint64_t Vector4Array_length(const Vector4Array* a);
// n copies of v; on failure the record is freed.
[[nodiscard]] int Vector2Array_fill(Vector2Array* a, uint64_t n, Vec2 v);
[[nodiscard]] int Vector4Array_fill(Vector4Array* a, uint64_t n, Vec4 v);
// Seeds seed, seed + 0x9e3779b9, seed + 0x243f6a88, seed + 0x85ebca6b for
// x, y, z, w: the x, y (and z) components equal VectorArray_random's.
[[nodiscard]] int Vector2Array_random(Vector2Array* out, uint64_t n, Vec2 min, Vec2 max, uint64_t seed);
[[nodiscard]] int Vector4Array_random(Vector4Array* out, uint64_t n, Vec4 min, Vec4 max, uint64_t seed);
// Reserves n, then appends n interleaved pairs / quadruples.
[[nodiscard]] int Vector2Array_append_xy(Vector2Array* a, const float* xy, uint64_t n);
[[nodiscard]] int Vector4Array_append_xyzw(Vector4Array* a, const float* xyzw, uint64_t n);
// As VectorArray_read_zw_soa / VectorArray_write_zw_soa.
[[nodiscard]] int Vector2Array_read_zw_soa(Vector2Array* a, const float* x, const float* y, uint64_t n);
[[nodiscard]] int Vector4Array_read_zw_soa(Vector4Array* a, const float* x, const float* y, const float* z, const float* w,
                             uint64_t n);
[[nodiscard]] int Vector2Array_write_zw_soa(const Vector2Array* a, float* x, float* y, uint64_t capacity);
[[nodiscard]] int Vector4Array_write_zw_soa(const Vector4Array* a, float* x, float* y, float* z, float* w, uint64_t capacity);
// Content hashes as VectorArray_hash; 0 for null.
uint64_t Vector2Array_hash(const Vector2Array* a);
uint64_t Vector4Array_hash(const Vector4Array* a);
// Component-wise bounds through a parallel reduction; NaN is taken only when
// a component holds nothing else. 0 (outputs zero vectors) when empty.
// Either output may be null.
int Vector2Array_bounds(const Vector2Array* a, Vec2* min, Vec2* max);
int Vector4Array_bounds(const Vector4Array* a, Vec4* min, Vec4* max);
// Component sums over the count; zero vectors when empty.
Vec2 Vector2Array_mean(const Vector2Array* a);
Vec4 Vector4Array_mean(const Vector4Array* a);
// Copy, then every component made absolute.
[[nodiscard]] int Vector2Array_abs(const Vector2Array* a, Vector2Array* out);
[[nodiscard]] int Vector4Array_abs(const Vector4Array* a, Vector4Array* out);
// Copy, then unit vectors in place: squared length above 1e-20, else (0, 1)
// / (0, 1, 0, 0). Overflowing finite vectors are scaled down first.
[[nodiscard]] int Vector2Array_normalized(const Vector2Array* a, Vector2Array* out);
[[nodiscard]] int Vector4Array_normalized(const Vector4Array* a, Vector4Array* out);
// As VectorArray_gather / VectorArray_scatter.
[[nodiscard]] int Vector2Array_gather(const Vector2Array* src, const IntArray* indices, Vector2Array* dst);
[[nodiscard]] int Vector4Array_gather(const Vector4Array* src, const IntArray* indices, Vector4Array* dst);
[[nodiscard]] int Vector2Array_scatter(Vector2Array* dst, const IntArray* indices, const Vector2Array* src);
[[nodiscard]] int Vector4Array_scatter(Vector4Array* dst, const IntArray* indices, const Vector4Array* src);

}  // namespace brim

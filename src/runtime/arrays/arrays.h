// Typed arrays. PodArray is the growable buffer under FloatArray, IntArray
// and most engine buffers; beside it sit the packed BitArray, the vector
// lists (a FloatArray per component) and IndexLists.
//
// Storage is taken from the engine heap. A record owns its storage, so
// copying its three fields hands that ownership over. Nothing is locked:
// readers may share a record, a writer must have it alone. Across the C
// interface each family's handle is the record itself, calloc'ed by the C
// runtime and released by that family's release export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/math/math.h"

namespace brim {

// data holds count elements out of room for capacity; their type is up to
// whoever uses the record. Null data means an empty record, whatever count
// and capacity say.
struct PodArray {
  void* data;
  uint64_t count;
  uint64_t capacity;
};

// float elements, laid out exactly like PodArray.
struct FloatArray {
  float* data;
  uint64_t count;
  uint64_t capacity;
};

// int32_t elements. Operations that compare or measure them treat the bits
// as uint32_t.
struct IntArray {
  int32_t* data;
  uint64_t count;
  uint64_t capacity;
};

// Bit i lives in words[i / 16] at position i % 16. In the last word in use,
// the positions past bit_count are kept at 0.
struct BitArray {
  uint16_t* words;
  uint64_t bit_count;
  uint64_t word_capacity;
};

// Vector lists stored by component; each component has `count` elements.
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

// A list of index groups, one IntArray each (shells, or the groups other
// operations hand back).
struct IndexLists {
  IntArray* items;
  uint64_t count;
};

// FloatArray and IntArray share PodArray's layout with 4-byte elements, so
// the byte-level functions below take any of them through these casts.
inline PodArray* AsPod(FloatArray* a) { return reinterpret_cast<PodArray*>(a); }
inline PodArray* AsPod(IntArray* a) { return reinterpret_cast<PodArray*>(a); }
inline const PodArray* AsPod(const FloatArray* a) { return reinterpret_cast<const PodArray*>(a); }
inline const PodArray* AsPod(const IntArray* a) { return reinterpret_cast<const PodArray*>(a); }

// ------------------------------------------------------ record operations
// Functions returning int give 1 for success and 0 for failure; unless a
// comment says otherwise, a failure leaves the record untouched.

// Sets data, count and capacity to 0 without freeing anything; for records
// that hold nothing yet.
void PodArray_init(PodArray* a);
// Frees the storage and leaves an empty record.
void PodArray_free(PodArray* a);
// Makes room for `need` elements of `element_size` bytes by doubling: an
// empty capacity starts at 16. Gives the storage, which may have moved, or
// null on failure, in which case the capacity and the old storage are as
// they were.
[[nodiscard]] void* PodArray_grow(void* data, uint64_t* capacity, uint64_t need, size_t element_size);
// Sets the count to n, growing when needed; added elements hold garbage. A
// record without data is treated as empty first. element_size defaults to
// 4 bytes.
int PodArray_resize(PodArray* a, uint64_t n, size_t element_size = 4);
// Sets the count to n, growing only when n is above the count; unlike
// resize it trusts the record's fields even with null data.
int PodArray_set_count(PodArray* a, uint64_t n, size_t element_size = 4);
// Ensure room for n elements / for n more than the count; the count stays.
int PodArray_reserve(PodArray* a, uint64_t n, size_t element_size = 4);
[[nodiscard]] int PodArray_reserve_more(PodArray* a, uint64_t n, size_t element_size = 4);
// Lowers the count to n when it is above; never fails.
void PodArray_truncate(PodArray* a, uint64_t n);
// Cuts the capacity to the count when it holds over a quarter more (an
// empty record is freed); a refused reallocation leaves it as it was.
void PodArray_shrink_to_fit(PodArray* a, size_t element_size = 4);
// Empties the record but keeps its storage.
void PodArray_clear(PodArray* a);
// Copies the 4-byte elements of src into dst; copying a record onto
// itself is a successful no-op.
int PodArray_copy(const PodArray* src, PodArray* dst);
// Adds the 4-byte elements of src at the end of dst; src and dst may be
// the same record.
[[nodiscard]] int PodArray_append(PodArray* dst, const PodArray* src);
// Resizes to n and copies n 4-byte elements from the buffer src.
[[nodiscard]] int PodArray_from_buffer(PodArray* a, const void* src, uint64_t n);
// Hash of a FloatArray or IntArray: the 4-byte elements in use, whatever
// their type. Null data counts as no elements; a null record hashes to 0.
uint64_t PodArray_hash(const PodArray* a);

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
// Resizes to n with element i equal to i.
[[nodiscard]] int IntArray_from_size(IntArray* a, uint64_t n);

// Element access without checks: i must be below the count.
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
// Writes bit i; writes past the allocated words are dropped.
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
// Resizes all components; if one fails, all are freed and count is 0.
int VectorArray_resize(VectorArray* a, uint64_t n);
[[nodiscard]] int Vector2Array_resize(Vector2Array* a, uint64_t n);
[[nodiscard]] int Vector4Array_resize(Vector4Array* a, uint64_t n);
// Number of vectors: x's count, or 0 for null.
uint64_t VectorArray_length(const VectorArray* a);

void IndexLists_init(IndexLists* l);
void IndexLists_free(IndexLists* l);
// A deep copy; an empty list when src is null or empty or memory runs out.
IndexLists IndexLists_copy(const IndexLists* src);

// ------------------------------------------- FloatArray operations
// (element-wise maths, comparisons, statistics, random fills, noise)
//
// Functions with an `out` record size it to the result and return 1. A
// null argument or a failed allocation makes them return 0; `out` then
// holds nothing meaningful, and its owner still frees it. Element-wise maps work 8 floats at a time
// and finish the remainder one by one; long arrays are spread over the
// pool. `out` may be the input array.

// |v| (clearing the sign bit, NaNs too), square root, sine, cosine and
// tangent of every element. Whole groups of 8 get sine and cosine from
// MeshOps_sincos8, the remainder from the C library, so the last few
// elements may differ from the same values inside a group.
[[nodiscard]] int FloatArray_abs(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_sqrt(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_sin(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_cos(const FloatArray* a, FloatArray* out);
[[nodiscard]] int FloatArray_tan(const FloatArray* a, FloatArray* out);
// Each element becomes min(max(v, lo), hi), the same way in groups and in
// the remainder: NaN turns into lo (into hi when lo > hi).
[[nodiscard]] int FloatArray_clamp(const FloatArray* a, float lo, float hi, FloatArray* out);
void FloatArray_abs_inplace(FloatArray* a);
void FloatArray_clamp_inplace(FloatArray* a, float lo, float hi);

// In place: every element times factor / plus value. A null array is
// ignored.
void FloatArray_scale(FloatArray* a, float factor);
void FloatArray_add_scalar(FloatArray* a, float value);

// Maps a's own [min, max] (NaNs skipped) linearly onto [new_min, new_max];
// if min >= max every element becomes new_min. Groups of 8 use a fused
// multiply-add and the remainder a separate multiply and add, so the two
// can round differently.
[[nodiscard]] int FloatArray_remap(const FloatArray* a, float new_min, float new_max, FloatArray* out);
// start, start + step, ... while short of stop, each element computed as
// the previous one plus step in float. Empty for step 0 or a step that
// moves away from stop; fails when the count is too large to represent.
[[nodiscard]] int FloatArray_arange(FloatArray* out, float start, float stop, float step);

// Reductions, computed on the calling thread; 0 for null or empty arrays.
// The sum adds its lanes in a fixed order, so one array always gives the
// same sum. min and max start from +-3.4028235e38 and skip NaNs.
float FloatArray_sum(const FloatArray* a);
float FloatArray_mean(const FloatArray* a);
float FloatArray_min(const FloatArray* a);
float FloatArray_max(const FloatArray* a);
// min and max in one pass; either pointer may be null; 0 and 0 for null or
// empty arrays.
void FloatArray_min_max(const FloatArray* a, float* min, float* max);

// Indices of the elements that satisfy the test, in rising order, in an
// exactly sized out. NaN never satisfies one. equals: |v - value| <
// tolerance; greater_than and less_than compare strictly; in_range:
// lo <= v <= hi.
[[nodiscard]] int FloatArray_equals(const FloatArray* a, float value, float tolerance, IntArray* out);
[[nodiscard]] int FloatArray_greater_than(const FloatArray* a, float threshold, IntArray* out);
[[nodiscard]] int FloatArray_less_than(const FloatArray* a, float threshold, IntArray* out);
[[nodiscard]] int FloatArray_in_range(const FloatArray* a, float lo, float hi, IntArray* out);

// n values spread uniformly over [lo, hi), taken from the SplitMix64 stream
// of `seed` by element number, so the pool's split never changes them.
[[nodiscard]] int FloatArray_random(FloatArray* out, uint64_t n, float lo, float hi, uint64_t seed);

// Noise_fractal times amplitude at every position; with a non-zero warp
// the position is first displaced by three noise values. noise2 reads x and
// y and uses z = 0. Null positions or a null out fail.
[[nodiscard]] int FloatArray_noise3(const VectorArray* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out);
[[nodiscard]] int FloatArray_noise2(const Vector2Array* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out);

// out[i] = src[indices[i]] for 4-byte elements. All indices are checked
// first, read as unsigned: a single one past src's count fails the call
// with nothing written. out may be src.
[[nodiscard]] int PodArray_gather(const PodArray* src, const IntArray* indices, PodArray* out);
// Writes values[i] to target[indices[i]] for i in order, leaving out
// indices past the target's end. Fails (target untouched) for null
// arguments or when indices and values differ in length.
[[nodiscard]] int FloatArray_scatter(FloatArray* target, const IntArray* indices, const FloatArray* values);

// ------------------------------------------- IntArray operations
// Ordering, differences and bounds see the elements as uint32_t, so -1 sorts
// after every non-negative value. Index results are rising 32-bit indices.
// Functions that fill `out` return 1, or 0 when memory runs out; `out` may
// not be an input unless a comment allows it.

// dst[i] = start + i (wrapping at 2^32) for i below n, 8 lanes at a time.
void IntArray_write_indices(int32_t* dst, uint64_t n, uint32_t start);
// Same as IntArray_from_size: n elements, element i equal to i.
[[nodiscard]] int IntArray_arange(IntArray* a, uint64_t n);
// start, start + step, ... while short of stop, wrapping at 2^32; start and
// stop are compared as unsigned. Empty for step 0 or a step that moves away
// from stop.
[[nodiscard]] int IntArray_arange_step(IntArray* out, int32_t start, int32_t stop, int32_t step);
// count values drawn uniformly from [lo, hi], both ends included, on the
// SplitMix64 stream of `seed`. The interval climbs from lo and wraps at
// 2^32: hi below lo (as unsigned) wraps through 0xFFFFFFFF, and hi = lo - 1
// covers all values. Long fills run on the pool and give the same values.
[[nodiscard]] int IntArray_random(IntArray* out, uint64_t count, int32_t lo, int32_t hi, uint64_t seed);
// Maps a's [min, max] linearly onto [new_min, new_max] and rounds. The
// target interval climbs from new_min and wraps at 2^32, so [-10, 10] has
// 21 values; results never leave it.
[[nodiscard]] int IntArray_remap(const IntArray* a, int32_t new_min, int32_t new_max, IntArray* out);
// |a[i + 1] - a[i]| for each neighbouring pair: count - 1 elements, none
// when count <= 1.
[[nodiscard]] int IntArray_difference(const IntArray* a, IntArray* out);
// Sorts in place, smallest first. Cannot fail: without memory for the radix
// passes it falls back to an in-place comparison sort.
void IntArray_sort(IntArray* a);
// Sorts in place and removes duplicates.
void IntArray_sort_unique(IntArray* a);
// out = every distinct value of a once, smallest first.
[[nodiscard]] int IntArray_unique(const IntArray* a, IntArray* out);
// out = the positions of value in a; empty when it does not occur.
[[nodiscard]] int IntArray_find_all(const IntArray* a, int32_t value, IntArray* out);
// How often value occurs in a.
uint64_t IntArray_count(const IntArray* a, int32_t value);
// The elements, zero-extended, added modulo 2^64.
uint64_t IntArray_sum(const IntArray* a);
// Least / greatest element as unsigned; 0 when a is empty.
int32_t IntArray_min(const IntArray* a);
int32_t IntArray_max(const IntArray* a);
// Least and greatest in one call, either pointer optional; returns 0 when a
// is empty.
int IntArray_bounds(const IntArray* a, int32_t* out_min, int32_t* out_max);
// Writes values[i] to target[indices[i]] in order, leaving out indices past
// the target's end; fails (target untouched) when indices and values
// differ in length. For reads through indices see PodArray_gather.
[[nodiscard]] int IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values);
// out = a[start], a[start + step], ... for positions below min(stop,
// count); empty when start is not below that or step is 0. out may be a.
[[nodiscard]] int IntArray_slice(const IntArray* a, uint64_t start, uint64_t stop, uint64_t step, IntArray* out);
void IntArray_reverse(IntArray* a);

// ------------------------------------------- BitArray operations
// All of them keep the unused positions of the last word at 0.

// In place a &= b / a |= b / a ^= b. Fails, leaving a alone, when the two
// have different bit counts; b may be a.
[[nodiscard]] int BitArray_and(BitArray* a, const BitArray* b);
[[nodiscard]] int BitArray_or(BitArray* a, const BitArray* b);
[[nodiscard]] int BitArray_xor(BitArray* a, const BitArray* b);
// dst = ~src over the bits in use; dst may be src; fails when memory runs
// out.
[[nodiscard]] int BitArray_not(const BitArray* src, BitArray* dst);
// 1 when no bit is clear, which includes an array of no bits.
int BitArray_all(const BitArray* a);
// 1 when at least one bit is set / when none is.
int BitArray_any(const BitArray* a);
int BitArray_none(const BitArray* a);
// How many bits are set.
uint64_t BitArray_count(const BitArray* a);
// Hash of the bits in use, which relies on the unused bits of the last
// word being 0. Null words count as no bits; a null record gives 0.
uint64_t BitArray_hash(const BitArray* a);
// out = positions of the set bits, lowest first.
[[nodiscard]] int BitArray_indices(const BitArray* a, IntArray* out);

// ---- VectorArray operations
// A list's length is the count of its x component. Functions that fill a
// record return 1, or 0 for a null argument, lengths that disagree or a
// failed allocation. Element kernels work 8 vectors at a time and run the
// remainder through the same code on zero-padded copies, so an element's
// result never depends on where it sits or how the pool splits the loop.

// Single elements of Vector2Array and Vector4Array.
struct Vec2 {
  float x, y;
};
struct Vec4 {
  float x, y, z, w;
};

// Empties the list and its components but keeps storage; null is ignored.
void VectorArray_clear(VectorArray* a);
// Shortens the list to n vectors when it is longer.
void VectorArray_truncate(VectorArray* a, uint64_t n);
// Ensure every component has room for n vectors / for n beyond the length.
[[nodiscard]] int VectorArray_reserve(VectorArray* a, uint64_t n);
[[nodiscard]] int VectorArray_reserve_more(VectorArray* a, uint64_t n);
// Adds one vector at the end; a failure may only have grown capacities.
int VectorArray_push(VectorArray* a, Vec3 v);
// Adds all of src at the end of dst (src may be dst); nothing to add
// (null or empty src) is a success.
int VectorArray_append(VectorArray* dst, const VectorArray* src);
// Copies src into dst; src == dst succeeds without work; a failure leaves
// dst freed.
int VectorArray_copy(const VectorArray* src, VectorArray* dst);
// n vectors equal to v / to zero / to (1, 1, 1); a failure frees the list.
[[nodiscard]] int VectorArray_fill(VectorArray* a, uint64_t n, Vec3 v);
int VectorArray_zeros(VectorArray* a, uint64_t n);
[[nodiscard]] int VectorArray_ones(VectorArray* a, uint64_t n);
// Changes the length to n, new vectors equal to v. On failure the length
// goes back to what it was, old vectors intact.
[[nodiscard]] int VectorArray_resize_fill(VectorArray* a, uint64_t n, Vec3 v);
// Element access without checks: i must be below the length.
inline Vec3 VectorArray_get(const VectorArray* a, uint64_t i) { return Vec3{a->x.data[i], a->y.data[i], a->z.data[i]}; }
inline void VectorArray_set(VectorArray* a, uint64_t i, Vec3 v) {
  a->x.data[i] = v.x;
  a->y.data[i] = v.y;
  a->z.data[i] = v.z;
}
// 1 when the list is null or holds no vectors.
int VectorArray_is_empty(const VectorArray* a);
// dst[k] = src[indices[k]]. One index (as unsigned) at or past src's length
// fails the call and frees dst. dst may be src.
[[nodiscard]] int VectorArray_gather(const VectorArray* src, const IntArray* indices, VectorArray* dst);
// For i in order, dst[indices[i]] = src[i], leaving out indices (as
// unsigned) at or past dst's length. Fails with dst untouched when the
// number of indices is not src's length.
[[nodiscard]] int VectorArray_scatter(VectorArray* dst, const IntArray* indices, const VectorArray* src);
// The vectors at start, start + step, ... below min(stop, length). A start
// at or past the length, or step 0, frees dst and succeeds. dst may be
// src; a failure frees dst.
[[nodiscard]] int VectorArray_slice(const VectorArray* src, uint64_t start, uint64_t stop, uint64_t step, VectorArray* dst);
// Hash over x, y, z and the length; 0 for null.
uint64_t VectorArray_hash(const VectorArray* a);
// Per-component least and greatest values, NaN skipped: a component with
// no number gives +inf and -inf (the empty box's bounds on that axis), an
// infinity is a value. Zero vectors for an empty list. Either output
// pointer may be null.
void VectorArray_bounds(const VectorArray* a, Vec3* min, Vec3* max);
Vec3 VectorArray_min(const VectorArray* a);
Vec3 VectorArray_max(const VectorArray* a);
// Each component's float sum multiplied by 1 / n; zero when empty.
Vec3 VectorArray_mean(const VectorArray* a);
// In place: each component multiplied by / increased by the matching
// component of s / t.
void VectorArray_scale(VectorArray* a, Vec3 s);
void VectorArray_translate(VectorArray* a, Vec3 t);
// In place: a[i] += b[i] * s. Null lists or different lengths leave a as
// it is.
void VectorArray_add_scaled(VectorArray* a, const VectorArray* b, float s);
// In place, on the calling thread: a vector whose squared length exceeds
// threshold is scaled to unit length (approximate reciprocal square root
// plus one refinement step); any other becomes fallback. Finite vectors
// too long to square are scaled down first, so they still come out unit
// length.
void VectorArray_normalize(VectorArray* a, float threshold, Vec3 fallback);
// In place: each vector multiplied by Rz * Ry * Rx built from the angles
// in degrees, so the x rotation acts first and the z rotation last.
void VectorArray_rotate_euler(VectorArray* a, Vec3 degrees);
void VectorArray_rotate_matrix(VectorArray* a, const Mat3& m);
// Replaces the contents with n vectors from a buffer of x, y, z triples.
[[nodiscard]] int VectorArray_read_xyz(VectorArray* a, const float* xyz, uint64_t n);
// Writes the list as x, y, z triples; fails for a null xyz or when
// capacity, counted in vectors, is smaller than the length.
[[nodiscard]] int VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity);
// Fills a record that owns no storage yet with n vectors from three
// separate buffers, which may be null only when n = 0.
[[nodiscard]] int VectorArray_read_zw_soa(VectorArray* a, const float* x, const float* y, const float* z, uint64_t n);
// Writes each component to its own buffer. An empty list succeeds without
// writing; a null buffer or a capacity (floats per buffer) under the
// length fails.
[[nodiscard]] int VectorArray_write_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity);

// Per-element results into an output of the input's length; two inputs
// must be equally long. Long lists are spread over the pool.
[[nodiscard]] int VectorArray_cross(const VectorArray* a, const VectorArray* b, VectorArray* out);
[[nodiscard]] int VectorArray_dot(const VectorArray* a, const VectorArray* b, FloatArray* out);
[[nodiscard]] int VectorArray_distance(const VectorArray* a, const VectorArray* b, FloatArray* out);
[[nodiscard]] int VectorArray_lengths(const VectorArray* a, FloatArray* out);
// Unit vectors by VectorArray_normalize's rule, written to out, with a
// threshold of 1e-20 and (0, 1, 0) as the fallback.
[[nodiscard]] int VectorArray_normalized(const VectorArray* a, VectorArray* out);
// Per component: absolute value / clamp to [lo, hi], hi deciding when
// lo > hi.
[[nodiscard]] int VectorArray_abs(const VectorArray* a, VectorArray* out);
[[nodiscard]] int VectorArray_clamp(const VectorArray* a, Vec3 lo, Vec3 hi, VectorArray* out);
// Indices, rising, of the points whose distance from c is between the two
// radii. The radii may come in either order, both bounds count as inside,
// and a negative inner radius means 0. A NaN radius, or two negative ones,
// give an empty result. Fails when the components differ in count or
// there are 2^32 or more points. The result does not depend on the worker
// count.
[[nodiscard]] int VectorArray_distance_filter(const VectorArray* a, Vec3 c, float radius_a, float radius_b, IntArray* out);
// n vectors, each component uniform over its [min, max), drawn by
// FloatArray_random with seed, seed + 0x9e3779b9 and seed + 0x243f6a88 for
// x, y and z.
[[nodiscard]] int VectorArray_random(VectorArray* out, uint64_t n, Vec3 min, Vec3 max, uint64_t seed);
// Three fractal noise values per point, one per component, each with its
// own seed offset and a shifted sample point, after an optional warp.
[[nodiscard]] int VectorArray_noise(const VectorArray* points, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, VectorArray* out);
// A colour per value through one of the maps 0..5 (others are clamped to
// that range), t running from the values' min to their max. A non-zero
// linear turns maps 0..4 from sRGB into linear colour. A failure frees
// out.
[[nodiscard]] int FloatArray_apply_colormap(const FloatArray* values, int32_t map, int32_t linear, VectorArray* out);

// ---- Vector2Array and Vector4Array operations
// The same operations for the 2- and 4-component lists.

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
// Number of vectors: x's count, or 0 for null.
uint64_t Vector2Array_length(const Vector2Array* a);
uint64_t Vector4Array_length(const Vector4Array* a);
// n vectors equal to v; a failure frees the list.
[[nodiscard]] int Vector2Array_fill(Vector2Array* a, uint64_t n, Vec2 v);
[[nodiscard]] int Vector4Array_fill(Vector4Array* a, uint64_t n, Vec4 v);
// Components use seed, seed + 0x9e3779b9, seed + 0x243f6a88 and
// seed + 0x85ebca6b in the order x, y, z, w, so x, y (and z) match what
// VectorArray_random gives for the same seed.
[[nodiscard]] int Vector2Array_random(Vector2Array* out, uint64_t n, Vec2 min, Vec2 max, uint64_t seed);
[[nodiscard]] int Vector4Array_random(Vector4Array* out, uint64_t n, Vec4 min, Vec4 max, uint64_t seed);
// Makes room for n more, then adds n vectors from packed pairs /
// quadruples.
[[nodiscard]] int Vector2Array_append_xy(Vector2Array* a, const float* xy, uint64_t n);
[[nodiscard]] int Vector4Array_append_xyzw(Vector4Array* a, const float* xyzw, uint64_t n);
// Like VectorArray_read_zw_soa / VectorArray_write_zw_soa.
[[nodiscard]] int Vector2Array_read_zw_soa(Vector2Array* a, const float* x, const float* y, uint64_t n);
[[nodiscard]] int Vector4Array_read_zw_soa(Vector4Array* a, const float* x, const float* y, const float* z, const float* w,
                             uint64_t n);
[[nodiscard]] int Vector2Array_write_zw_soa(const Vector2Array* a, float* x, float* y, uint64_t capacity);
[[nodiscard]] int Vector4Array_write_zw_soa(const Vector4Array* a, float* x, float* y, float* z, float* w, uint64_t capacity);
// Hashes like VectorArray_hash; 0 for null.
uint64_t Vector2Array_hash(const Vector2Array* a);
uint64_t Vector4Array_hash(const Vector4Array* a);
// Per-component bounds, reduced on the pool; a component yields NaN only
// if it holds nothing but NaN. Returns 0 with zero vectors for an empty
// list. Either output pointer may be null.
int Vector2Array_bounds(const Vector2Array* a, Vec2* min, Vec2* max);
int Vector4Array_bounds(const Vector4Array* a, Vec4* min, Vec4* max);
// Per-component means; zero when empty.
Vec2 Vector2Array_mean(const Vector2Array* a);
Vec4 Vector4Array_mean(const Vector4Array* a);
// A copy with every component replaced by its absolute value.
[[nodiscard]] int Vector2Array_abs(const Vector2Array* a, Vector2Array* out);
[[nodiscard]] int Vector4Array_abs(const Vector4Array* a, Vector4Array* out);
// A copy scaled to unit length where the squared length exceeds 1e-20;
// other vectors become (0, 1) / (0, 1, 0, 0). Finite vectors too long to
// square are scaled down first.
[[nodiscard]] int Vector2Array_normalized(const Vector2Array* a, Vector2Array* out);
[[nodiscard]] int Vector4Array_normalized(const Vector4Array* a, Vector4Array* out);
// Like VectorArray_gather / VectorArray_scatter.
[[nodiscard]] int Vector2Array_gather(const Vector2Array* src, const IntArray* indices, Vector2Array* dst);
[[nodiscard]] int Vector4Array_gather(const Vector4Array* src, const IntArray* indices, Vector4Array* dst);
[[nodiscard]] int Vector2Array_scatter(Vector2Array* dst, const IntArray* indices, const Vector2Array* src);
[[nodiscard]] int Vector4Array_scatter(Vector4Array* dst, const IntArray* indices, const Vector4Array* src);

}  // namespace brim

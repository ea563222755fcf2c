/* shapeforge: the geometry engine's exported C interface.
 *
 * Every function works on opaque handles that the caller owns and frees with
 * the release function of the handle's kind; every release function accepts
 * NULL. A NULL handle argument yields the neutral result (NULL, 0, a zero
 * vector) and never crashes. Text returned by the library is never freed by
 * the caller.
 */
#ifndef SHAPEFORGE_H
#define SHAPEFORGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(SHAPEFORGE_BUILDING)
#    define SF_API __declspec(dllexport)
#  elif defined(SHAPEFORGE_STATIC)  /* linked into the caller, not through the DLL */
#    define SF_API
#  else
#    define SF_API __declspec(dllimport)
#  endif
#else
#  define SF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Exported families are declared below, one section per family. */

/* ------------------------------------------------ array handles */
typedef struct FloatArray FloatArray;
typedef struct IntArray IntArray;
typedef struct BitArray BitArray;
typedef struct VectorArray VectorArray;
typedef struct Vector2Array Vector2Array;
typedef struct Vector4Array Vector4Array;

/* ------------------------------------------------ array frame and basic exports */
/* Counts and indices are u64; status results are 1 (done) or 0 (not done).
 * Creating functions return a new handle or NULL; the caller releases it. */

/* The handle is its own native object pointer: each returns its argument. */
SF_API void* Vevuvez_FloatArray_native(FloatArray* a);
SF_API void* Vevuvez_IntArray_native(IntArray* a);
SF_API void* Vevuvez_BitArray_native(BitArray* a);
SF_API void* Vevuvez_VectorArray_native(VectorArray* a);
SF_API void* Vevuvez_Vector2Array_native(Vector2Array* a);
SF_API void* Vevuvez_Vector4Array_native(Vector4Array* a);

/* Frees the elements and the handle; NULL is ignored. */
SF_API void Vevuvez_release_float_array(FloatArray* a);
SF_API void Vevuvez_release_int_array(IntArray* a);
SF_API void Vevuvez_release_bit_array(BitArray* a);
SF_API void Vevuvez_release_vector_array(VectorArray* a);
SF_API void Vevuvez_release_vector2_array(Vector2Array* a);
SF_API void Vevuvez_release_vector4_array(Vector4Array* a);

SF_API FloatArray* Vevuvez_FloatArray_zeros(uint64_t count);
SF_API FloatArray* Vevuvez_FloatArray_ones(uint64_t count);
SF_API FloatArray* Vevuvez_FloatArray_fill(float value, uint64_t count);
/* A copy of count floats; src may be NULL only when count is 0. */
SF_API FloatArray* Vevuvez_FloatArray_from_buffer(const float* src, uint64_t count);
SF_API FloatArray* Vevuvez_FloatArray_from_zw(const float* src, uint64_t count);
SF_API FloatArray* Vevuvez_FloatArray_copy(const FloatArray* a);
/* 1 and *out = element; 0 (out untouched) for a NULL argument or index >= length. */
SF_API int32_t Vevuvez_FloatArray_get(const FloatArray* a, uint64_t index, float* out);
SF_API int32_t Vevuvez_FloatArray_set(FloatArray* a, uint64_t index, float value);
SF_API uint64_t Vevuvez_FloatArray_len(const FloatArray* a);
/* The elements, valid until the array is resized or released; may be NULL
 * for an array that never held elements. */
SF_API const float* Vevuvez_FloatArray_data(const FloatArray* a);
SF_API float* Vevuvez_FloatArray_data_mut(FloatArray* a);
/* Copies the elements to dst (capacity in floats). 1 at once for an empty
 * array; 0 for a NULL dst or a capacity below the length. */
SF_API int32_t Vevuvez_FloatArray_to_zw(const FloatArray* a, float* dst, uint64_t capacity);

SF_API IntArray* Vevuvez_IntArray_zeros(uint64_t count);
SF_API IntArray* Vevuvez_IntArray_ones(uint64_t count);
SF_API IntArray* Vevuvez_IntArray_fill(int32_t value, uint64_t count);
/* 0, 1, ..., n - 1. */
SF_API IntArray* Vevuvez_IntArray_from_size(uint64_t n);
SF_API IntArray* Vevuvez_IntArray_from_buffer(const int32_t* src, uint64_t count);
SF_API IntArray* Vevuvez_IntArray_from_zw(const int32_t* src, uint64_t count);
SF_API IntArray* Vevuvez_IntArray_copy(const IntArray* a);
SF_API int32_t Vevuvez_IntArray_get(const IntArray* a, uint64_t index, int32_t* out);
SF_API int32_t Vevuvez_IntArray_set(IntArray* a, uint64_t index, int32_t value);
SF_API uint64_t Vevuvez_IntArray_len(const IntArray* a);
SF_API int32_t Vevuvez_IntArray_to_zw(const IntArray* a, int32_t* dst, uint64_t capacity);

/* Bit i is bit (i % 16) of word i / 16; bits past the length are 0. */
SF_API BitArray* Vevuvez_BitArray_zeros(uint64_t bit_count);
SF_API BitArray* Vevuvez_BitArray_ones(uint64_t bit_count);
/* Copies (bit_count + 15) / 16 words; words may be NULL only when bit_count is 0. */
SF_API BitArray* Vevuvez_BitArray_from_zw(const uint16_t* words, uint64_t bit_count);
/* Copies the words in use to dst (capacity in words); 0 for a NULL dst,
 * even for an empty array, or a capacity below the word count. */
SF_API int32_t Vevuvez_BitArray_to_zw(const BitArray* a, uint16_t* dst, uint64_t capacity);
SF_API int32_t Vevuvez_BitArray_get(const BitArray* a, uint64_t index);
SF_API int32_t Vevuvez_BitArray_set(BitArray* a, uint64_t index, int32_t value);
SF_API uint64_t Vevuvez_BitArray_len(const BitArray* a);
SF_API uint64_t Vevuvez_BitArray_num_bits(const BitArray* a);
SF_API uint64_t Vevuvez_BitArray_word_count(const BitArray* a);

/* Content hashes; 0 for NULL. A float and an integer array holding the same
 * 32-bit patterns hash alike. Values depend on the processor's AES features
 * for arrays of 64 bytes or more, so compare them only within one machine kind. */
SF_API uint64_t Vevuvez_FloatArray_hash(const FloatArray* a);
SF_API uint64_t Vevuvez_IntArray_hash(const IntArray* a);
SF_API uint64_t Vevuvez_BitArray_hash(const BitArray* a);

/* ------------------------------------------------ FloatArray operations */
/* Creating functions return a new handle (release it) or NULL; a NULL
 * handle argument gives NULL or 0. Index results hold ascending 32-bit
 * indices; NaN elements match no comparison. */

/* Element-wise |v| (sign bit cleared), square root, sine, cosine, tangent. */
SF_API FloatArray* Vevuvez_FloatArray_abs(const FloatArray* h);
SF_API FloatArray* Vevuvez_FloatArray_sqrt(const FloatArray* h);
SF_API FloatArray* Vevuvez_FloatArray_sin(const FloatArray* h);
SF_API FloatArray* Vevuvez_FloatArray_cos(const FloatArray* h);
SF_API FloatArray* Vevuvez_FloatArray_tan(const FloatArray* h);
/* min(max(v, lo), hi) per element; a NaN element becomes lo (hi when lo > hi). */
SF_API FloatArray* Vevuvez_FloatArray_clamp(const FloatArray* h, float lo, float hi);
/* [min, max] of h (NaN ignored) mapped linearly onto [new_min, new_max];
 * new_min everywhere when min >= max. */
SF_API FloatArray* Vevuvez_FloatArray_remap(const FloatArray* h, float new_min, float new_max);
/* start, start + step, ... short of stop, each the previous plus step in
 * single precision; empty for step 0 or a step pointing away from stop;
 * NULL when the count cannot be represented (an infinite bound). */
SF_API FloatArray* Vevuvez_FloatArray_arange(float start, float stop, float step);
/* count values uniform in [lo, hi); the same count and seed always give the
 * same array. */
SF_API FloatArray* Vevuvez_FloatArray_random(uint64_t count, float lo, float hi, uint64_t seed);
/* One fractal noise value per position, times amplitude. noise_type 0..18
 * (clamped), octaves <= 0 count as 1, a negative frequency as 0; warp 0
 * evaluates at the positions themselves. */
SF_API FloatArray* Vevuvez_FloatArray_noise3(const VectorArray* positions, int32_t noise_type, int32_t seed,
                                             float frequency, float amplitude, int32_t octaves, float warp);
/* h[indices[i]]; NULL when any index (read unsigned) is out of range. */
SF_API FloatArray* Vevuvez_FloatArray_gather(const FloatArray* h, const IntArray* indices);
/* target[indices[i]] = values[i] in order, skipping out-of-range indices;
 * 0 and target unchanged when the counts of indices and values differ. */
SF_API int32_t Vevuvez_FloatArray_scatter(FloatArray* target, const IntArray* indices, const FloatArray* values);
/* Indices with |h[i] - value| < tolerance (strict). */
SF_API IntArray* Vevuvez_FloatArray_equals(const FloatArray* h, float value, float tolerance);
SF_API IntArray* Vevuvez_FloatArray_greater_than(const FloatArray* h, float threshold);
SF_API IntArray* Vevuvez_FloatArray_less_than(const FloatArray* h, float threshold);
/* Indices with lo <= h[i] <= hi. */
SF_API IntArray* Vevuvez_FloatArray_in_range(const FloatArray* h, float lo, float hi);
/* 0 for NULL or empty. min / max skip NaN and start from +-3.4028235e38;
 * the sum adds in a fixed order, so it is the same for equal arrays. */
SF_API float Vevuvez_FloatArray_min(const FloatArray* h);
SF_API float Vevuvez_FloatArray_max(const FloatArray* h);
SF_API float Vevuvez_FloatArray_sum(const FloatArray* h);
SF_API float Vevuvez_FloatArray_mean(const FloatArray* h);
/* 1 with both written; 0 for NULL, a NULL output or an empty array. */
SF_API int32_t Vevuvez_FloatArray_bounds(const FloatArray* h, float* out_min, float* out_max);

/* ------------------------------------------------ IntArray operations */
/* Every operation that orders, subtracts or bounds elements reads them as
 * unsigned 32-bit values: -1 orders above every non-negative value. Index
 * results hold ascending 32-bit indices. NULL handles give NULL or 0. */

/* start, start + step, ... short of stop (start and stop compared unsigned);
 * step 0 gives an empty array. */
SF_API IntArray* Vevuvez_IntArray_arange(int32_t start, int32_t stop, int32_t step);
/* count values uniform in [lo, hi], both ends included, counted upward from
 * lo modulo 2^32 (so [-3, 2] holds six values and hi = lo - 1 allows every
 * value); the same count and seed always give the same array. */
SF_API IntArray* Vevuvez_IntArray_random(uint64_t count, int32_t lo, int32_t hi, uint64_t seed);
/* [min, max] of h mapped linearly onto [new_min, new_max], rounded; the
 * target is counted upward from new_min modulo 2^32 and every result stays
 * inside it. */
SF_API IntArray* Vevuvez_IntArray_remap(const IntArray* h, int32_t new_min, int32_t new_max);
/* count - 1 elements |h[i + 1] - h[i]|. */
SF_API IntArray* Vevuvez_IntArray_difference(const IntArray* h);
/* The distinct values of h in ascending order. */
SF_API IntArray* Vevuvez_IntArray_unique(const IntArray* h);
/* The indices whose element equals value (an empty array when none). */
SF_API IntArray* Vevuvez_IntArray_find_all(const IntArray* h, int32_t value);
/* h[indices[i]]; NULL when any index is out of range. */
SF_API IntArray* Vevuvez_IntArray_gather(const IntArray* h, const IntArray* indices);
/* target[indices[i]] = values[i] in order, skipping out-of-range indices;
 * 0 and target unchanged when the counts of indices and values differ. */
SF_API int32_t Vevuvez_IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values);
/* Number of elements equal to value. */
SF_API uint64_t Vevuvez_IntArray_count(const IntArray* h, int32_t value);
/* Sum of the elements read as unsigned, modulo 2^64. */
SF_API uint64_t Vevuvez_IntArray_sum(const IntArray* h);
/* Smallest / largest element in unsigned order; 0 for an empty array. */
SF_API int32_t Vevuvez_IntArray_min(const IntArray* h);
SF_API int32_t Vevuvez_IntArray_max(const IntArray* h);
/* 1 with both bounds written; 0 for an empty array or a NULL output. */
SF_API int32_t Vevuvez_IntArray_bounds(const IntArray* h, int32_t* out_min, int32_t* out_max);

/* ------------------------------------------------ BitArray operations */
/* a AND / OR / XOR b as a new array; NULL when either is NULL or their bit
 * counts differ. */
SF_API BitArray* Vevuvez_BitArray_and(const BitArray* a, const BitArray* b);
SF_API BitArray* Vevuvez_BitArray_or(const BitArray* a, const BitArray* b);
SF_API BitArray* Vevuvez_BitArray_xor(const BitArray* a, const BitArray* b);
/* Every bit in use inverted, as a new array. */
SF_API BitArray* Vevuvez_BitArray_not(const BitArray* a);
/* 1 when every bit is set (also for 0 bits); 0 for NULL. */
SF_API int32_t Vevuvez_BitArray_all(const BitArray* a);
/* 1 when some bit is set; 0 for NULL or 0 bits. */
SF_API int32_t Vevuvez_BitArray_any(const BitArray* a);
/* 1 when no bit is set; 1 for NULL or 0 bits. */
SF_API int32_t Vevuvez_BitArray_none(const BitArray* a);
/* Number of set bits; 0 for NULL. */
SF_API int32_t Vevuvez_BitArray_count(const BitArray* a);
/* 1 after writing the numbers of clear and set bits (each output
 * optional); 0 for NULL. */
SF_API int32_t Vevuvez_BitArray_histogram(const BitArray* a, int32_t* zeros, int32_t* ones);
/* The indices of the set bits in ascending order. */
SF_API IntArray* Vevuvez_BitArray_indices(const BitArray* a);

/* --- vector array operations */
/* Lists of 3-, 2- and 4-float vectors. Creating functions return a new
 * handle (release it with its family's release function) or NULL; a NULL
 * handle argument gives NULL or 0. Outputs passed as float pointers may each
 * be NULL (that one is not written). Index arguments are IntArrays whose
 * elements are read as unsigned 32-bit values. */

SF_API VectorArray* Vevuvez_VectorArray_zeros(uint64_t count);
SF_API VectorArray* Vevuvez_VectorArray_ones(uint64_t count);
SF_API VectorArray* Vevuvez_VectorArray_fill(float x, float y, float z, uint64_t count);
/* Components uniform in [min, max) per component; x, y and z equal those of
 * the Vector2Array / Vector4Array random functions with the same seed. */
SF_API VectorArray* Vevuvez_VectorArray_random(uint64_t count, float min_x, float min_y, float min_z, float max_x,
                                               float max_y, float max_z, uint64_t seed);
SF_API VectorArray* Vevuvez_VectorArray_copy(const VectorArray* a);
/* count interleaved x, y, z triples; xyz may be NULL only when count is 0.
 * Both give the same array. */
SF_API VectorArray* Vevuvez_VectorArray_from_xyz(const float* xyz, uint64_t count);
SF_API VectorArray* Vevuvez_VectorArray_from_xyz_fast(const float* xyz, uint64_t count);
/* count floats from each buffer; a NULL buffer only when count is 0. */
SF_API VectorArray* Vevuvez_VectorArray_from_zw_soa(const float* x, const float* y, const float* z, uint64_t count);
/* Copies the components to three buffers of capacity floats each: 1 at once
 * for an empty array; 0 for a NULL buffer or a capacity below the length. */
SF_API int32_t Vevuvez_VectorArray_to_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity);
/* Writes the vectors as interleaved triples; capacity counts vectors. 0 for a
 * NULL xyz or a capacity below the length. */
SF_API int32_t Vevuvez_VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity);
/* 1 with the element written to the non-NULL outputs; 0 when index >= length. */
SF_API int32_t Vevuvez_VectorArray_get(const VectorArray* a, uint64_t index, float* x, float* y, float* z);
SF_API int32_t Vevuvez_VectorArray_set(VectorArray* a, uint64_t index, float x, float y, float z);
SF_API uint64_t Vevuvez_VectorArray_len(const VectorArray* a);
SF_API uint64_t Vevuvez_VectorArray_count(const VectorArray* a);
/* The elements of one component, valid until the array is resized or
 * released; may be NULL for an array that never held elements. */
SF_API const float* Vevuvez_VectorArray_data_x(const VectorArray* a);
SF_API const float* Vevuvez_VectorArray_data_y(const VectorArray* a);
SF_API const float* Vevuvez_VectorArray_data_z(const VectorArray* a);
SF_API float* Vevuvez_VectorArray_data_x_mut(VectorArray* a);
SF_API float* Vevuvez_VectorArray_data_y_mut(VectorArray* a);
SF_API float* Vevuvez_VectorArray_data_z_mut(VectorArray* a);
/* Content hash of the components and the length; 0 for NULL. Compare only
 * within one machine kind (see the array hashes). */
SF_API uint64_t Vevuvez_VectorArray_hash(const VectorArray* a);
/* Component-wise bounds (NaN skipped), minimum, maximum and mean: 1 with the
 * non-NULL outputs written; 0 for an empty array (nothing written). A
 * component that is NaN everywhere has min +inf and max -inf, as the mesh
 * box of Vevuvez_Geometry_min / _max has; infinities are values. */
SF_API int32_t Vevuvez_VectorArray_bounds(const VectorArray* a, float* min_x, float* min_y, float* min_z,
                                          float* max_x, float* max_y, float* max_z);
SF_API int32_t Vevuvez_VectorArray_min(const VectorArray* a, float* x, float* y, float* z);
SF_API int32_t Vevuvez_VectorArray_max(const VectorArray* a, float* x, float* y, float* z);
SF_API int32_t Vevuvez_VectorArray_mean(const VectorArray* a, float* x, float* y, float* z);
SF_API VectorArray* Vevuvez_VectorArray_abs(const VectorArray* a);
/* min(max(v, low), high) per component: high wins when low > high. */
SF_API VectorArray* Vevuvez_VectorArray_clamp(const VectorArray* a, float low_x, float low_y, float low_z,
                                              float high_x, float high_y, float high_z);
/* Unit vectors; a vector whose squared length is at most 1e-20 becomes
 * (0, 1, 0). */
SF_API VectorArray* Vevuvez_VectorArray_normalize(const VectorArray* a);
/* Element-wise a[i] x b[i], a[i] . b[i], |a[i] - b[i]|; NULL when the
 * lengths differ. */
SF_API VectorArray* Vevuvez_VectorArray_cross(const VectorArray* a, const VectorArray* b);
SF_API FloatArray* Vevuvez_VectorArray_dot(const VectorArray* a, const VectorArray* b);
SF_API FloatArray* Vevuvez_VectorArray_distance_arr(const VectorArray* a, const VectorArray* b);
SF_API FloatArray* Vevuvez_VectorArray_length_arr(const VectorArray* a);
/* Ascending indices of the vectors whose distance to the centre lies between
 * the two radii, given in either order, both inclusive; a negative inner
 * radius counts as 0. Empty for a NaN radius or two negative radii. */
SF_API IntArray* Vevuvez_VectorArray_distance_filter(const VectorArray* a, float center_x, float center_y,
                                                     float center_z, float radius_a, float radius_b);
/* a[indices[i]]; NULL when any index is not below the length. */
SF_API VectorArray* Vevuvez_VectorArray_gather(const VectorArray* a, const IntArray* indices);
/* dst[indices[i]] = src[i] in order, skipping indices not below dst's length;
 * 0 when the index count differs from src's length. */
SF_API int32_t Vevuvez_VectorArray_scatter(VectorArray* dst, const IntArray* indices, const VectorArray* src);
/* One vector of fractal noise per point, times amplitude, each component its
 * own noise field. noise_type 0..18 (clamped), octaves <= 0 count as 1, a
 * negative frequency as 0; a non-zero warp displaces each point first. */
SF_API VectorArray* Vevuvez_VectorArray_noise(const VectorArray* a, int32_t noise_type, int32_t seed, float frequency,
                                              float amplitude, int32_t octaves, float warp);

/* The 2- and 4-component families: as their VectorArray twins above. */
SF_API Vector2Array* Vevuvez_Vector2Array_zeros(uint64_t count);
SF_API Vector4Array* Vevuvez_Vector4Array_zeros(uint64_t count);
SF_API Vector2Array* Vevuvez_Vector2Array_ones(uint64_t count);
SF_API Vector4Array* Vevuvez_Vector4Array_ones(uint64_t count);
SF_API Vector2Array* Vevuvez_Vector2Array_fill(float x, float y, uint64_t count);
SF_API Vector4Array* Vevuvez_Vector4Array_fill(float x, float y, float z, float w, uint64_t count);
SF_API Vector2Array* Vevuvez_Vector2Array_random(uint64_t count, float min_x, float min_y, float max_x, float max_y,
                                                 uint64_t seed);
SF_API Vector4Array* Vevuvez_Vector4Array_random(uint64_t count, float min_x, float min_y, float min_z, float min_w,
                                                 float max_x, float max_y, float max_z, float max_w, uint64_t seed);
/* count interleaved pairs / quadruples; the buffer may be NULL only when
 * count is 0. */
SF_API Vector2Array* Vevuvez_Vector2Array_from_xy(const float* xy, uint64_t count);
SF_API Vector4Array* Vevuvez_Vector4Array_from_xyzw(const float* xyzw, uint64_t count);
SF_API Vector2Array* Vevuvez_Vector2Array_from_zw_soa(const float* x, const float* y, uint64_t count);
SF_API Vector4Array* Vevuvez_Vector4Array_from_zw_soa(const float* x, const float* y, const float* z, const float* w,
                                                      uint64_t count);
SF_API int32_t Vevuvez_Vector2Array_to_zw_soa(const Vector2Array* a, float* x, float* y, uint64_t capacity);
SF_API int32_t Vevuvez_Vector4Array_to_zw_soa(const Vector4Array* a, float* x, float* y, float* z, float* w,
                                              uint64_t capacity);
SF_API int32_t Vevuvez_Vector2Array_get(const Vector2Array* a, uint64_t index, float* x, float* y);
SF_API int32_t Vevuvez_Vector4Array_get(const Vector4Array* a, uint64_t index, float* x, float* y, float* z,
                                        float* w);
SF_API int32_t Vevuvez_Vector2Array_set(Vector2Array* a, uint64_t index, float x, float y);
SF_API int32_t Vevuvez_Vector4Array_set(Vector4Array* a, uint64_t index, float x, float y, float z, float w);
SF_API uint64_t Vevuvez_Vector2Array_len(const Vector2Array* a);
SF_API uint64_t Vevuvez_Vector4Array_len(const Vector4Array* a);
SF_API uint64_t Vevuvez_Vector2Array_hash(const Vector2Array* a);
SF_API uint64_t Vevuvez_Vector4Array_hash(const Vector4Array* a);
/* As Vevuvez_VectorArray_bounds: NaN skipped, +inf and -inf for a component
 * that is NaN everywhere. */
SF_API int32_t Vevuvez_Vector2Array_bounds(const Vector2Array* a, float* min_x, float* min_y, float* max_x,
                                           float* max_y);
SF_API int32_t Vevuvez_Vector4Array_bounds(const Vector4Array* a, float* min_x, float* min_y, float* min_z,
                                           float* min_w, float* max_x, float* max_y, float* max_z, float* max_w);
SF_API int32_t Vevuvez_Vector2Array_mean(const Vector2Array* a, float* x, float* y);
SF_API int32_t Vevuvez_Vector4Array_mean(const Vector4Array* a, float* x, float* y, float* z, float* w);
SF_API Vector2Array* Vevuvez_Vector2Array_abs(const Vector2Array* a);
SF_API Vector4Array* Vevuvez_Vector4Array_abs(const Vector4Array* a);
/* Vectors whose squared length is at most 1e-20 become (0, 1) / (0, 1, 0, 0). */
SF_API Vector2Array* Vevuvez_Vector2Array_normalize(const Vector2Array* a);
SF_API Vector4Array* Vevuvez_Vector4Array_normalize(const Vector4Array* a);
SF_API Vector2Array* Vevuvez_Vector2Array_gather(const Vector2Array* a, const IntArray* indices);
SF_API Vector4Array* Vevuvez_Vector4Array_gather(const Vector4Array* a, const IntArray* indices);
SF_API int32_t Vevuvez_Vector2Array_scatter(Vector2Array* dst, const IntArray* indices, const Vector2Array* src);
SF_API int32_t Vevuvez_Vector4Array_scatter(Vector4Array* dst, const IntArray* indices, const Vector4Array* src);

/* ------------------------------------------------ maths */
/* Single-precision arithmetic with the engine's own rounding. Angles are
 * radians. Mat4 is column-major (row r, column c at m[4c + r]; translation at
 * m[12..14]; column vectors, p' = M p); Mat3 likewise (m[3c + r]). The
 * scripting layer's records are plain float runs: vectors of 2, 3 or 4 floats,
 * row-major matrices of 9 or 16 floats. */
typedef struct Vec3 { float x, y, z; } Vec3;
typedef struct Mat3 { float m[9]; } Mat3;
typedef struct Mat4 { float m[16]; } Mat4;

SF_API float Vevuvez_math_abs(float x);
/* 1, -1, or 0 (also for -0 and NaN). */
SF_API float Vevuvez_math_sign(float x);
/* a < b ? a : b and a > b ? a : b: b when equal or either is NaN. */
SF_API float Vevuvez_math_min(float a, float b);
SF_API float Vevuvez_math_max(float a, float b);
SF_API float Vevuvez_math_clamp(float x, float low, float high);
SF_API float Vevuvez_math_lerp(float a, float b, float t);
SF_API float Vevuvez_math_fit01(float t, float low, float high);
/* No clamping; a zero-width input range gives to_low. */
SF_API float Vevuvez_math_fit(float x, float from_low, float from_high, float to_low, float to_high);
SF_API float Vevuvez_math_smoothstep(float edge0, float edge1, float x);
SF_API float Vevuvez_math_frac(float x);
SF_API float Vevuvez_math_floor(float x);
SF_API float Vevuvez_math_ceil(float x);
/* Halfway cases away from zero. */
SF_API float Vevuvez_math_round(float x);
SF_API float Vevuvez_math_sqrt(float x);
SF_API float Vevuvez_math_rsqrt(float x);
SF_API float Vevuvez_math_pow(float base, float exponent);
SF_API float Vevuvez_math_exp(float x);
SF_API float Vevuvez_math_log(float x);
SF_API float Vevuvez_math_log2(float x);
SF_API float Vevuvez_math_sin(float angle);
SF_API float Vevuvez_math_cos(float angle);
SF_API float Vevuvez_math_tan(float angle);
SF_API float Vevuvez_math_asin(float x);
SF_API float Vevuvez_math_acos(float x);
SF_API float Vevuvez_math_atan(float x);
SF_API float Vevuvez_math_atan2(float y, float x);
SF_API float Vevuvez_math_radians(float degrees);
SF_API float Vevuvez_math_degrees(float radians);

SF_API Vec3 Vevuvez_Vec3_make(float x, float y, float z);
SF_API Vec3 Vevuvez_Vec3_add(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_sub(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_mul(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_scale(Vec3 a, float s);
SF_API float Vevuvez_Vec3_dot(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_cross(Vec3 a, Vec3 b);
SF_API float Vevuvez_Vec3_length(Vec3 a);
SF_API float Vevuvez_Vec3_length_sq(Vec3 a);
SF_API float Vevuvez_Vec3_distance(Vec3 a, Vec3 b);
/* The zero vector when the squared length is below 1e-12. */
SF_API Vec3 Vevuvez_Vec3_normalize(Vec3 a);
SF_API Vec3 Vevuvez_Vec3_lerp(Vec3 a, Vec3 b, float t);
SF_API Vec3 Vevuvez_Vec3_min(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_max(Vec3 a, Vec3 b);
SF_API Vec3 Vevuvez_Vec3_abs(Vec3 a);

SF_API Mat4 Vevuvez_Mat4_identity(void);
SF_API Mat4 Vevuvez_Mat4_translation(float x, float y, float z);
SF_API Mat4 Vevuvez_Mat4_scale(float x, float y, float z);
/* Right-handed: counter-clockwise seen from the positive end of the axis. */
SF_API Mat4 Vevuvez_Mat4_rotation_x(float angle);
SF_API Mat4 Vevuvez_Mat4_rotation_y(float angle);
SF_API Mat4 Vevuvez_Mat4_rotation_z(float angle);
/* Ry(y) Rx(x) Rz(z): turns about z first, then x, then y. */
SF_API Mat4 Vevuvez_Mat4_euler(float x, float y, float z);
/* a b: applying it applies b first, then a. */
SF_API Mat4 Vevuvez_Mat4_mul(Mat4 a, Mat4 b);
/* Divides by w unless w is exactly 0. */
SF_API Vec3 Vevuvez_Mat4_transform_point(Mat4 m, Vec3 p);
/* Upper 3x3 only: no translation, no division. */
SF_API Vec3 Vevuvez_Mat4_transform_direction(Mat4 m, Vec3 v);

/* From a record: each non-NULL output receives its component; a NULL source
 * writes nothing. To a record: written when the destination is not NULL. */
SF_API void Vevuvez_Vector2_from_zw(float* x, float* y, const float* src);
SF_API void Vevuvez_Vector3_from_zw(float* x, float* y, float* z, const float* src);
SF_API void Vevuvez_Vector4_from_zw(float* x, float* y, float* z, float* w, const float* src);
SF_API void Vevuvez_Vector2_to_zw(float x, float y, float* dst);
SF_API void Vevuvez_Vector3_to_zw(float x, float y, float z, float* dst);
SF_API void Vevuvez_Vector4_to_zw(float x, float y, float z, float w, float* dst);
/* Transposes between the row-major records and Mat3/Mat4. The from
 * conversions take the destination first, the to conversions the source
 * first; nothing is written when either pointer is NULL. */
SF_API void Vevuvez_Matrix3_from_zw_row_major(Mat3* dst, const float* src);
SF_API void Vevuvez_Matrix3_to_zw_row_major(const Mat3* src, float* dst);
SF_API void Vevuvez_Matrix4_from_zw_row_major(Mat4* dst, const float* src);
SF_API void Vevuvez_Matrix4_to_zw_row_major(const Mat4* src, float* dst);

/* --- Geometry */
/* A polygon mesh. Created by the creating functions below, released with
 * Duvezaz_uravovu_didoradu. Functions that change a mesh in place return 1
 * (0 for a NULL handle) and make Vevuvez_Geometry_hash compute afresh; a
 * handle must not be changed while another thread uses it. Vector results
 * are (0, 0, 0) for a NULL handle. */
typedef struct Geometry Geometry;

SF_API Geometry* Vevuvez_Geometry_create(void);
/* Frees the mesh and the handle; NULL is ignored. */
SF_API void Duvezaz_uravovu_didoradu(Geometry* g);
/* A deep copy, carrying the flat-exchange uv layout and alpha and a valid hash. */
SF_API Geometry* Vevuvez_Geometry_copy(const Geometry* g);
/* Content hash, cached until the mesh changes through an export. */
SF_API uint64_t Vevuvez_Geometry_hash(Geometry* g);
/* The handle itself, for native code of this process that changes the mesh
 * directly; the cached hash is dropped. */
SF_API void* Vevuvez_Geometry_native(Geometry* g);
SF_API uint64_t Vevuvez_Geometry_vertex_count(const Geometry* g);
SF_API uint64_t Vevuvez_Geometry_point_count(const Geometry* g);
SF_API uint64_t Vevuvez_Geometry_face_count(const Geometry* g);
SF_API uint64_t Vevuvez_Geometry_corner_count(const Geometry* g);

/* The index of the new point; -1 for a NULL handle. */
SF_API int32_t Vevuvez_Geometry_add_point(Geometry* g, float x, float y, float z);
/* One face of count point indices; fewer than 3, or an index that names no
 * point, adds nothing (the result is still 1). */
SF_API int32_t Vevuvez_Geometry_add_face(Geometry* g, const int32_t* indices, uint64_t count);
SF_API int32_t Vevuvez_Geometry_add_tri(Geometry* g, int32_t a, int32_t b, int32_t c);
SF_API int32_t Vevuvez_Geometry_add_quad(Geometry* g, int32_t a, int32_t b, int32_t c, int32_t d);
/* Faces separated by -1; 0 when a face buffer cannot be allocated. */
SF_API int32_t Vevuvez_Geometry_add_faces(Geometry* g, const int32_t* indices, uint64_t count);
SF_API int32_t Vevuvez_Geometry_append(Geometry* g, const Geometry* other);
SF_API int32_t Vevuvez_Geometry_weld(Geometry* g, float distance);
/* Angles in degrees about the origin. */
SF_API int32_t Vevuvez_Geometry_rotate(Geometry* g, float x, float y, float z);
SF_API int32_t Vevuvez_Geometry_scale(Geometry* g, float x, float y, float z);
SF_API int32_t Vevuvez_Geometry_scale_xyz(Geometry* g, float x, float y, float z);
SF_API int32_t Vevuvez_Geometry_translate(Geometry* g, float x, float y, float z);
/* A new mesh holding g and then other; both stay unchanged. */
SF_API Geometry* Vevuvez_Geometry_merge(const Geometry* g, const Geometry* other);
/* The points and the -1-separated faces whose indices count from point 0. */
SF_API Geometry* Vevuvez_Geometry_from_faces(const VectorArray* points, const int32_t* indices, uint64_t count);
SF_API float Vevuvez_Geometry_area(const Geometry* g);
SF_API float Vevuvez_Geometry_volume(const Geometry* g);
SF_API Vec3 Vevuvez_Geometry_center(const Geometry* g);
SF_API Vec3 Vevuvez_Geometry_extent(const Geometry* g);
/* Corners of the points' box, NaN coordinates skipped: an axis that is NaN
 * at every point, like a mesh without points, has min +inf and max -inf
 * (as Vevuvez_VectorArray_bounds); infinities are values. (0, 0, 0) for
 * NULL. */
SF_API Vec3 Vevuvez_Geometry_min(const Geometry* g);
SF_API Vec3 Vevuvez_Geometry_max(const Geometry* g);
/* Groups of faces connected through shared edges. */
SF_API int32_t Vevuvez_Geometry_shell_count(Geometry* g);
/* 0, 1, ..., shell count - 1. */
SF_API IntArray* Vevuvez_Geometry_shells(Geometry* g);
/* The selection minus, steps times, its ring of faces (points) next to an
 * unselected one; sorted, without repeats. */
SF_API IntArray* Vevuvez_Geometry_shrink_faces(Geometry* g, const IntArray* selection, int32_t steps);
SF_API IntArray* Vevuvez_Geometry_shrink_vertices(Geometry* g, const IntArray* selection, int32_t steps);

/* The scripting layer's mesh buffers. Reading (from_zw): a channel is used
 * when all its buffers are given; the has_ fields are ignored. Writing
 * (to_zw): call once with positions_x NULL to receive the counts and flags,
 * allocate every wanted buffer with the count that governs it, and call
 * again; each call rewrites the counts and flags. */
typedef struct ZwMesh {
  uint64_t point_count;
  uint64_t face_count;
  uint64_t corner_count; /* sum of the face sizes */
  uint64_t uv_count;     /* entries of each uv value buffer */
  uint32_t has_point_normals;
  uint32_t has_uvs;
  uint32_t has_colors;
  uint32_t has_corner_flags;
  uint32_t has_corner_normals;
  float* positions_x; /* point_count each */
  float* positions_y;
  float* positions_z;
  int32_t* face_sizes;     /* face_count */
  int32_t* corner_indices; /* corner_count, each in [0, point_count) */
  float* normals_x;        /* point_count each */
  float* normals_y;
  float* normals_z;
  float* uv_u; /* uv_count each */
  float* uv_v;
  float* uv_w;
  int32_t* uv_indices;    /* corner_count */
  int32_t* uv_face_sizes; /* face_count */
  float* colors_r;        /* point_count each */
  float* colors_g;
  float* colors_b;
  float* alpha;            /* point_count */
  int32_t* corner_flags;   /* corner_count */
  float* corner_normals_x; /* corner_count each */
  float* corner_normals_y;
  float* corner_normals_z;
} ZwMesh;

/* A new mesh from the buffers; NULL for a missing position, face size or
 * corner index buffer, a negative face size, face sizes that do not sum to
 * corner_count, a corner or uv index out of range, or exhausted memory.
 * Points given without faces are dropped. */
SF_API Geometry* Vevuvez_Geometry_from_zw(const ZwMesh* mesh);
/* 1 when written. A mesh made by from_zw and changed only in its point
 * positions hands back its own uv layout and alpha; otherwise uvs come back
 * per point or per corner and alpha as 1.0. */
SF_API int32_t Vevuvez_Geometry_to_zw(const Geometry* g, ZwMesh* mesh);
/* One channel into one buffer (capacity in ints, in points for the xyz
 * triples); 0 for a NULL buffer or a capacity below the count. */
SF_API int32_t Vevuvez_Geometry_write_corner_indices(const Geometry* g, int32_t* out, uint64_t capacity);
/* Face count + 1 offsets, the first 0. */
SF_API int32_t Vevuvez_Geometry_write_face_offsets(const Geometry* g, int32_t* out, uint64_t capacity);
SF_API int32_t Vevuvez_Geometry_write_positions_xyz(const Geometry* g, float* out, uint64_t capacity);
/* Hole filling: a new mesh with the open boundary loops closed (the input is
 * not changed). triangulate 0 closes each hole with one polygon, otherwise
 * with triangles; recompute_normals non-zero gives the result fresh
 * per-point normals. A loop that cannot be closed stays open. NULL for a
 * NULL handle or when memory runs out. */
SF_API Geometry* Vevuvez_Geometry_fill_holes(Geometry* g, int32_t triangulate, int32_t recompute_normals);
/* The same for the loops the listed edges form (edge numbers of the mesh's
 * edge topology). NULL for a NULL handle or list. An edge out of range or
 * not on the boundary, or edges that do not close into loops, give an
 * unfilled copy. */
SF_API Geometry* Vevuvez_Geometry_fill_holes_from_edges(Geometry* g, IntArray* edges, int32_t triangulate,
                                                        int32_t recompute_normals);
/* Planar cut: a new mesh split along one plane or `count` parallel planes
 * (normal rotated by the Euler angles in degrees), keeping by `mode` the
 * pieces (0), the side below one plane (1), the pieces with a gap of width
 * `gap` removed at each cut (2) or slabs of that width around each cut (3);
 * `cap` non-zero closes the cut faces. With `relative` non-zero the first
 * cut lies at `position` (0..1) of the mesh's extent along the normal and
 * gap and spacing are fractions of it, else the cut passes through the
 * origin; `centered` centres the family on that position. The result holds
 * positions, faces and normals only. NULL for a NULL handle; any other
 * failure gives an empty mesh. The input is not changed. */
SF_API Geometry* Vevuvez_Geometry_planar_cut(Geometry* g, float origin_x, float origin_y, float origin_z,
                                             float rotation_x, float rotation_y, float rotation_z, float normal_x,
                                             float normal_y, float normal_z, float gap, int32_t count,
                                             float spacing, int32_t mode, int32_t cap, int32_t relative,
                                             float position, int32_t centered);
/* Fracture options (68 bytes; NULL means all defaults: 32 sites per
 * shell, seed 1337, caps on, piece scale 1). site_count 0 reads as 1 and
 * counts above 65536 as 65536; size_variation, noise_amplitude,
 * min_piece_fraction, site_regularity and axis_stretch are clamped to 0..1;
 * a negative piece_scale reads as 0; caps non-zero closes the cut faces;
 * scale_mode 1 (any value >= 0) scales each piece by piece_scale about its
 * centroid, a negative value opens a gap of (1 - piece_scale) of the
 * mesh's extent between pieces. `reserved` is not read. */
typedef struct FractureApiOptions {
  uint32_t site_count;
  uint32_t seed;
  float piece_scale;
  float size_variation;
  int32_t caps;
  float cell_scale_x, cell_scale_y, cell_scale_z;
  float noise_amplitude;
  float min_piece_fraction;
  uint32_t reserved;
  int32_t scale_mode;
  float site_regularity;
  float axis_x, axis_y, axis_z;
  float axis_stretch;
} FractureApiOptions;
/* Fracture: a new mesh of pieces, the cells of a power diagram of seeded
 * sites inside every connected part, each closed by caps where the part is
 * closed. Surface corners keep the input's normals, UVs, colours, sharp
 * flags and attributes; cap corners get their own normals, UV 0, white and
 * zeroed attributes. NULL for a NULL handle; any failure gives an empty
 * mesh. The input is not changed, apart from the triangle tree it caches. */
SF_API Geometry* Vevuvez_Geometry_fracture(Geometry* g, const FractureApiOptions* options);
/* The settings of a slice (68 bytes; NULL means the defaults in brackets).
 * multi_plane exactly 1 carves the mesh with seeded random planes (count
 * and relative offset drawn from the two ranges), any other value cuts at
 * one plane placed by `position` (0 lowest, 1 highest point along
 * `normal`) and keeps the side the normal points to when keep_positive is
 * non-zero. cap non-zero closes the openings (triangulated when
 * triangulate is non-zero; cap_detail 0 one polygon per opening, k >= 1
 * refined patches). Tolerances not above 0 follow the mesh size. */
typedef struct SliceOptions {
  int32_t multi_plane;     /* 0 */
  float offset_min;        /* 0.55 */
  float offset_max;        /* 0.9 */
  int32_t plane_count_min; /* 8 */
  int32_t plane_count_max; /* 14 */
  uint32_t seed;           /* 1337 */
  float normal[3];         /* (1, 0, 0) */
  float position;          /* 0.5 */
  int32_t keep_positive;   /* 1 */
  int32_t cap;             /* 1 */
  int32_t triangulate;     /* 1 */
  float weld_distance;     /* 1e-5 */
  float plane_epsilon;     /* 1e-6 */
  int32_t normals_mode;    /* 0 carry, above 0 recompute */
  int32_t cap_detail;      /* -1 */
} SliceOptions;
/* Slice: a new mesh, the part of g kept by the options, openings capped.
 * NULL for a NULL handle; any other failure gives an empty mesh. The
 * input is not changed. */
SF_API Geometry* Vevuvez_Geometry_slice(Geometry* g, const SliceOptions* options);
/* Mirror cut: the half of g on one side of the plane (normal, at `position`
 * 0..1 of the extent along it when relative is non-zero, else through the
 * world origin) reflected across the plane and joined to itself; with cut
 * 0 the whole mesh and its mirror image. weld non-zero joins the points
 * within weld_distance of the plane. NULL for a NULL handle; any other
 * failure gives an empty mesh. */
SF_API Geometry* Vevuvez_Geometry_mirror_cut(Geometry* g, float normal_x, float normal_y, float normal_z,
                                             float position, int32_t relative, int32_t cut, int32_t keep_positive,
                                             int32_t weld, float weld_distance);
/* Simplification: a new mesh reduced by edge collapses to `ratio` of its
 * triangles (clamped to 0..1; NaN or infinite reads as 0.5) within the error
 * `tolerance` (0..1, a fraction of the bounding-box diagonal; NaN or
 * infinite reads as 1.0), keeping boundaries, feature edges and texture
 * seams; faces are triangulated, coincident points joined where their
 * edges meet in opposite directions, and named attributes carried over by
 * closest point. When no simplified mesh comes out (an empty or wholly
 * degenerate input, memory running short) the result is a repaired copy of
 * the input. NULL for a NULL handle or when the copy or the handle cannot
 * be had. */
SF_API Geometry* Vevuvez_Geometry_simplify(Geometry* g, float ratio, float tolerance);

/* Isotropic remeshing: a new triangle mesh with evenly sized triangles
 * that keeps feature edges and boundaries and carries the input's UVs,
 * colours and named attributes over by closest point, with per-point
 * normals. The size aims at a triangle count: target_faces when above 0,
 * else resolution squared (a NaN resolution aims at the input's own
 * count); iterations below 1 read as 1, face_limit below 1000 as 1000, a
 * negative feature_angle as 0 (no dihedral features). With weld non-zero
 * and weld_distance above 0 the input's points within that distance are
 * joined first. A failed remesh (invalid or degenerate input, memory
 * running short) gives a handle to an empty mesh; NULL only for a NULL
 * handle or when no handle can be had. */
SF_API Geometry* Vevuvez_Geometry_remesh_isotropic(Geometry* g, float resolution, int32_t target_faces,
                                                   int32_t iterations, float feature_angle, int32_t weld,
                                                   float weld_distance, int32_t face_limit);
/* The settings of the curvature-adaptive remesh (32 bytes). */
typedef struct RemeshPoissonOptions {
  int32_t target_face_count; /* 0: resolution squared */
  float resolution;          /* below 2 or not finite reads as 2 */
  int32_t feature_mode;      /* 0 sharp input edges only, 1 dihedral angle only, 2 both (clamped) */
  float feature_angle;       /* degrees, 0..180; not finite reads as 30 */
  float smoothing;           /* 0..1; not finite reads as 0.5 */
  int32_t sharp_boundary;    /* non-zero: boundary edges come out sharp */
  int32_t reserved;
  int32_t face_limit;        /* 0 reads as 4,000,000; at most 16,000,000 */
} RemeshPoissonOptions;
/* The isotropic remesh with sizing that adapts to curvature, aiming at a
 * triangle count (target_face_count, else resolution squared, kept within
 * 4..face_limit). It performs no Poisson surface reconstruction: the name
 * is the engine's, the work is the same remesher as above. NULL options
 * mean the defaults {0, 256, 2, 30, 0.5, 1, 1, 4000000}. Failure gives a
 * handle to an empty mesh; NULL only for a NULL handle. */
SF_API Geometry* Vevuvez_Geometry_remesh_poisson(Geometry* g, const RemeshPoissonOptions* options);
/* Remeshing through a sparse signed distance field: the distance to the
 * surface is sampled on a grid whose resolution lies between
 * min_resolution (at least 8) and max_resolution (at least the minimum)
 * voxels across the largest extent, detail (0..1) choosing between them
 * quadratically, within a band of `band` voxels (rounded up, 3..16; NaN
 * reads 3). The surface at level `iso` is extracted by dual contouring,
 * after moving it outward by offset_voxels voxels (at most half the band;
 * negative moves inward, 0 skips). Inside-out input gives the same mesh as
 * outward input. NULL for a NULL handle and when no field can be built:
 * no faces, all points in one place, a grid too large for the brick limit
 * or the memory; otherwise whatever contouring gives, possibly empty, with
 * per-point normals. keep_main_shells non-zero asks for the shell filter. */
SF_API Geometry* Vevuvez_Geometry_remesh_sdf(Geometry* g, float detail, float band, int32_t min_resolution,
                                             int32_t max_resolution, float iso, int32_t offset_voxels,
                                             int32_t keep_main_shells);

/* The settings of quad remeshing (32 bytes). */
typedef struct QuadRemeshApiOptions {
  uint32_t target_faces;      /* wanted quads; 0 means 5000 */
  float edge_length;          /* wanted quad edge length; 0, negative or NaN: from target_faces */
  float crease_angle;         /* degrees, 0..180 (else NULL); 0 detects as 30 */
  int32_t detect_features;    /* non-zero: sharp input edges and edges sharper than the crease angle */
  int32_t keep_boundary;      /* non-zero: open boundaries are held as feature lines */
  uint32_t orient_iterations; /* orientation smoothing per level, at most 32; 0 means 1 */
  uint32_t smooth_iterations; /* smoothing strength of the post stages, at most 32 */
  uint32_t max_faces;         /* face limit; 0 means 4,000,000, 1..999 mean 1000 */
} QuadRemeshApiOptions;
/* Quad remeshing: a new mesh of quads that follow the shape's curvature and
 * its sharp features, sized by target_faces or edge_length, carrying the
 * input's UVs, colours and named attributes by closest point, with normals
 * by the crease angle. NULL options mean every default. NULL for a NULL
 * handle and for every failure (invalid input or options, a limit
 * exceeded, memory running short); no message is recorded. */
SF_API Geometry* Vevuvez_Geometry_remesh_quads(Geometry* g, const QuadRemeshApiOptions* options);

/* Shading normals. mode 0 smooth; 1 flat (every edge hard); 2 by angle:
 * an edge between exactly two faces is hard when their normals are more
 * than angle degrees apart (angle <= 0 or NaN: flat, >= 180: smooth); 3
 * face-weighted, which leaves the mesh unchanged in this version; any
 * other value smooth. Stores one normal per point (negated when flip is
 * non-zero) and the hard edges as corner flags; a mesh without faces gets
 * an empty channel. */
SF_API int32_t Vevuvez_Geometry_set_normals(Geometry* g, int32_t mode, float angle, int32_t flip);
/* Vevuvez_Geometry_set_normals with flip 0. */
SF_API int32_t Vevuvez_Geometry_normal_mode(Geometry* g, int32_t mode, float angle);
/* One normal per point from the array, made unit length when normalise is
 * non-zero (a zero vector becomes (0, 0, 1)); hard edges are kept. 0, and
 * the mesh unchanged, for a NULL argument or a length other than the point
 * count. */
SF_API int32_t Vevuvez_Geometry_set_normals_from_array(Geometry* g, const VectorArray* normals, int32_t normalise);
/* One normal per point: the stored ones when they are per point, otherwise
 * computed from the faces (zero for a point without faces). NULL for a
 * NULL handle. */
SF_API VectorArray* Vevuvez_Geometry_copy_vertex_normals(const Geometry* g);

/* A new mesh of triangles: every face of n >= 3 corners becomes n - 2
 * triangles wound like the face (method 0: fan, a quad along 0-2; 1: float
 * ear clipping; 2: exact ear clipping with Delaunay flips; any other value:
 * fan). Points are kept; normals, uvs and colours keep their per-point or
 * per-corner layout; corner flags and named attributes follow. An empty mesh
 * when no face has 3 corners or the work fails; NULL for a NULL handle or
 * when no handle can be allocated. g is not changed. */
SF_API Geometry* Vevuvez_Geometry_triangulate_mesh(Geometry* g, int32_t method);
/* A new triangle mesh ready for drawing: points split wherever their corners
 * disagree in normal, uv or colour, every channel per point, triangles and
 * points reordered for the vertex cache and vertex fetch when the mesh was
 * already plain triangles. No named attributes. An empty mesh on failure
 * (also on builds without the mesh optimiser library); NULL for a NULL handle
 * or when no handle can be allocated. g is not changed. */
SF_API Geometry* Vevuvez_Geometry_optimize(Geometry* g);
/* Moves every point by three fractal noise values, one per axis, each from
 * its own decorrelated field (kind 0..18, clamped; octaves below 1 count as
 * 1; a negative frequency as 0, which moves every point by the same
 * vector). warp non-zero first displaces the noise domain by noise of its
 * own. The stored normals are dropped: they no longer fit the moved
 * surface. 0 for a NULL handle, otherwise 1, also when |amplitude| <= 1e-12
 * leaves the mesh (normals included) as it was. */
SF_API int32_t Vevuvez_Geometry_noise(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude,
                                      int32_t octaves, float warp);

/* Primitive shapes: each returns a new mesh handle, or NULL when memory
 * runs short (or, where the export takes arrays, for a NULL array).
 * Y points up, the origin is the shape's centre, and faces turn
 * counter-clockwise when looked at from outside; counts below their minimum are clamped, and input the shape
 * cannot use gives an empty mesh, never NULL. */
SF_API Geometry* Vevuvez_Geometry_create_bounds(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z);
/* height is the total height, poles included. */
SF_API Geometry* Vevuvez_Geometry_create_capsule(float radius, float height, int32_t segments, int32_t rings, int32_t cap_rings);
SF_API Geometry* Vevuvez_Geometry_create_cone(float radius, float height, int32_t segments, int32_t rings);
/* Segment counts below 1 become 1. */
SF_API Geometry* Vevuvez_Geometry_create_cube(float size_x, float size_y, float size_z, int32_t segments_x, int32_t segments_y, int32_t segments_z);
/* caps non-zero closes the ends: one polygon each for cap_rings below 1,
 * rings of faces otherwise; an inner radius above 1e-6 makes a tube. */
SF_API Geometry* Vevuvez_Geometry_create_cylinder(float radius, float height, int32_t segments, int32_t height_segments, int32_t caps, int32_t cap_rings, float inner_radius);
SF_API Geometry* Vevuvez_Geometry_create_disk(float radius, int32_t segments);
/* The size is the circumradius; faces are flat (points not shared). */
SF_API Geometry* Vevuvez_Geometry_create_icosahedron(float radius);
SF_API Geometry* Vevuvez_Geometry_create_octahedron(float radius);
SF_API Geometry* Vevuvez_Geometry_create_tetrahedron(float radius);
/* Segment counts below 1 become 1. */
SF_API Geometry* Vevuvez_Geometry_create_plane(float size_x, float size_z, int32_t segments_x, int32_t segments_z);
/* One face through the points; fewer than 3 points give an empty mesh. */
SF_API Geometry* Vevuvez_Geometry_create_polygon(const VectorArray* points);
/* count is clamped to 3..4096. */
SF_API Geometry* Vevuvez_Geometry_create_regular_polygon(float radius, int32_t count);
/* Faces of at least 3 corners, each with its own points scaled by size; a
 * face naming a point that does not exist is skipped. */
SF_API Geometry* Vevuvez_Geometry_create_polyhedron(const VectorArray* points, const IntArray* face_offsets, const IntArray* corner_points, float size);
SF_API Geometry* Vevuvez_Geometry_create_sphere(float radius, int32_t rings, int32_t segments);
SF_API Geometry* Vevuvez_Geometry_create_sphere_quad(float radius, int32_t subdivisions);
SF_API Geometry* Vevuvez_Geometry_create_torus(float major_radius, float minor_radius, int32_t major_segments, int32_t minor_segments);
/* A copy of the arrays when they describe a valid mesh (offsets from 0 to
 * the corner count, never decreasing; every index names a point), else an
 * empty mesh. Normals, UVs and colours are kept at the point count, hard
 * flags at the corner count; those four may be NULL. */
SF_API Geometry* Vevuvez_Geometry_from_arrays(const VectorArray* points, const IntArray* face_offsets, const IntArray* corner_points, const VectorArray* normals, const VectorArray* uvs, const VectorArray* colors, const IntArray* hard_flags);
/* The UTF-8 text as flat glyph caps in the XY plane facing +Z, one unit
 * high per line, lines running down -Y. NULL for a NULL argument or a file
 * that is not a usable font. */
SF_API Geometry* Vevuvez_Geometry_create_text(const char* text, const char* font_path);

/* Welding in place: points within distance of each other (chains
 * included) become one, the lowest-numbered, at their mean; faces lose
 * repeated corners and vanish below 3; channels and attributes follow, a
 * per-point channel whose merged points differed becoming per corner.
 * connected non-zero merges only points joined by a face edge. 0 for a NULL
 * handle, else 1 (also when the distance is not positive and finite or
 * nothing merged). */
SF_API int32_t Vevuvez_Geometry_merge_vertices(Geometry* g, float distance, int32_t connected);
/* Transfer in place onto target from source (which is not changed): the
 * value at each target point's (or corner's) closest point on the source's
 * triangles, or of the nearest source point when the source has no faces.
 * Normals come out per point and unit length; UVs per corner when the
 * target has faces, with a third component of 0; colours keep the source's
 * layout. max_distance > 0 skips lookups farther away, and those elements
 * keep their previous values (zero when the target had no such channel).
 * No change when the source lacks the channel. 0 when either handle is
 * NULL, else 1. */
SF_API int32_t Vevuvez_Geometry_transfer_normals(Geometry* target, Geometry* source, float max_distance);
SF_API int32_t Vevuvez_Geometry_transfer_colors(Geometry* target, Geometry* source, float max_distance);
SF_API int32_t Vevuvez_Geometry_transfer_uvs(Geometry* target, Geometry* source, float max_distance);

/* Topology edits in place; each returns 0 for a NULL handle (or a NULL
 * list where one is required), else 1. Edges are numbered as
 * Vevuvez_Geometry_edge_count counts them. Deletion takes a NULL or empty
 * list as nothing to delete (0 returned, mesh and hash untouched); flips
 * and inflation take it as every face. compact non-zero also drops points
 * that no face uses (a mesh left without faces keeps its points). */
SF_API int32_t Vevuvez_Geometry_delete_faces(Geometry* g, const int32_t* faces, uint64_t count, int32_t compact);
SF_API int32_t Vevuvez_Geometry_delete_vertices(Geometry* g, const int32_t* points, uint64_t count, int32_t compact);
/* pairs: point pairs (2k, 2k + 1); faces with a side between them go. */
SF_API int32_t Vevuvez_Geometry_delete_edges(Geometry* g, const IntArray* pairs, int32_t compact);
SF_API int32_t Vevuvez_Geometry_compact_unused_vertices(Geometry* g);
/* Edges of the mesh; 0 for NULL. */
SF_API int32_t Vevuvez_Geometry_edge_count(Geometry* g);
/* Merges each listed edge's points at the midpoint when every face around
 * keeps three distinct points; a point joins at most one merge per call. */
SF_API int32_t Vevuvez_Geometry_edges_collapse(Geometry* g, const IntArray* edges);
/* Inserts cuts points evenly on each listed edge (cuts <= 0 counts as 1;
 * n cuts give 2^n - 1 points) and threads them into the faces. */
SF_API int32_t Vevuvez_Geometry_edges_split(Geometry* g, const IntArray* edges, int32_t cuts);
/* Turns the diagonal of each listed edge between two triangles, keeping
 * their facing; degenerate results are refused. */
SF_API int32_t Vevuvez_Geometry_edges_flip(Geometry* g, const IntArray* edges);
/* Reverses the winding of every face / of the listed faces; detach
 * non-zero gives the flipped faces their own copies of shared points. */
SF_API int32_t Vevuvez_Geometry_flip(Geometry* g);
SF_API int32_t Vevuvez_Geometry_flip_faces(Geometry* g, const int32_t* faces, uint64_t count, int32_t detach);
/* Moves points along their per-point normals by distance. */
SF_API int32_t Vevuvez_Geometry_inflate(Geometry* g, float distance);
SF_API int32_t Vevuvez_Geometry_inflate_faces(Geometry* g, const int32_t* faces, uint64_t count, float distance);
/* Merges pairs of nearly coplanar adjacent triangles into quads. */
SF_API int32_t Vevuvez_Geometry_quadrangulate(Geometry* g);
/* Selections: element lists the caller keeps and passes back. Edges are
 * numbered by the mesh's edge topology, shells in the shell order of
 * Vevuvez_Geometry_shells. List entries past their domain's count are
 * ignored. Each returns a new handle (release with
 * Vevuvez_release_int_array / Vevuvez_release_bit_array), NULL for a NULL
 * mesh, for a NULL list where one is required, or when no handle can be
 * had. The mesh and its hash are left as they are. */
SF_API IntArray* Vevuvez_Geometry_all_vertices(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_points(Geometry* g);
/* Empty when the edge topology cannot be built. */
SF_API IntArray* Vevuvez_Geometry_all_edges(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_edges(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_all_faces(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_faces(Geometry* g);
/* One index per corner, whatever the uv layout. */
SF_API IntArray* Vevuvez_Geometry_all_uvs(Geometry* g);
/* Corner indices when the colours are held per corner (and the corner and
 * point counts differ), otherwise point indices. */
SF_API IntArray* Vevuvez_Geometry_all_colors(Geometry* g);
/* Edges with exactly one face; their faces; their end points. Ascending. */
SF_API IntArray* Vevuvez_Geometry_boundary_edges(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_boundary_faces(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_boundary_vertices(Geometry* g);
/* Every element not in the list, ascending; domain (clamped to 0..4) 0
 * points, 1 edges, 2 faces, 3 shells, 4 corners. */
SF_API IntArray* Vevuvez_Geometry_invert(Geometry* g, int32_t domain, const IntArray* list);
SF_API IntArray* Vevuvez_Geometry_invert_selection(Geometry* g, int32_t domain, const IntArray* list);
/* The list plus everything reached in `rings` steps: faces across shared
 * edges, points along edges, edges through shared end points. Ascending. */
SF_API IntArray* Vevuvez_Geometry_expand_faces(Geometry* g, const IntArray* list, int32_t rings);
SF_API IntArray* Vevuvez_Geometry_expand_vertices(Geometry* g, const IntArray* list, int32_t rings);
SF_API IntArray* Vevuvez_Geometry_expand_edges(Geometry* g, const IntArray* list, int32_t rings);
/* The listed edges minus, steps times, those with an unselected edge at an
 * end point. Ascending. */
SF_API IntArray* Vevuvez_Geometry_shrink_edges(Geometry* g, const IntArray* list, int32_t steps);
/* Element filters: a range (a, b) in either order, ends included; a NaN
 * value never passes. Axis 0 x, 1 y, any other z. The face list of the
 * angle, area and axis filters is optional: NULL tests every face; a list
 * under a quarter of the face count answers in its own order, repeats
 * included; a longer one ascending, once each. */
SF_API IntArray* Vevuvez_Geometry_filter_faces_angle(Geometry* g, float a, float b, const IntArray* faces);
SF_API IntArray* Vevuvez_Geometry_filter_faces_area(Geometry* g, float a, float b, const IntArray* faces);
SF_API IntArray* Vevuvez_Geometry_filter_faces_axis(Geometry* g, float a, float b, int32_t axis,
                                                    const IntArray* faces);
SF_API IntArray* Vevuvez_Geometry_filter_faces_facing(Geometry* g, int32_t axis, int32_t absolute, float a, float b);
SF_API IntArray* Vevuvez_Geometry_filter_faces_height(Geometry* g, int32_t axis, int32_t normalize, float a, float b);
/* Faces max(first, 0) .. max(last, max(first, 0)). */
SF_API IntArray* Vevuvez_Geometry_filter_faces_index(Geometry* g, int32_t first, int32_t last);
/* Faces of L = max(min, 3) .. max(max, L) corners. */
SF_API IntArray* Vevuvez_Geometry_filter_faces_valence(Geometry* g, int32_t min, int32_t max);
SF_API IntArray* Vevuvez_Geometry_filter_vertices_axis(Geometry* g, float a, float b, int32_t axis);
/* Points with L = max(min, 0) .. max(max, L) edges. */
SF_API IntArray* Vevuvez_Geometry_filter_vertices_valence(Geometry* g, int32_t min, int32_t max);
SF_API IntArray* Vevuvez_Geometry_filter_edges_length(Geometry* g, float a, float b);
/* Edges leaving a corner whose flag is at least max(threshold, 0). */
SF_API IntArray* Vevuvez_Geometry_filter_sharp_edges(Geometry* g, int32_t threshold);
SF_API IntArray* Vevuvez_Geometry_filter_colors_luminance(Geometry* g, float a, float b);
/* Bit filters, one bit per element of domain (clamped to 0..2) 0 faces, 1
 * edges, 2 points; comparison (clamped to 0..5) 0 ==, 1 !=, 2 >, 3 <, 4 >=,
 * 5 <=, element value against the argument. Angle in degrees: faces
 * against +Y, edges between their first two faces (180 with one face);
 * empty for points. */
SF_API BitArray* Vevuvez_Geometry_filter_angle(Geometry* g, int32_t domain, float angle, int32_t comparison);
SF_API BitArray* Vevuvez_Geometry_filter_boundary(Geometry* g, int32_t domain);
/* Distinct edge-neighbour faces of a face (at most 64 counted), faces of
 * an edge, edges at a point. */
SF_API BitArray* Vevuvez_Geometry_filter_neighbor_count(Geometry* g, int32_t domain, int32_t count,
                                                        int32_t comparison);
/* Shell filters: the faces of the chosen shells, shell by shell. The area
 * filter answers face by face instead (the listed faces in list order, or
 * all faces ascending) and clamps its range below at 0. */
SF_API IntArray* Vevuvez_Geometry_filter_shells_area(Geometry* g, float a, float b, const IntArray* faces);
SF_API IntArray* Vevuvez_Geometry_filter_shells_area_ratio(Geometry* g, float a, float b);
SF_API IntArray* Vevuvez_Geometry_filter_shells_closed(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_filter_shells_open(Geometry* g);
SF_API IntArray* Vevuvez_Geometry_filter_shells_face_count(Geometry* g, int32_t min, int32_t max);
SF_API IntArray* Vevuvez_Geometry_filter_shells_index(Geometry* g, int32_t first, int32_t last);

/* Affine transforms about the origin: p' = R (s * p) + t, R the Euler
 * rotation Ry Rx Rz. Per-point normals follow R and 1 / s. Points shared by
 * several listed elements, or listed twice, move only once. The whole-mesh form takes
 * radians, the list forms degrees. 0 for a NULL mesh or list, else 1. */
SF_API int32_t Vevuvez_Geometry_xform(Geometry* g, float tx, float ty, float tz, float rx, float ry, float rz,
                                      float sx, float sy, float sz);
SF_API int32_t Vevuvez_Geometry_xform_vertices(Geometry* g, const IntArray* points, float tx, float ty, float tz,
                                               float rx, float ry, float rz, float sx, float sy, float sz);
SF_API int32_t Vevuvez_Geometry_xform_edges(Geometry* g, const IntArray* edges, float tx, float ty, float tz,
                                            float rx, float ry, float rz, float sx, float sy, float sz);
SF_API int32_t Vevuvez_Geometry_xform_faces(Geometry* g, const IntArray* faces, float tx, float ty, float tz,
                                            float rx, float ry, float rz, float sx, float sy, float sz);

/* Colour maps and colour by analysis. Each paints the per-point colour
 * channel (made per point first: per-corner colours are averaged, a missing
 * channel starts white) and returns 1, or 0 for a NULL handle. A selection
 * (point indices; those past the point count are skipped) limits which
 * points are written; NULL writes every point. Scalar fields pass through
 * colour map 5, which spreads them between their own extremes after a clamp
 * to 0..1 (-1..1 for normal, slope and noise).
 * apply_colormap reads source 0 luminance, 1 red, 2 green, 3 blue of the
 * current colours, maps in_min..in_max onto out_min..out_max (clamp
 * non-zero clamps first) and then through colormap 0..5. */
SF_API int32_t Vevuvez_Geometry_apply_colormap(Geometry* g, int32_t colormap, int32_t srgb_to_linear, int32_t source,
                                               float in_min, float in_max, float out_min, float out_max,
                                               int32_t clamp, const IntArray* points);
/* Share of blocked rays of a cosine-weighted hemisphere (samples 1..256). */
SF_API int32_t Vevuvez_Geometry_color_by_ambient_occlusion(Geometry* g, int32_t samples, float max_distance,
                                                           float bias, int32_t seed, int32_t invert,
                                                           const IntArray* selection);
/* Distance to the surface behind each point over max_distance, 0..1. */
SF_API int32_t Vevuvez_Geometry_color_by_thickness(Geometry* g, float max_distance, float bias, int32_t samples,
                                                   float cone_angle, int32_t seed, float exponent,
                                                   int32_t both_sides, int32_t invert, const IntArray* selection);
SF_API int32_t Vevuvez_Geometry_color_by_height(Geometry* g, float dx, float dy, float dz, int32_t normalize,
                                                const IntArray* selection);
/* mode 0: the coordinate on axis 0..2; mode 1: the distance to (cx, cy, cz). */
SF_API int32_t Vevuvez_Geometry_color_by_position(Geometry* g, int32_t mode, int32_t axis, float cx, float cy,
                                                  float cz, const IntArray* selection);
/* mode 0: the normal's component on axis; mode 1: its dot with (dx, dy, dz). */
SF_API int32_t Vevuvez_Geometry_color_by_normal(Geometry* g, int32_t mode, int32_t axis, float dx, float dy,
                                                float dz, const IntArray* selection);
/* mode 0: n / 2 + 1/2; 1: |n|; 2: n clamped to 0..1. */
SF_API int32_t Vevuvez_Geometry_color_by_normals_rgb(Geometry* g, int32_t mode, const IntArray* selection);
SF_API int32_t Vevuvez_Geometry_color_by_slope(Geometry* g, float dx, float dy, float dz, const IntArray* selection);
/* The noise is scaled by amplitude twice (amplitude 2 reads four times as strong). */
SF_API int32_t Vevuvez_Geometry_color_by_noise(Geometry* g, int32_t type, int32_t seed, float frequency,
                                               float amplitude, int32_t octaves, float warp, int32_t space,
                                               const IntArray* selection);
/* Umbrella measure (method 0) or angle defect (1), smoothed 0..32 times,
 * mapping 0 raw, 1 clamped to -1..1, 2 normalised to 0..1 with the bias curve. */
SF_API int32_t Vevuvez_Geometry_color_by_curvature(Geometry* g, float scale, int32_t method, int32_t mapping,
                                                   int32_t smooth_iterations, float threshold, float bias,
                                                   int32_t absolute, int32_t invert, const IntArray* selection);
/* The pit side (concavity) or dome side (convexity), largest value 1. */
SF_API int32_t Vevuvez_Geometry_color_by_concavity(Geometry* g, float scale, int32_t method, int32_t smooth_iterations,
                                                   float threshold, float bias, int32_t invert,
                                                   const IntArray* selection);
SF_API int32_t Vevuvez_Geometry_color_by_convexity(Geometry* g, float scale, int32_t method, int32_t smooth_iterations,
                                                   float threshold, float bias, int32_t invert,
                                                   const IntArray* selection);
/* The mean open hemisphere direction per point, coloured as normals_rgb. */
SF_API int32_t Vevuvez_Geometry_color_by_bent_normals(Geometry* g, int32_t samples, float max_distance, float bias,
                                                      int32_t seed, int32_t mode, const IntArray* selection);
/* Falloff spots around blue-noise samples of the surface (spacing radius,
 * or from density when radius <= 0). */
SF_API int32_t Vevuvez_Geometry_color_by_noisepoints(Geometry* g, float radius, float density, int32_t seed,
                                                     int32_t falloff, float shape, float spot_scale,
                                                     const IntArray* selection);
/* Falloff 0..4 (linear, cosine, Gaussian, circular, quartic) around the seed
 * points; per_shell non-zero limits each seed to its own shell. */
SF_API int32_t Vevuvez_Geometry_color_by_proximity(Geometry* g, float radius, int32_t falloff, float shape,
                                                   int32_t per_shell, const IntArray* seeds);
/* Face offsets in place. The face list (faces, count) holds face indices;
 * NULL or a count of 0 means every face. Entries out of range, repeated or
 * naming a face of fewer than three corners are skipped. The new faces are
 * published as named selections of the calling thread. 0 for a NULL mesh
 * or when the face list cannot be allocated, else 1, also when nothing
 * changed.
 * Inset: each face (individual != 0) or each connected region of the listed
 * faces gets an inner copy `amount` inside its boundary, joined to it by
 * quads; untaken faces come first ("front_faces", "side_faces"). */
SF_API int32_t Vevuvez_Geometry_inset_faces(Geometry* g, const int32_t* faces, uint64_t count, float amount,
                                            int32_t individual);
/* Poke: each face becomes `segments` (0 as 1, at most 256, negative as
 * 256) rings closing in on an apex at its centroid raised by `depth` along
 * its normal; the profile (x ascending in [0, 1], y the height factor; NULL
 * for linear) shapes the ring heights ("poked_faces"). */
SF_API int32_t Vevuvez_Geometry_poke_faces(Geometry* g, const int32_t* faces, uint64_t count, float depth,
                                           int32_t segments);
SF_API int32_t Vevuvez_Geometry_poke_faces_profile(Geometry* g, const int32_t* faces, uint64_t count, float depth,
                                                   int32_t segments, const Vector2Array* profile);
/* Shell: the surface thickened by `thickness` into a solid, `offset` in
 * [-1, 1] placing it inward (-1), centred (0) or outward (1); boundary
 * edges get rim quads; even_thickness != 0 keeps walls at full thickness at
 * corners ("outer_faces", "inner_faces", "rim_faces"). 0 for a NULL mesh,
 * else 1. */
SF_API int32_t Vevuvez_Geometry_shell(Geometry* g, float thickness, float offset, int32_t even_thickness);
/* Extrusion in place of the listed faces (NULL or count 0: every face) by
 * distance + offset along their region's normals, in `segments` layers (0
 * as 1, at most 256, negative as 256) spaced by the profile (x ascending in
 * [0, 1], y the fraction of the length; NULL for even layers), each layer
 * moving its share of `inset` towards the faces' centres. Caps and walls
 * are published as "front_faces" and "side_faces". 0 for a NULL mesh or
 * when the face list cannot be allocated, else 1. */
SF_API int32_t Vevuvez_Geometry_extrude_faces(Geometry* g, const int32_t* faces, uint64_t count, float distance,
                                              float offset, float inset, int32_t segments);
SF_API int32_t Vevuvez_Geometry_extrude_faces_profile(Geometry* g, const int32_t* faces, uint64_t count,
                                                      float distance, float offset, float inset, int32_t segments,
                                                      const Vector2Array* profile);
/* Edge bevel in place. `edges` holds edge indices of the mesh's edge
 * topology (each edge an unordered point pair, numbered as the topology
 * numbers them); invalid, repeated and unsuitable entries are skipped.
 * With an option record the bevel is not carved: width (not above 0:
 * nothing happens), segments (0 as 1, above 128 as 128), profile (clamped
 * to [0, 1]; 0.5 a circular arc), boundary (non-zero: edges with one face
 * too), clamp (non-zero: overlapping offsets are clamped) and miter (0 to
 * 3, 3 automatic). NULL options carve with width 0.02, one segment,
 * profile 0.5. The profile table (x across the bevel in [0, 1], y the
 * profile parameter there; NULL for uniform) moves the profile's samples.
 * 0 for a NULL mesh or edge array, else 1 whatever the bevel achieved. */
typedef struct BevelEdgesOptions {
  float width;
  uint32_t segments;
  float profile;
  int32_t boundary;
  int32_t clamp;
  int32_t miter;
} BevelEdgesOptions;
SF_API int32_t Vevuvez_Geometry_bevel_edges(Geometry* g, const IntArray* edges, const BevelEdgesOptions* options);
SF_API int32_t Vevuvez_Geometry_bevel_edges_profile(Geometry* g, const IntArray* edges,
                                                    const BevelEdgesOptions* options, const Vector2Array* profile);
/* Copies of g stamped at each position, scaled per axis (scales: NULL,
 * one for all, or one per point), rotated by Euler degrees (R = Ry Rx Rz)
 * and moved there, merged into a new mesh. indices (NULL allowed) masks
 * the points: only those whose entry (or the single entry) is 0 get a
 * copy. NULL when g or positions is NULL, positions are empty, or no
 * handle can be had. */
SF_API Geometry* Vevuvez_Geometry_copy_to_points(Geometry* g, const VectorArray* positions,
                                                 const VectorArray* rotations, const VectorArray* scales,
                                                 const IntArray* indices);
/* Copies of mesh on the components of target (kind 0 points, 1 edges, 2
 * faces, 3 corners, others points), with local +Y along each component's
 * normal, or with the rotation (rx, ry, rz) when fixed_rotation is set;
 * scaled by (sx, sy, sz); rotation jitter (degrees) and scale jitter
 * (fraction) drawn from seed. components (NULL: all) picks them in order,
 * repeats kept, out-of-range entries dropped. NULL when a mesh is NULL or
 * no handle can be had. */
SF_API Geometry* Vevuvez_Geometry_copy_to_components(Geometry* mesh, Geometry* target, int32_t kind,
                                                     int32_t fixed_rotation, float rx, float ry, float rz, float sx,
                                                     float sy, float sz, float rotation_jitter, float scale_jitter,
                                                     int32_t seed, const IntArray* components);
/* A copy of g's point positions (empty if the copy fails); NULL for NULL. */
SF_API VectorArray* Vevuvez_Geometry_copy_positions(const Geometry* g);
/* Blend normals: the normals of mesh near other (or, with other NULL, near
 * mesh's other shells) turn toward the other surface's normal, within
 * `distance` of it and fading away from where the surfaces cross. strength
 * and balance (mesh's share; other takes the rest) are clamped to 0..1;
 * selection (NULL: all) limits which points of mesh may change. Both
 * handles' hashes are marked stale. Nothing changes for distance <= 0, an
 * empty selection, other == mesh or no contact. 0 for a NULL mesh, else 1. */
SF_API int32_t Vevuvez_Geometry_blend_normals(Geometry* mesh, Geometry* other, float distance, float strength,
                                              float balance, const IntArray* selection);
/* Colour edits of the per-point colours. Each returns 1, or 0 for a NULL
 * handle; all but clear, set_vertex_colors and copy_vertex_colors first make
 * the channel per point (per-corner colours averaged, a missing channel
 * white) and then edit every point (points NULL) or each listed point below
 * the point count in list order: a point listed twice is edited twice, an
 * empty list edits none. "Clamped" is into 0..1.
 * set_colors: the given colour, clamped. adjust_brightness: c + amount,
 * clamped. adjust_contrast: (c - 0.5) x factor + 0.5, clamped.
 * adjust_saturation: (c - L) x factor + L, clamped, L the luminance
 * 0.2126 R + 0.7152 G + 0.0722 B. clamp_colors: min where c < min, else at
 * most max (not held to 0..1). interpolate_colors: (high - low) x c + low,
 * not clamped. remap_colors: in_low..in_high onto out_low..out_high,
 * extrapolated, then clamped; in_low = in_high maps to out_low.
 * blend_colors: mode 0..9 (normal, multiply, screen, overlay, soft light,
 * hard light, dodge, burn, darken, lighten; others held to the range),
 * mixed over the colour by opacity (held to 0..1). */
SF_API int32_t Vevuvez_Geometry_set_colors(Geometry* g, float r, float gr, float b, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_adjust_brightness(Geometry* g, float amount, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_adjust_contrast(Geometry* g, float factor, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_adjust_saturation(Geometry* g, float factor, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_clamp_colors(Geometry* g, float min_r, float min_g, float min_b, float max_r,
                                             float max_g, float max_b, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_interpolate_colors(Geometry* g, float low_r, float low_g, float low_b, float high_r,
                                                   float high_g, float high_b, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_remap_colors(Geometry* g, float in_low_r, float in_low_g, float in_low_b,
                                             float in_high_r, float in_high_g, float in_high_b, float out_low_r,
                                             float out_low_g, float out_low_b, float out_high_r, float out_high_g,
                                             float out_high_b, const IntArray* points);
SF_API int32_t Vevuvez_Geometry_blend_colors(Geometry* g, float r, float gr, float b, int32_t mode, float opacity,
                                             const IntArray* points);
/* Frees the colour channel. */
SF_API int32_t Vevuvez_Geometry_clear_colors(Geometry* g);
/* Copies one colour per point into the channel (replacing per-corner
 * colours, no clamping). 1 only when the array's length is the point count
 * (at least 1) and the copy succeeds; 0 for NULL arguments. */
SF_API int32_t Vevuvez_Geometry_set_vertex_colors(Geometry* g, const VectorArray* colors);
/* A new array of the per-point colours: black for every point when the
 * mesh has no colours or has them per corner; empty when memory runs out.
 * NULL for a NULL mesh. */
SF_API VectorArray* Vevuvez_Geometry_copy_vertex_colors(const Geometry* g);
/* A reproducible random colour per point (every point, or each listed point
 * below the point count), depending only on the point's index and the
 * seed: about one in eight near-white, the others saturated near one of six
 * hues. Without points the colour channel is freed. 1, or 0 for NULL. */
SF_API int32_t Vevuvez_Geometry_random_hsv_colors(Geometry* g, uint32_t seed, const IntArray* points);
/* Subdivision in place: every face of k corners becomes k quads. smooth
 * non-zero uses the Catmull-Clark rules (creases along boundaries and
 * non-manifold edges), 0 the linear rules (midpoints and centroids, old
 * points unmoved). levels below 1 run one pass. Normals are recomputed
 * when the mesh had them; UVs, colours, corner flags and named attributes
 * follow. 0 for a NULL mesh, for levels whose result cannot fit (past
 * 2^30 corners into a pass, or more memory than the machine holds; refused
 * before the first pass) or a pass that fails (a face of fewer than three
 * corners, a repeated point, an index out of range, channels or attributes
 * of the wrong length, no memory); the mesh is then left as it was. */
SF_API int32_t Vevuvez_Geometry_subdivide(Geometry* g, int32_t smooth, int32_t levels);

/* UV projections and edits, in place; each returns 0 for a NULL handle,
 * else 1. Projections write one (u, v, 0) per corner; axis (clamped to
 * 0..2) 0 x, 1 y, 2 z. Edits change u and v of the existing channel, per
 * point or per corner, and do nothing without one. */
typedef struct Vec2 { float x, y; } Vec2;
/* The two cross coordinates stretched over the points' range to [0, 1]. */
SF_API int32_t Vevuvez_Geometry_uv_planar(Geometry* g, int32_t axis);
/* u: angle about the axis through the bounds centre; v: height along it. */
SF_API int32_t Vevuvez_Geometry_uv_cylindrical(Geometry* g, int32_t axis);
/* u: longitude about the axis; v: latitude from the bounds centre. */
SF_API int32_t Vevuvez_Geometry_uv_spherical(Geometry* g, int32_t axis);
/* Per face along its normal's main axis, over the bounds, clamped. */
SF_API int32_t Vevuvez_Geometry_uv_box(Geometry* g);
/* As box, in world units times scale, unclamped. */
SF_API int32_t Vevuvez_Geometry_uv_triplanar(Geometry* g, float scale);
/* 16 floats, column-major (NULL: identity); (X/W, Y/W) from [-1, 1] to [0, 1]. */
SF_API int32_t Vevuvez_Geometry_uv_camera_project(Geometry* g, const float* matrix);
/* u and v each stretched from their range to [0, 1]. */
SF_API int32_t Vevuvez_Geometry_uv_fit(Geometry* g);
SF_API int32_t Vevuvez_Geometry_uv_flip(Geometry* g, int32_t flip_u, int32_t flip_v);
/* Radians, about (0.5, 0.5). */
SF_API int32_t Vevuvez_Geometry_uv_rotate(Geometry* g, float angle);
/* uv * scale + offset. */
SF_API int32_t Vevuvez_Geometry_uv_transform(Geometry* g, Vec2 offset, Vec2 scale);
/* Slides the points towards their UV layout (amount 0..1), splitting UV
 * seams first; 1 lays the mesh flat. */
SF_API int32_t Vevuvez_Geometry_project_to_uvs(Geometry* g, float amount);
/* Packs the existing per-corner UV islands (seams also from the int64
 * corner attribute "uv_seam") into the unit square, in place: margin is
 * the gap between islands (used as 0..0.25, NaN as 0.002), uniform_density
 * scales every island to one texel density, orient_charts turns islands to
 * their best angle. 1 on success; 0 for a NULL handle, per-point UVs or a
 * failed pack, the mesh then unchanged. */
SF_API int32_t Vevuvez_Geometry_uv_pack(Geometry* g, float margin, int32_t uniform_density, int32_t orient_charts);
/* The settings of the automatic unwrap (seven 32-bit fields, 28 bytes). The
 * export reads a NULL pointer as the defaults {66, 0.002, 0, 0, 1, 1, 1};
 * no export passes NULL on to the charting stage, whose own defaults
 * differ ({66, 0, 1}, analytic on). */
typedef struct UvAutoUnwrapOptions {
  float feature_angle;     /* degrees (default 66); NaN reads as 66, kept within 0..180 */
  float margin;            /* gap between packed charts in UV units (default 0.002) */
  int32_t max_chart_faces; /* face limit of a chart, read unsigned: 0 none, -1 no limit */
  int32_t analytic;        /* non-zero: exact cylinder, cone, quad-tube and sphere layouts first */
  int32_t reserved;        /* not read */
  int32_t uniform_density; /* non-zero: one texel density for every chart (default 1) */
  int32_t orient_charts;   /* non-zero: charts turned to their best angle (default 1) */
} UvAutoUnwrapOptions;
/* Finds charts, marks their borders in the int64 corner attribute
 * "uv_seam" (1 on both corners of a seam edge), flattens every chart and
 * packs them into the unit square, in place. 1 on success, also for a mesh
 * without faces (which is left without UVs); 0 for a NULL handle or a
 * failure, the mesh then unchanged. */
SF_API int32_t Vevuvez_Geometry_uv_auto_unwrap(Geometry* g, const UvAutoUnwrapOptions* options);
/* The charts' seams alone, written as "uv_seam"; UVs are not touched. The
 * three values are the charting settings of UvAutoUnwrapOptions. 1 on
 * success; 0 for a NULL handle, an empty mesh or a failure (no attribute
 * written). */
SF_API int32_t Vevuvez_Geometry_uv_seam(Geometry* g, float feature_angle, int32_t max_chart_faces, int32_t analytic);
/* Flattens every chart that the existing seams (the int64 corner attribute
 * "uv_seam", else the discontinuities of the per-corner UVs) bound, in
 * place, writing per-corner UVs: relax_iterations is the chart solve's
 * relaxation count (0 = automatic), analytic nonzero tries the exact
 * cylinder, cone, quad-tube and sphere layouts first. 1 on success; 0 for
 * a NULL handle, an empty mesh or a chart that cannot be flattened, every
 * old UV then kept. */
SF_API int32_t Vevuvez_Geometry_uv_unfold(Geometry* g, int32_t relax_iterations, int32_t analytic);
/* Face paths from start to target, start first, as a new face list (empty
 * when a face is out of range, unreachable or, for the loop, off the
 * straight quad loop); NULL for a NULL mesh. */
SF_API IntArray* Vevuvez_Geometry_face_loop(Geometry* g, int32_t start, int32_t target);
SF_API IntArray* Vevuvez_Geometry_face_shortest_path(Geometry* g, int32_t start, int32_t target);
SF_API IntArray* Vevuvez_Geometry_face_straightest_path(Geometry* g, int32_t start, int32_t target);

/* Normal operations, in place on the per-point normals. sel (NULL for
 * every point) limits the change to the listed points; a non-NULL empty
 * selection changes nothing. Operations that need normals compute smooth
 * ones first when the mesh has none per point. Each returns 0 for a NULL
 * handle, else 1 (the cached hash is marked stale either way). */
SF_API int32_t Vevuvez_Geometry_compute_normals(Geometry* g);
/* Smooth normals, hard edges cleared; reset is the same function. */
SF_API int32_t Vevuvez_Geometry_soften_normals(Geometry* g, const IntArray* sel);
SF_API int32_t Vevuvez_Geometry_reset_normals(Geometry* g, const IntArray* sel);
/* Every edge hard. */
SF_API int32_t Vevuvez_Geometry_harden_normals(Geometry* g, const IntArray* sel);
/* Edges whose faces meet at more than angle degrees made hard. */
SF_API int32_t Vevuvez_Geometry_set_normals_angle(Geometry* g, float angle, const IntArray* sel);
/* Faces weighted by area and corner angle; faces under area_fraction
 * (0..1) of the largest area weigh by the square of their share; hard
 * edges by angle first when angle < 180; flip != 0 negates. */
SF_API int32_t Vevuvez_Geometry_face_weighted_normals(Geometry* g, float area_fraction, float angle, int32_t flip,
                                                      const IntArray* sel);
/* Normals of the closest spot on the convex hull of at most max_points
 * points (0: 64), grown by offset about its centre, blended in by strength
 * (0..1); too few or flat points spherify about the bounds centre. */
SF_API int32_t Vevuvez_Geometry_bounded_normals(Geometry* g, int32_t max_points, float offset, float strength,
                                                const IntArray* sel);
/* Rounds (at least 1) of moving normals towards their neighbours' mean by
 * amount (0..1). */
SF_API int32_t Vevuvez_Geometry_blur_normals(Geometry* g, int32_t iterations, float amount, const IntArray* sel);
/* Towards (inflate, amount 0..1) or away from (sharpen, amount 0..2) the
 * neighbours' direction; iterations <= 0 does nothing. */
SF_API int32_t Vevuvez_Geometry_inflate_normals(Geometry* g, float amount, int32_t iterations, const IntArray* sel);
SF_API int32_t Vevuvez_Geometry_sharpen_normals(Geometry* g, float amount, int32_t iterations, const IntArray* sel);
/* Negates the normals; the faces keep their winding. */
SF_API int32_t Vevuvez_Geometry_flip_normals(Geometry* g, const IntArray* sel);
/* Shaping, strength 0..1: normals turned by the Euler angles (degrees,
 * R = Ry Rx Rz); towards one direction ((0, 0, 0) reads as +Y); away from
 * a centre; away from an axis through a centre. use_bounds_centre != 0
 * takes the centre of the bounds instead. */
SF_API int32_t Vevuvez_Geometry_orient_normals(Geometry* g, float x, float y, float z, float strength,
                                               const IntArray* sel);
SF_API int32_t Vevuvez_Geometry_planar_normals(Geometry* g, float x, float y, float z, float strength,
                                               const IntArray* sel);
SF_API int32_t Vevuvez_Geometry_spherify_normals(Geometry* g, float cx, float cy, float cz, int32_t use_bounds_centre,
                                                 float strength, const IntArray* sel);
SF_API int32_t Vevuvez_Geometry_cylindrify_normals(Geometry* g, float ax, float ay, float az, float cx, float cy,
                                                   float cz, int32_t use_bounds_centre, float strength,
                                                   const IntArray* sel);
/* Blur: rounds (at least 1) of moving values towards their edge
 * neighbours' mean by strength (0..1); points (NULL for all) limits the
 * change, every point still feeding its neighbours. Colours become per
 * point and stay in [0, 1]; returns 0 for NULL, else 1. */
SF_API int32_t Vevuvez_Geometry_blur_colors(Geometry* g, int32_t iterations, float strength, const IntArray* points);
/* attribute 0 positions, 1 normals (per point only, made unit), 2 colours,
 * 3 UVs (per-corner UVs come out shared per point); others clamped into
 * 0..3. clamp != 0 holds results to [0, 1]. 1 when blurred, 0 for NULL or
 * when the attribute cannot be blurred. */
SF_API int32_t Vevuvez_Geometry_blur_attribute(Geometry* g, int32_t attribute, int32_t iterations, float strength,
                                               int32_t clamp, const IntArray* points);

/* Deformers, in place; each returns 1 (0 for a NULL mesh), also when it
 * changed nothing. Axes: 0 x, 1 y, 2 z; the plain forms read any other
 * value (negatives too) as z, the _ex and _laplacian forms clamp to 0..2.
 * Angles in degrees. The pivot (px, py, pz) is replaced by the bounds
 * centre when use_centre is non-zero. The plain forms work over the whole
 * bounds along the axis; the _ex forms over the fractions start..end of it,
 * clamp non-zero holding points beyond it to its end sections. The
 * _laplacian forms deform like _ex but keep the surface detail turning
 * with the surface. Bend, skew, taper and twist carry per-point normals
 * (bend only over the whole range), other stored normals become per-point
 * ones; warp, wave, spherize and relax keep per-corner normals. */
SF_API int32_t Vevuvez_Geometry_bend(Geometry* g, int32_t axis, int32_t bend_axis, float angle, float px, float py,
                                     float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_skew(Geometry* g, int32_t axis, float angle, float direction, float px, float py,
                                     float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_taper(Geometry* g, int32_t axis, float amount, float px, float py, float pz,
                                      int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_twist(Geometry* g, int32_t axis, float angle, float px, float py, float pz,
                                      int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_warp(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                     float frequency, float phase, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_wave(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                     float wavelength, float phase, float decay, int32_t radial, float px, float py,
                                     float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_bend_ex(Geometry* g, int32_t axis, int32_t bend_axis, float angle, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_skew_ex(Geometry* g, int32_t axis, float angle, float direction, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_taper_ex(Geometry* g, int32_t axis, float amount, float start, float end,
                                         int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_twist_ex(Geometry* g, int32_t axis, float angle, float start, float end,
                                         int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_warp_ex(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                        float frequency, float phase, float start, float end, int32_t clamp, float px,
                                        float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_wave_ex(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                        float wavelength, float phase, float decay, int32_t radial, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_bend_laplacian(Geometry* g, int32_t axis, int32_t bend_axis, float angle,
                                               float start, float end, int32_t clamp, float px, float py, float pz,
                                               int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_skew_laplacian(Geometry* g, int32_t axis, float angle, float direction, float start,
                                               float end, int32_t clamp, float px, float py, float pz,
                                               int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_taper_laplacian(Geometry* g, int32_t axis, float amount, float start, float end,
                                                int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_twist_laplacian(Geometry* g, int32_t axis, float angle, float start, float end,
                                                int32_t clamp, float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_warp_laplacian(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                               float frequency, float phase, float start, float end, int32_t clamp,
                                               float px, float py, float pz, int32_t use_centre);
SF_API int32_t Vevuvez_Geometry_wave_laplacian(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                               float wavelength, float phase, float decay, int32_t radial,
                                               float start, float end, int32_t clamp, float px, float py, float pz,
                                               int32_t use_centre);
/* Moves every point the fraction amount (at most 1; negative: nothing) of
 * the way onto the sphere of radius (not positive: the farthest point's
 * distance) about (cx, cy, cz). */
SF_API int32_t Vevuvez_Geometry_spherize(Geometry* g, float amount, float radius, float cx, float cy, float cz,
                                         int32_t use_centre);
/* Moves points towards the mean of their edge neighbours, iterations
 * times by strength; pin_boundary keeps the open border fixed; feature > 0
 * smooths mainly pointed vertices (the higher, the fewer). */
SF_API int32_t Vevuvez_Geometry_relax(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary,
                                      float feature);
/* Smooths the open border only, each point towards its border neighbours. */
SF_API int32_t Vevuvez_Geometry_boundary_smooth(Geometry* g, int32_t iterations, float strength);
/* Copies positions over the points; 0 for NULL or a length other than the
 * point count (the mesh unchanged), else 1. */
SF_API int32_t Vevuvez_Geometry_set_vertex_positions(Geometry* g, const VectorArray* positions);
/* Fitting the bounds into a target box. Anchors run from -1 (minimum
 * side) to +1 (maximum side); axis_mask bits x, y, z (0: all, 8 and above
 * invalid); fit_mode 0 uniform inside, 1 uniform fill, 2 per axis, 3 move
 * only. Every float must be finite, sizes and margins >= 0 with
 * size - 2 margin >= 0. */
typedef struct MatchSizeOptions {
  float target_center[3];
  float target_size[3];
  float source_anchor[3];
  float target_anchor[3];
  float extra_offset[3];
  float margin[3];
  uint32_t axis_mask;
  uint32_t fit_mode;
} MatchSizeOptions;
/* 1 after fitting; 0 (mesh and hash as they were) for a NULL mesh or
 * options, invalid options, or a point or result that is not finite. */
SF_API int32_t Vevuvez_Geometry_match_size(Geometry* g, const MatchSizeOptions* options);

/* ------------------------------------------------ booleans */
/* Options of a boolean (NULL for the defaults: normals recomputed, tolerance
 * automatic). tolerance is the solid kernel's distance tolerance; 0 or less
 * derives one from the operands. */
typedef struct BooleanApiOptions {
  int32_t recompute_normals;
  int32_t spare_flag_a;
  int32_t spare_flag_b;
  float tolerance;
} BooleanApiOptions;
/* A new mesh: a union b (operation 0), a minus b (1) or a intersect b (2);
 * below 0 counts as 0, above 2 as 2. Operands stay unchanged; open ones are
 * repaired first, and uvs, colours, normals and named attributes come along.
 * A boolean that fails (an invalid operand, the kernel giving up) gives a
 * handle holding an empty mesh. NULL for a NULL operand or when no handle
 * can be had. Released with Duvezaz_uravovu_didoradu. */
SF_API Geometry* Ridazed_Ozovivuv_odozude(Geometry* a, Geometry* b, int32_t operation, const BooleanApiOptions* options);

/* ------------------------------------------------ model-IO errors */
/* The one-line reason of the last failed model load or save, shared by the
 * whole process: "operation: reason". Never NULL; empty before any failure.
 * A later success does not clear it. The caller never frees it. */
SF_API const char* Vevuvez_Geometry_last_io_error(void);
/* A mesh read from a model file, the reader chosen by the path's extension
 * (obj, stl, ply, fbx, gltf, glb, usd, usda, usdc, usdz, blend; any case).
 * NULL for a NULL or empty path ("Vevuvez_Geometry_load: no path") or
 * when the read fails, with the reason in Vevuvez_Geometry_last_io_error
 * naming the file: "operation: reason (path)" when the reason did not.
 * Released with Duvezaz_uravovu_didoradu. */
SF_API Geometry* Vevuvez_Geometry_load(const char* path);
/* Writes g to path: format 1 OBJ, 2 STL, 3 FBX, 4 glTF, 5 GLB; 0, a
 * negative code or a code above 5 choose by the path's extension. 1 on
 * success; 0 for a NULL handle or a NULL or empty path (nothing written;
 * "Vevuvez_Geometry_save: no mesh (NULL handle)" or "...: no path") or a
 * failed write, with the reason in the error line. */
SF_API int32_t Vevuvez_Geometry_save(Geometry* g, const char* path, int32_t format);

/* ------------------------------------------------ Curves */
/* A set of polylines, open or closed, with per-point radius, roll, normal
 * and colour, point ids and named attributes. Released with
 * Vevuvez_release_curves. In-place edits return 1 (0 for a NULL handle);
 * creating functions return a new handle or NULL. A handle must not be used
 * by two calls at the same time. In this family "segment" means a curve. */
typedef struct Curves Curves;
/* The cable builder; its strands are handed out as a curve set. */
typedef struct CableBuilder CableBuilder;

/* The scripting layer's flat curves (64 bytes). from_zw reads the counts
 * and buffers (closed optional; point_count 0 or the sum of the counts);
 * to_zw writes the counts and, unless x is NULL, fills every buffer given:
 * size them from a first call with x NULL, the engine cannot check them. */
typedef struct ZwCurves {
  uint64_t curve_count;
  uint64_t point_count;
  uint32_t closed_valid; /* to_zw: 1 when there is one closed flag per curve */
  uint32_t reserved;
  float* x;
  float* y;
  float* z;
  int32_t* points_per_curve;
  int32_t* closed;
} ZwCurves;

SF_API void Vevuvez_release_curves(Curves* c);
/* A deep copy (stored frames, attributes and ids included); NULL when any
 * part cannot be allocated. */
SF_API Curves* Vevuvez_Curves_copy(const Curves* c);
/* Appends src's curves behind dst's (src may be dst); 0 when refused
 * (ids or points beyond what the set can number). */
SF_API int32_t Vevuvez_Curves_append(Curves* dst, Curves* src);
SF_API uint64_t Vevuvez_Curves_hash(const Curves* c);
SF_API int32_t Vevuvez_Curves_bounds(const Curves* c, float* min_x, float* min_y, float* min_z, float* max_x,
                                     float* max_y, float* max_z);
SF_API uint64_t Vevuvez_Curves_point_count(const Curves* c);
/* The number of curves. */
SF_API uint64_t Vevuvez_Curves_segment_count(const Curves* c);
/* The handle itself, for native code of this process. */
SF_API void* Vevuvez_Curves_native(Curves* c);

SF_API Curves* Vevuvez_Curves_from_zw(const ZwCurves* d);
SF_API int32_t Vevuvez_Curves_to_zw(const Curves* c, ZwCurves* d);
/* An empty set when the offsets are not 0 .. point count, non-decreasing. */
SF_API Curves* Vevuvez_Curves_create_from_arrays(const VectorArray* positions, const IntArray* offsets,
                                                 const IntArray* closed);
SF_API Curves* Vevuvez_Curves_from_points(const VectorArray* points, int32_t closed);
/* Each copies one array into a buffer of `capacity` entries (points for
 * the xyz one); 0 when the buffer is too small. */
SF_API int32_t Vevuvez_Curves_write_closed(const Curves* c, int32_t* buffer, uint64_t capacity);
SF_API int32_t Vevuvez_Curves_write_positions_xyz(const Curves* c, float* buffer, uint64_t capacity);
SF_API int32_t Vevuvez_Curves_write_segment_offsets(const Curves* c, int32_t* buffer, uint64_t capacity);

/* Domains: 5 one value per curve, 6 one value per point. Transfer modes
 * (clamped to 0..3): 0 copy when the counts match, else closest location;
 * 1 copy or nearest element; 2 closest location; 3 nearest element. */
SF_API int32_t Vevuvez_Curves_clear_attrs(Curves* c);
SF_API int32_t Vevuvez_Curves_remove_attr(Curves* c, const char* name, int32_t domain);
SF_API int32_t Vevuvez_Curves_transfer_attribute(Curves* dst, const Curves* src, const char* name, int32_t domain,
                                                 int32_t mode, float max_distance);
SF_API int32_t Vevuvez_Curves_transfer_all_attributes(Curves* dst, const Curves* src, int32_t mode,
                                                      float max_distance);

/* Lengths along all curves laid end to end; t is a fraction of the total
 * when normalized is non-zero. */
SF_API float Vevuvez_Curves_total_length(Curves* c);
SF_API int32_t Vevuvez_Curves_point_at(Curves* c, float t, int32_t normalized, float* x, float* y, float* z);
SF_API int32_t Vevuvez_Curves_sample(Curves* c, float t, int32_t normalized, float* x, float* y, float* z);
SF_API int32_t Vevuvez_Curves_tangent_at(Curves* c, float t, int32_t normalized, float* x, float* y, float* z);

/* Closest location on the curves for every point: four new arrays (every
 * output NULL on failure). */
SF_API int32_t Vevuvez_Curves_project_points(Curves* c, const VectorArray* points, int32_t normalized,
                                             FloatArray** parameters, FloatArray** distances,
                                             VectorArray** closest_points, IntArray** curve_indices);
/* Convex outline of the points seen along an axis (0 x, 1 y, other z). */
SF_API Curves* Vevuvez_Curves_point_convex(const VectorArray* points, int32_t plane);

/* --- Curves: detangle */
/* A new set whose curves keep at least `separation` between their centre
 * lines (<= 0: the sum of the radii at the closest points), pushed apart in
 * at most `iterations` iterations while keeping their shape; stiffness 0..1
 * scales every step, pin_ends fixes the ends of open curves, bias 0..1 leans
 * the pushes towards the direction, spread shares a push over that arc
 * length. NULL for a NULL set or when memory runs short. */
SF_API Curves* Vevuvez_Curves_detangle(const Curves* curves, float separation, int32_t iterations, float stiffness,
                                       int32_t pin_ends, float bias, float direction_x, float direction_y,
                                       float direction_z, float spread);

/* --- Curves: shrinkwrap */
/* A new set whose points moved onto the target: mode 0 to the closest
 * surface point, 1 along the direction (normalised), 2 along each point's
 * frame normal, 3 as 1 with the offset taken along the ray, 4 every closed
 * curve wrapped around the target's cut in its plane; any other mode acts
 * as 1. Points stay `offset` off the surface (0-3: along the triangle's
 * normal, or the ray in mode 3; 4: outside the cut); max_distance > 0
 * limits the search (0-3) or any point's move (4). Points without a hit
 * stay; nothing is clamped, and a non-finite offset or max_distance gives
 * a copy. NULL for a NULL handle or when memory runs short. */
SF_API Curves* Vevuvez_Curves_shrinkwrap(const Curves* curves, Geometry* target, int32_t mode, float direction_x,
                                         float direction_y, float direction_z, float offset, float max_distance);

/* --- resampling, simplification, splitting, editing and filters of curves.
 * The building ones return a new set (an empty one for an empty source) and
 * NULL for a NULL handle; flags count non-zero as 1. */
/* Samples every `spacing` along each curve (adaptive: denser where it
 * bends); keep_end adds an open curve's end point. spacing <= 0: a copy.
 * Builds the source's length cache, hence the non-const handle. NULL for a
 * NULL handle or when memory runs short. */
SF_API Curves* Vevuvez_Curves_resample(Curves* c, float spacing, int32_t keep_end, int32_t adaptive);
/* count points per curve, evenly spaced; count < 1: a copy. The flag
 * changes nothing. */
SF_API Curves* Vevuvez_Curves_resample_by_count(Curves* c, int32_t count, int32_t flag);
/* Splines through the points, subdivisions steps per segment (<= 0: 4 for
 * Bezier, 1 for Catmull-Rom); positions only. flag 0 ends a closed curve
 * with one more copy of its first point. */
SF_API Curves* Vevuvez_Curves_resample_bezier_auto(const Curves* c, int32_t subdivisions, float tangent_scale,
                                                   float tension, int32_t flag);
SF_API Curves* Vevuvez_Curves_resample_catmull_rom(const Curves* c, int32_t subdivisions, float tension,
                                                   int32_t flag);
/* One bend value per point in [0, 1]: 0 straight on, 0.5 a right angle, 1
 * turning back. */
SF_API FloatArray* Vevuvez_Curves_curvature(const Curves* c, float strength, int32_t smooth_iterations, float bias);
/* Keeps the points bending at least curvature_threshold or at least
 * distance_threshold off their neighbours' segment (both <= 0: a copy). */
SF_API Curves* Vevuvez_Curves_simplify(const Curves* c, float curvature_threshold, float distance_threshold);
/* Ramer-Douglas-Peucker: points more than tolerance off the chord stay. */
SF_API Curves* Vevuvez_Curves_simplify_rdp(const Curves* c, float tolerance);
/* Cuts every curve at the params (fractions of its length when
 * normalized, else arc lengths); every piece is open. */
SF_API Curves* Vevuvez_Curves_split_at_params(const Curves* c, const FloatArray* params, int32_t normalized);
/* Keeps curve i from starts[i] to ends[i] (a single value serves every
 * curve; empty arrays mean 0 and 1). */
SF_API Curves* Vevuvez_Curves_slice(const Curves* c, const FloatArray* starts, const FloatArray* ends,
                                    int32_t normalized);
/* Slices from a start drawn in [lo, hi) to an end drawn in [1 + lo, 1 + hi),
 * lo and hi the smaller and larger jitter; `unused` is ignored, negative
 * seeds count as 0. */
SF_API Curves* Vevuvez_Curves_slice_randomized(const Curves* c, float jitter_a, float jitter_b, float unused,
                                               int32_t seed, int32_t normalized);
/* Removes the curves at the indices (read as unsigned; others ignored). */
SF_API int32_t Vevuvez_Curves_delete_segments(Curves* c, const IntArray* indices);
/* The pieces on one side of the plane through (px, py, pz): keep_positive
 * keeps the side the normal points into; a zero normal is (0, 1, 0). */
SF_API Curves* Vevuvez_Curves_crop(const Curves* c, float px, float py, float pz, float nx, float ny, float nz,
                                   int32_t keep_positive);
/* Reverses every curve with its channels, ids, point attributes and stored
 * frames, in place; the flag changes nothing. */
SF_API int32_t Vevuvez_Curves_reverse(Curves* c, int32_t flag);
/* One bit per point. Modes (clamped to 0..5): 0 equal, 1 not equal, 2
 * greater, 3 less, 4 at least, 5 at most. */
SF_API BitArray* Vevuvez_Curves_filter_bend_angle(const Curves* c, float angle, int32_t mode);
SF_API BitArray* Vevuvez_Curves_filter_boundary(const Curves* c);
SF_API BitArray* Vevuvez_Curves_filter_neighbor_count(const Curves* c, int32_t count, int32_t mode);
/* Fits the box of the points to the options, in place; stored frames are
 * dropped unless the scale is 1. 0 (nothing changed) for a NULL handle or
 * options, rejected options or unusable points. */
SF_API int32_t Vevuvez_Curves_match_size(Curves* c, const MatchSizeOptions* options);

/* --- curve networks: merge, bridge, expand and extend, extrude, symmetry.
 * Each returns a new handle (NULL for a NULL curves handle) and leaves its
 * argument unchanged, except Vevuvez_Curves_extend. */
/* Points within the absolute tolerance become one point and crossings of
 * different curves get one shared point; every curve is cut where it meets
 * another, never joined to one. All result points carry ids: one id per
 * network node. A tolerance not above 0 (or not finite) is 0. */
SF_API Curves* Vevuvez_Curves_merge(const Curves* c, float tolerance);
/* New curves between free ends of open curves, paired greedily in end
 * order with the nearest free end of another curve (mode 1: only ends
 * that face each other). count interior points per bridge (below 1: 1),
 * or with adaptive the gap over the curves' mean segment length (two
 * curves without length: count). max_distance 0 or less: no limit; blend
 * 0 straight to 1 cubic; tension in [-1, 1]. The last three floats are
 * ignored. */
SF_API Curves* Vevuvez_Curves_bridge(const Curves* c, int32_t mode, int32_t count, int32_t adaptive,
                                     float max_distance, float blend, float tension, float unused_a,
                                     float unused_b, float unused_c);
/* One new point beyond each end of every open curve of two or more points,
 * at distance along the end direction (blend in [0, 1] mixes in the
 * direction from two points in). Closed curves stay as they are.
 * Vevuvez_Curves_expand returns a new handle; Vevuvez_Curves_extend
 * replaces the content of its argument and returns 1 (0 for NULL). */
SF_API Curves* Vevuvez_Curves_expand(const Curves* c, float distance, float blend);
SF_API int32_t Vevuvez_Curves_extend(Curves* c, float distance, float blend);
/* A straight curve of segments + 1 points (segments below 1: 1) grown out
 * of every selected point (selection NULL or empty: all) along the frame's
 * tangent (direction <= 0), binormal (1) or normal (>= 2), tilted by angle
 * degrees; length random per point in [length, length_max) from the seed
 * (equal: fixed); ramp (NULL: even) spaces the points. connect adds a
 * two-point tie between the grown curves of consecutive points at every
 * level (not across a closed curve's closing pair). The result holds only
 * the grown curves and ties; past the largest point count it is empty. */
SF_API Curves* Vevuvez_Curves_extrude(const Curves* c, float length, int32_t direction, int32_t segments,
                                      int32_t connect, float angle, const Vector2Array* ramp,
                                      const IntArray* selection, float length_max, int32_t seed);
/* Copies of every curve offset sideways in the plane of its frame's normal
 * and binormal: over an arc of spread degrees (|spread| > 0.001) at a
 * radius random per copy in [radius, radius_max) from the seed (equal:
 * fixed), or lined up at radius x (u + 1) / copies (mirror: on both sides).
 * angle (degrees) is added to every point's roll. per_point: the copies of
 * each point form one open curve instead. keep_source appends the source
 * curves after the copies. Past the largest point count no copies are
 * made. */
SF_API Curves* Vevuvez_Curves_symmetry(const Curves* c, float radius, int32_t copies, int32_t per_point, float angle,
                                       int32_t mirror, int32_t keep_source, float spread, float radius_max,
                                       int32_t seed);

/* --- curve replication: copies at points, hairs along curves, coils.
 * Each returns a new handle; NULL only for the NULL arguments named. */
/* One copy of the source at every chosen point, scaled, turned by Euler
 * angles in degrees (Ry Rx Rz: z first) and moved there. rotations and
 * scales: one value for all, one per point, defaults past their end.
 * indices (NULL or empty: all points): one element for all, else one per
 * point (points past it get none); only 0 gives a copy. NULL when source
 * or points is NULL or points is empty; an empty set when nothing is
 * copied or the copies would pass the largest point count. */
SF_API Curves* Vevuvez_Curves_copy_to_points(const Curves* source, const VectorArray* points,
                                             const VectorArray* rotations, const VectorArray* scales,
                                             const IntArray* indices);
/* Straight hairs of segments + 1 points (segments below 1: 1) out of
 * positions along all curves end to end: placement (clamped to 0..2) 0 at
 * every step-th point of each curve, 1 count positions evenly spaced, 2
 * count positions at random; only positions between t_start and t_end
 * (fractions of the total length, held to [0, 1]). direction (clamped to
 * 0..2): 0 toward +Y made perpendicular to the curve, 1 sideways, 2 at a
 * random angle around it. length (below 0: 0) varies by up to
 * length_jitter either way, never below 0. The seed fixes positions,
 * angles and lengths. */
SF_API Curves* Vevuvez_Curves_scatter(const Curves* c, int32_t placement, int32_t direction, int32_t count,
                                      int32_t step, float t_start, float t_end, float length, int32_t segments,
                                      float length_jitter, int32_t seed);
/* One open coil around every curve of two or more points and some length:
 * samples points per pass (0 or below: 64), radius from the curve, turns
 * per pass, passes x pass_scale passes (either near 0: 1; an open curve is
 * run back and forth, a closed one around), coil_phase in turns,
 * path_phase in passes. */
SF_API Curves* Vevuvez_Curves_curl(const Curves* c, float radius, float turns, float passes, float pass_scale,
                                   float coil_phase, float path_phase, int32_t samples);

/* --- curve deformers, transforms and lift. In place unless said otherwise:
 * 0 for a NULL handle, else 1. Axes 0 x, 1 y, 2 z (read as unsigned, above
 * 2 means z); angles in degrees. The axis deformers work over a range
 * (start, end fractions of the box along the axis; clamp holds t to
 * [0, 1]) about a pivot (auto_pivot: the box centre), over the whole set
 * or each curve in its own box (per_curve); the _ex forms add a mirror
 * flag and reference point below which the amount flips sign. */
SF_API int32_t Vevuvez_Curves_bend(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, float start,
                                   float end, int32_t clamp, float px, float py, float pz, int32_t auto_pivot,
                                   int32_t per_curve);
SF_API int32_t Vevuvez_Curves_bend_ex(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, float start,
                                      float end, int32_t clamp, float px, float py, float pz, int32_t auto_pivot,
                                      int32_t per_curve, int32_t mirror, float rx, float ry, float rz);
SF_API int32_t Vevuvez_Curves_twist(Curves* c, int32_t axis, float angle, float start, float end, int32_t clamp,
                                    float px, float py, float pz, int32_t auto_pivot, int32_t per_curve);
SF_API int32_t Vevuvez_Curves_twist_ex(Curves* c, int32_t axis, float angle, float start, float end, int32_t clamp,
                                       float px, float py, float pz, int32_t auto_pivot, int32_t per_curve,
                                       int32_t mirror, float rx, float ry, float rz);
/* The cross-section scales from 1 to end_scale; points sharing an id are
 * not welded. */
SF_API int32_t Vevuvez_Curves_taper(Curves* c, int32_t axis, float end_scale, float start, float end, int32_t clamp,
                                    float px, float py, float pz, int32_t auto_pivot, int32_t per_curve);
SF_API int32_t Vevuvez_Curves_taper_ex(Curves* c, int32_t axis, float end_scale, float start, float end,
                                       int32_t clamp, float px, float py, float pz, int32_t auto_pivot,
                                       int32_t per_curve, int32_t mirror, float rx, float ry, float rz);
/* Adds amplitude sin(2 pi (frequency t + phase)) along displace_axis; the
 * pivot has no effect. */
SF_API int32_t Vevuvez_Curves_warp(Curves* c, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                                   float phase, float start, float end, int32_t clamp, float px, float py, float pz,
                                   int32_t auto_pivot, int32_t per_curve);
SF_API int32_t Vevuvez_Curves_warp_ex(Curves* c, int32_t axis, int32_t displace_axis, float amplitude,
                                      float frequency, float phase, float start, float end, int32_t clamp, float px,
                                      float py, float pz, int32_t auto_pivot, int32_t per_curve, int32_t mirror,
                                      float rx, float ry, float rz);
/* Fractal noise on the points, its detail limited by the point spacing and
 * its part along the curve removed. */
SF_API int32_t Vevuvez_Curves_noise(Curves* c, int32_t kind, int32_t seed, float frequency, float amplitude,
                                    int32_t octaves, float warp);
/* Every point moves distance along its curve's carried normal (first normal
 * from the up vector); points of one-point curves stay. */
SF_API int32_t Vevuvez_Curves_offset(Curves* c, float distance, float ux, float uy, float uz);
/* Neighbour averaging, 2 x iterations passes; strengths above 0.5 alternate
 * passes of 0.5 and strength - 0.5. Smooth is relax at half the strength. */
SF_API int32_t Vevuvez_Curves_relax(Curves* c, int32_t iterations, float strength);
SF_API int32_t Vevuvez_Curves_smooth(Curves* c, int32_t iterations, float strength);
/* Roll channel blended towards angle (mode 1: blend x angle added), each
 * curve turned about its chord by blend x angle. */
SF_API int32_t Vevuvez_Curves_roll(Curves* c, float angle, float blend, int32_t mode);
/* Roll from each point's turn about +y, smoothed `passes` (rounded) times
 * and blended in. */
SF_API int32_t Vevuvez_Curves_bank(Curves* c, float angle, float passes, float blend);
/* Replaces the set by nx x ny x nz copies (x innermost), copy v turned by v x
 * the rotation (Ry Rx Rz, z first, about the origin) and scaled by scale^v,
 * then offset on the grid (centred when centre is set) and jittered. The
 * result has no roll, ids or attributes. */
SF_API int32_t Vevuvez_Curves_array(Curves* c, int32_t nx, int32_t ny, int32_t nz, float sx, float sy, float sz,
                                    float rx, float ry, float rz, float kx, float ky, float kz, int32_t centre,
                                    float jx, float jy, float jz, uint32_t seed);
/* Turns by Rz Ry Rx (x first) about the origin; normals follow when there
 * is one per point. */
SF_API int32_t Vevuvez_Curves_rotate_euler(Curves* c, float x, float y, float z);
SF_API int32_t Vevuvez_Curves_scale_xyz(Curves* c, float x, float y, float z);
SF_API int32_t Vevuvez_Curves_scale_uniform(Curves* c, float factor);
SF_API int32_t Vevuvez_Curves_translate(Curves* c, float x, float y, float z);
/* Point j of n moves by j / (n - 1) x offset, per curve or over the whole
 * point order. */
SF_API int32_t Vevuvez_Curves_translate_ramp(Curves* c, float x, float y, float z, int32_t per_curve);
/* Radius x (start + (end - start) t'), t the arc length along all curves end
 * to end mapped through the ramp range; the flag has no effect. */
SF_API int32_t Vevuvez_Curves_thickness_ramp(Curves* c, float start_factor, float end_factor, float ramp_start,
                                             float ramp_end, int32_t flag);
/* A new set: open curves lifted from an anchor (0 start, 1 end, 2 middle) by
 * a per-curve amount drawn in [amount, amount_b] (1 = a quarter turn at the
 * far end) plus curl full turns; axis 0 and 2 lift about the side vector, 1
 * turns about the down normal. NULL for a NULL set. */
SF_API Curves* Vevuvez_Curves_lift(const Curves* c, float amount, float curl, int32_t anchor, float falloff,
                                   int32_t axis, const Vector2Array* profile, const IntArray* selection,
                                   float amount_b, int32_t seed);
/* A new mesh: g bent along the curves taken as one path in order. axis 1..3
 * picks x, y, z (anything else the longest); the mesh covers span (held to
 * [0.0001, 1]) of the path's length at position (held to [0, 1]) along the
 * rest, its cross-section upright in transported frames. An unchanged copy
 * when the curves give no path or the mesh has no faces; NULL for a NULL
 * handle. */
SF_API Geometry* Vevuvez_Geometry_deform_along_curves(const Geometry* g, const Curves* curves, int32_t axis);
SF_API Geometry* Vevuvez_Geometry_deform_along_curves_ex(const Geometry* g, const Curves* curves, int32_t axis,
                                                         float position, float span);

/* --- curve generators: primitive shapes. Each returns a new handle (NULL only
 * when none can be had). Lines run along +Y; rectangle, circle, arc and
 * spiral lie in XY at z = cz; the helix winds about Y; the grid lies in XZ;
 * strands rise along +Y. Shapes past the largest point count come back
 * empty. */
SF_API Curves* Vevuvez_Curves_create_line(float cx, float cy, float cz, float length, int32_t segments);
SF_API Curves* Vevuvez_Curves_create_line_from_to(float x0, float y0, float z0, float x1, float y1, float z1,
                                                  int32_t segments);
SF_API Curves* Vevuvez_Curves_create_rectangle(float cx, float cy, float cz, float width, float height,
                                               float corner_radius, int32_t corner_segments);
SF_API Curves* Vevuvez_Curves_create_square(float cx, float cy, float cz, float size, float corner_radius,
                                            int32_t corner_segments);
SF_API Curves* Vevuvez_Curves_create_circle(float cx, float cy, float cz, float radius, int32_t segments);
/* Angles in degrees, not wrapped. */
SF_API Curves* Vevuvez_Curves_create_arc(float cx, float cy, float cz, float radius, float start_angle,
                                         float end_angle, int32_t segments);
SF_API Curves* Vevuvez_Curves_create_helix(float cx, float cy, float cz, float radius, float height, float turns,
                                           int32_t segments);
SF_API Curves* Vevuvez_Curves_create_spiral(float cx, float cy, float cz, float start_radius, float end_radius,
                                            float turns, int32_t segments);
SF_API Curves* Vevuvez_Curves_create_trefoil(float cx, float cy, float cz, float scale, int32_t segments);
/* Minor, major and the two centre lines in fixed colours and radii; border
 * non-zero adds the outline. */
SF_API Curves* Vevuvez_Curves_create_grid(float cx, float cy, float cz, float half_size, float spacing,
                                          int32_t major_every, int32_t border);
SF_API Curves* Vevuvez_Curves_create_hex_grid(float cx, float cy, float cz, float radius, float rings, float height,
                                              int32_t segments);
SF_API Curves* Vevuvez_Curves_create_fibonacci_spiral(float cx, float cy, float cz, float radius,
                                                      float angle_divisor, float step_y, float max_radius,
                                                      int32_t count, float angle_offset, float length,
                                                      int32_t segments);
/* Straight strands on blue-noise roots of a disk (shape 1), a sphere (2) or
 * a square (other values), along the surface normal. */
SF_API Curves* Vevuvez_Curves_create_noisepoints_strands(float cx, float cy, float cz, float size, float density,
                                                         float length, int32_t segments, int32_t shape,
                                                         int32_t seed, int32_t max_count);

/* --- curves read off a mesh. NULL for a NULL mesh, else a new handle (empty
 * when nothing was found). */
/* Chains of boundary edges, pushed `offset` along the vertex normals. NULL
 * for a NULL mesh or when memory runs short. */
SF_API Curves* Vevuvez_Curves_create_boundary(Geometry* geometry, float offset);
/* The section by one plane through the origin whose normal is the rotated
 * axis (0..2; others count as 2), rotations in degrees; join 0 gives one
 * curve per cut triangle. NULL for a NULL mesh or when memory runs short. */
SF_API Curves* Vevuvez_Curves_cross_section(Geometry* mesh, float origin_x, float origin_y, float origin_z,
                                            float rotation_x, float rotation_y, float rotation_z, int32_t axis,
                                            float tolerance, float weld_distance, int32_t join);
/* A walk over the surface from the seed (mode 2: a projected straight line;
 * 1: slide along a border at the end), one point per step. */
SF_API Curves* Vevuvez_Curves_trace_on_geometry(Geometry* mesh, float seed_x, float seed_y, float seed_z,
                                                float direction_x, float direction_y, float direction_z, int32_t mode,
                                                float length, float step, float max_seed_distance, float offset,
                                                int32_t include_start, int32_t max_steps);

/* Curves along every edge of a mesh: edges running straight on through a
 * point join into one curve, closed edge loops give closed curves. Each
 * point keeps its mesh point index as its point id; offset moves the points
 * along the point normals. NULL for a NULL mesh or when memory runs short. */
SF_API Curves* Vevuvez_Curves_create_wireframe(Geometry* geometry, float offset);
/* Tube mesh of the curves: a regular polygon of max(sides, 3) corners swept
 * along every chain of curves (curves sharing an end id with exactly one
 * other curve end join), scaled by radius (the point radii when
 * use_point_radius is non-zero, else `radius`) times radius_scale (clamped
 * to 0..10) and turned by roll; caps close open ends, knuckles bridge three
 * or more ends at one id. Per-point normals (and colours when the set has one
 * per point), per-corner UVs and sharp flags. An empty mesh when there is
 * nothing to sweep or the mesh would not fit 32-bit indices; NULL for a NULL
 * curve set. to_geometry is to_geometry_ex(c, sides, caps, 1, 1, 1). */
SF_API Geometry* Vevuvez_Curves_to_geometry(const Curves* curves, int32_t sides, int32_t caps);
SF_API Geometry* Vevuvez_Curves_to_geometry_ex(const Curves* curves, int32_t sides, int32_t caps,
                                               int32_t use_point_radius, float radius, float radius_scale);

/* --- surface sampler */
/* The stages of the last sampling call, one "  name  milliseconds" line each,
 * then the call's note. Writes only whole lines and a terminating NUL; returns
 * the characters written, 0 when out is NULL or capacity is below 2. */
SF_API uint32_t Vevuvez_Noisepoints_last_profile(char* out, uint64_t capacity);

/* ------------------------------------------------ Cable builder */
/* Lays cables, wires, hoses and vines from a settings script along base
 * curves, over meshes and on a ground, and meshes them as tubes. Inputs are
 * mapped into the builder's space when they are set (set the space first);
 * the run maps its results back. Calls on one handle must not overlap. NULL
 * handles give 0, NULL or an empty log. */
/* NULL when memory runs out. Released with Vevuvez_release_cable_builder. */
SF_API CableBuilder* Vevuvez_CableBuilder_create(void);
SF_API void Vevuvez_release_cable_builder(CableBuilder* builder);
/* A copy of base without its attributes; NULL or fewer than two points
 * clears the base curves. */
SF_API int32_t Vevuvez_CableBuilder_set_base(CableBuilder* builder, const Curves* base);
/* Cables lie over the run meshes; the other meshes only obstruct. 0 for a
 * negative count or when a mesh cannot be added (no meshes then). */
SF_API int32_t Vevuvez_CableBuilder_set_meshes(CableBuilder* builder, const Geometry* const* run_meshes,
                                               int32_t run_count, const Geometry* const* other_meshes,
                                               int32_t other_count);
/* matrix: 16 floats, column-major (NULL = identity); up in caller space. */
SF_API int32_t Vevuvez_CableBuilder_set_space(CableBuilder* builder, const float* matrix, float up_x, float up_y,
                                              float up_z);
/* ground_mode < 0 takes the ground from the script, 0 none, > 0 a ground
 * at ground_height along up. 1 on success; 0 when the script or the meshes
 * cannot be prepared or memory runs short, with no strands and no mesh. */
SF_API int32_t Vevuvez_CableBuilder_run(CableBuilder* builder, const char* script, int32_t ground_mode,
                                        float ground_height, float lift, int32_t seed);
/* The last successful run's tube triangles of material slot `slot` (every
 * slot when negative); NULL when there are none. Released with
 * Duvezaz_uravovu_didoradu. */
SF_API Geometry* Vevuvez_CableBuilder_mesh(const CableBuilder* builder, int32_t slot);
/* Writes min(count, 11) figures of the last run: total, prepare, generate
 * and mesh milliseconds, curves, tubes, source fittings, mesh points, mesh
 * faces, slot mask, base generated. Returns that number (count itself when
 * it is 0 or less). */
SF_API int32_t Vevuvez_CableBuilder_stats(const CableBuilder* builder, double* out, int32_t count);
/* The last run's messages, one a line; valid until the next run. */
SF_API const char* Vevuvez_CableBuilder_log(const CableBuilder* builder);
/* A copy of the strands of the builder's latest run; NULL when that run
 * did not succeed or there was none. */
SF_API Curves* Vevuvez_CableBuilder_strands(const CableBuilder* builder);
/* The 27 built-in settings scripts: a key, a menu label, a one-line
 * description and the script, every line ending in a line feed. Static
 * texts, never freed; NULL for an index outside 0 .. 26. */
SF_API int32_t Vevuvez_Cables_preset_count(void);
SF_API const char* Vevuvez_Cables_preset_key(int32_t index);
SF_API const char* Vevuvez_Cables_preset_label(int32_t index);
SF_API const char* Vevuvez_Cables_preset_description(int32_t index);
SF_API const char* Vevuvez_Cables_preset_script(int32_t index);

/* ------------------------------------------------ tensor kernels (DuradazAD_) */
/* Stateless float32 kernels over caller-owned buffers: shapes are int32,
 * matrices row-major, images NCHW. A NULL required pointer or a size that is
 * zero or negative writes nothing. Kernels keep no pointer past the call;
 * only DuradazAD_pack_load returns memory (freed with DuradazAD_pack_free).
 * The processor must have AVX2 and FMA. */
#ifndef BRIM_ML_RECORDS_H
#define BRIM_ML_RECORDS_H
/* One runner operation: fifteen int32 fields, 60 bytes. */
typedef struct VevuvezMLOp {
  int32_t code;          /* 1 conv, 2 SiLU, 3 ReLU, 4 sigmoid, 5 add, 6 max pool, 7 concat, 8 space-to-depth, 9 upsample */
  int32_t input;         /* buffer index */
  int32_t input2;        /* second input (codes 5, 7) */
  int32_t output;        /* buffer index */
  int32_t weight_offset; /* floats into the weight array (code 1) */
  int32_t bias_offset;   /* floats; negative: no bias (code 1) */
  int32_t N, C;
  int32_t Cout;          /* code 1; C2, the second input's channels, for code 7 */
  int32_t H, W;
  int32_t KH;            /* codes 1, 6; the block for code 8 (0 or below: 2) */
  int32_t KW, stride, pad;
} VevuvezMLOp;
/* A weight pack: count float32 values owned by the pack. */
typedef struct VevuvezMLPack {
  float* values;
  uint32_t count;
} VevuvezMLPack;
#endif

/* Matrix products: row-major float32, every product overwrites its output. */
/* C[M x N] = A[M x K] * B[K x N]. */
SF_API void DuradazAD_gemm(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
/* C[M x N] = A[M x K] * B[N x K]^T. */
SF_API void DuradazAD_gemm_nt(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
/* C[M x N] = A[K x M]^T * B[K x N]. */
SF_API void DuradazAD_gemm_tn(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
/* y[M] = A[M x K] * x[K]. */
SF_API void DuradazAD_gemv(const float* A, int32_t M, int32_t K, const float* x, float* y);
/* C = A * B plus bias[N] (optional) on every row. */
SF_API void DuradazAD_addmm(const float* A, const float* B, const float* bias, int32_t M, int32_t K, int32_t N, float* C);
/* Gradients of Y = X * W + b; each output optional. */
SF_API void DuradazAD_addmm_bwd(const float* X, const float* W, const float* dY, int32_t M, int32_t K, int32_t N, float* dX, float* dW, float* db);

/* Convolutions (NCHW / NCDHW, weights [Cout][Cin][K..]); gradients are overwritten. */
SF_API void DuradazAD_conv2d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y);
SF_API void DuradazAD_conv2d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db);
SF_API void DuradazAD_conv3d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t D, int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y);
SF_API void DuradazAD_conv3d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t D, int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db);
/* Folds batch-norm statistics into w (and bias) in place. */
SF_API void DuradazAD_fuse_conv_bn(float* w, float* bias, int32_t Cout, int32_t Cin, int32_t KH, int32_t KW, const float* mean, const float* var, const float* gamma, const float* beta, float eps);
SF_API void DuradazAD_concat_chan(const float* a, int32_t Ca, const float* b, int32_t Cb, int32_t N, int32_t HW, float* out);

/* Pooling, resampling and image input. */
SF_API void DuradazAD_max_pool2d(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y);
SF_API void DuradazAD_max_pool2d_bwd(const float* x, const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx);
SF_API void DuradazAD_space_to_depth(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t block, float* y);
SF_API void DuradazAD_upsample2x_nearest(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, float* y);
/* H and W are the sizes of dx. */
SF_API void DuradazAD_upsample2x_nearest_bwd(const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, float* dx);
SF_API void DuradazAD_nchw_from_u8(const uint8_t* src, int32_t N, int32_t H, int32_t W, int32_t C, float scale, const float* mean, const float* std_dev, float* dst);
/* Resizes into a canvas filled with the low byte of fill; padX, padY, scale optional. */
SF_API void DuradazAD_letterbox_u8(const uint8_t* src, int32_t srcH, int32_t srcW, int32_t C, uint8_t* dst, int32_t dstH, int32_t dstW, int32_t fill, int32_t* padX, int32_t* padY, float* scale);

/* Softmax, attention ([B][T][D], heads folded into B) and rotary embedding. */
SF_API void DuradazAD_softmax(float* x, int32_t rows, int32_t cols);
SF_API void DuradazAD_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols);
SF_API void DuradazAD_sdpa(const float* Q, const float* K, const float* V, int32_t B, int32_t T, int32_t D, float* O);
SF_API void DuradazAD_sdpa_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t T, int32_t D, float* dQ, float* dK, float* dV);
SF_API void DuradazAD_sdpa_ex(const float* Q, const float* K, const float* V, int32_t B, int32_t Tq, int32_t Tk, int32_t D, const float* mask, int32_t causal, float* O);
SF_API void DuradazAD_sdpa_ex_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t Tq, int32_t Tk, int32_t D, const float* mask, int32_t causal, float* dQ, float* dK, float* dV);
SF_API void DuradazAD_rope(float* x, int32_t B, int32_t T, int32_t D, float base);
SF_API void DuradazAD_rope_bwd(const float* x, const float* dy, int32_t B, int32_t T, int32_t D, float base, float* dx);

/* The operation-list runner: 0 when every record ran, 1 otherwise. */
SF_API int32_t DuradazAD_run(const VevuvezMLOp* ops, int32_t nops, float* const* bufs, int32_t nbufs, const float* weights, int32_t nweights);

/* Weight files ("BRMMLW01"): 0 success, 1 failure. */
SF_API int32_t DuradazAD_weights_save(const char* path, const float* values, int32_t count);
/* The same as DuradazAD_weights_save. */
SF_API int32_t DuradazAD_pack_save(const char* path, const float* values, int32_t count);
SF_API int32_t DuradazAD_weights_load(const char* path, float* buffer, int32_t capacity, int32_t* count_out);
/* A new pack freed with DuradazAD_pack_free; *pack_out is NULL on failure. */
SF_API int32_t DuradazAD_pack_load(VevuvezMLPack** pack_out, const char* path);
/* 0 for NULL. */
SF_API int32_t DuradazAD_pack_count(const VevuvezMLPack* pack);
/* NULL for NULL. */
SF_API float* DuradazAD_pack_data(const VevuvezMLPack* pack);
/* NULL is allowed. */
SF_API void DuradazAD_pack_free(VevuvezMLPack* pack);

/* Element-wise kernels over n float32 values (activations in place). */
SF_API void DuradazAD_add(const float* a, const float* b, float* out, int32_t n);
SF_API void DuradazAD_add_bwd(const float* dy, float* da, float* db, int32_t n);
SF_API void DuradazAD_mul(const float* a, const float* b, float* out, int32_t n);
SF_API void DuradazAD_mul_bwd(const float* a, const float* b, const float* dy, float* da, float* db, int32_t n);
SF_API void DuradazAD_scale(float* x, int32_t n, float s);
SF_API void DuradazAD_relu(float* x, int32_t n);
SF_API void DuradazAD_relu_bwd(const float* x, const float* dy, float* dx, int32_t n);
SF_API void DuradazAD_gelu(float* x, int32_t n);
SF_API void DuradazAD_gelu_bwd(const float* x, const float* dy, float* dx, int32_t n);
SF_API void DuradazAD_silu(float* x, int32_t n);
SF_API void DuradazAD_silu_bwd(const float* x, const float* dy, float* dx, int32_t n);
SF_API void DuradazAD_sigmoid(float* x, int32_t n);
SF_API void DuradazAD_sigmoid_bwd(const float* y, const float* dy, float* dx, int32_t n);
SF_API void DuradazAD_tanh(float* x, int32_t n);
SF_API void DuradazAD_tanh_bwd(const float* y, const float* dy, float* dx, int32_t n);
SF_API void DuradazAD_dropout(float* x, uint8_t* mask, int32_t n, float p, uint32_t seed);
SF_API void DuradazAD_dropout_bwd(const float* dy, const uint8_t* mask, int32_t n, float p, float* dx);

/* Normalisations in place and their gradients (parameter gradients zeroed, then summed). */
SF_API void DuradazAD_layer_norm(float* x, int32_t rows, int32_t cols, const float* gamma, const float* beta, float eps);
SF_API void DuradazAD_layer_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta);
SF_API void DuradazAD_rms_norm(float* x, int32_t rows, int32_t cols, const float* gamma, float eps);
SF_API void DuradazAD_rms_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps, float* dx, float* dgamma);
SF_API void DuradazAD_group_norm(float* x, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma, const float* beta, float eps);
SF_API void DuradazAD_group_norm_bwd(const float* x, const float* dy, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta);
SF_API void DuradazAD_l2_normalize(float* x, int32_t rows, int32_t cols);

/* Log-softmax and losses; losses return 0 for invalid arguments. */
SF_API void DuradazAD_log_softmax(float* x, int32_t rows, int32_t cols);
SF_API void DuradazAD_log_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols);
/* Mean over all rows; a target outside [0, classes) adds nothing. */
SF_API float DuradazAD_cross_entropy(const float* logits, const int32_t* targets, int32_t rows, int32_t classes);
SF_API void DuradazAD_cross_entropy_bwd(const float* logits, const int32_t* targets, int32_t rows, int32_t classes, float* dlogits);
SF_API float DuradazAD_mse(const float* a, const float* b, int32_t n);
SF_API void DuradazAD_mse_bwd(const float* a, const float* b, int32_t n, float* da);
SF_API float DuradazAD_l1(const float* a, const float* b, int32_t n);
SF_API void DuradazAD_l1_bwd(const float* a, const float* b, int32_t n, float* da);
/* Mean symmetric Chamfer distance of squared distances. */
SF_API float DuradazAD_chamfer(const float* a, const float* b, int32_t batch, int32_t n, int32_t m);
SF_API void DuradazAD_chamfer_bwd(const float* a, const float* b, int32_t batch, int32_t n, int32_t m, float* ga, float* gb);

/* Point sets ([batch][count][3]) and gathers; int32 index outputs. */
/* Rows of min(max(k, 1), n) entries. */
SF_API void DuradazAD_knn(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, int32_t k, int32_t* indices, float* distances);
/* Rows of min(n, samples) entries. */
SF_API void DuradazAD_ball_query(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, float radius, int32_t samples, int32_t* indices);
SF_API void DuradazAD_fps(const float* points, int32_t batch, int32_t n, int32_t m, int32_t* indices);
SF_API void DuradazAD_group_gather(const float* features, int32_t batch, int32_t n, int32_t channels, const int32_t* groups_idx, int32_t g, int32_t per_group, float* out);
/* Adds into dfeatures. */
SF_API void DuradazAD_group_gather_bwd(const float* dout, int32_t batch, int32_t channels, const int32_t* groups_idx, int32_t g, int32_t per_group, float* dfeatures, int32_t n);
SF_API void DuradazAD_group_max(const float* x, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* out, int32_t* argmax);
SF_API void DuradazAD_group_max_bwd(const float* dout, const int32_t* argmax, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* dx);
SF_API void DuradazAD_gather_rows(const float* src, int32_t cols, const int32_t* indices, int32_t count, float* out, int32_t src_rows);
/* Adds into dsrc. */
SF_API void DuradazAD_gather_rows_bwd(const float* dout, int32_t cols, const int32_t* indices, int32_t count, float* dsrc, int32_t src_rows);
SF_API void DuradazAD_dot_rows(const float* a, const float* b, int32_t rows, int32_t cols, float* out);

/* Optimiser steps, gradient clipping and diffusion noising. */
/* step starts at 1. */
SF_API void DuradazAD_adam_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2, float eps, int32_t step);
SF_API void DuradazAD_adamw_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2, float eps, int32_t step, float weight_decay);
/* Returns the norm before clipping. */
SF_API float DuradazAD_grad_clip_norm(float* grad, int32_t n, float max_norm);
SF_API void DuradazAD_diffusion_xt(const float* x0, const float* noise, int32_t n, float alpha_bar, float* out);
SF_API void DuradazAD_diffusion_xt_bwd(const float* dout, int32_t n, float alpha_bar, float* dx0, float* dnoise);

/* ------------------------------------------------ instance sets and point sets */
/* An instance set: ordered placements, each with a position, Euler
 * rotation in degrees (R = Ry(y) Rx(x) Rz(z)), per-axis scale, normal,
 * enable bit, optional placement id and the index of its object in a small
 * table of {id, geometry} pairs (the geometries stay the caller's and must
 * outlive their use). A point set holds the same per-point data without
 * objects. Released with Vevuvez_release_instancing / Vevuvez_release_points;
 * in-place edits return 1 (0 for a NULL handle or a refusal); creating
 * functions return a new handle or NULL. A handle, and any view of it, must
 * not be used by another thread while it is changed; Vevuvez_Instancing_hash
 * counts as a change. */
typedef struct Instancing Instancing;
typedef struct Points Points;
/* One object for a table: the caller's opaque id and its mesh (16 bytes). */
typedef struct ObjectPair {
  void* id;
  Geometry* geometry;
} ObjectPair;

SF_API Instancing* Vevuvez_Instancing_create(void);
SF_API void Vevuvez_release_instancing(Instancing* inst);
/* A deep copy; it keeps the source's cached hash while that is current. */
SF_API Instancing* Vevuvez_Instancing_copy(const Instancing* inst);
/* The handle itself, for native code of this process. The cached hash is
 * dropped when the pointer is handed out, not at each later write through
 * it: call this again (or any changing export) before hashing after such a
 * write. The same holds for Vevuvez_Points_native of a view and for the
 * _mut accessors. */
SF_API void* Vevuvez_Instancing_native(Instancing* inst);
/* A borrowed view of the set's points: Points exports on it read and write
 * the set directly, and edits through it drop the set's cached hash. A view
 * refuses what would change the count (resize, compact, a set or mask of
 * another length: 0 and no change; clear does nothing). The set must
 * outlive the view; releasing the view leaves the set alone. */
SF_API Points* Vevuvez_Instancing_points(Instancing* inst);
SF_API Points* Vevuvez_Points_create(void);
SF_API void Vevuvez_release_points(Points* p);
/* An owned copy, also of a view. */
SF_API Points* Vevuvez_Points_copy(const Points* p);
/* The point record the handle acts on (a view: the set's points). */
SF_API void* Vevuvez_Points_native(Points* p);

SF_API uint64_t Vevuvez_Instancing_count(const Instancing* inst);
SF_API uint64_t Vevuvez_Points_count(const Points* p);
/* 1 for an empty set and for NULL. */
SF_API int32_t Vevuvez_Instancing_is_empty(const Instancing* inst);
SF_API int32_t Vevuvez_Points_is_empty(const Points* p);
/* Enabled instances / points. */
SF_API uint64_t Vevuvez_Instancing_active_count(const Instancing* inst);
SF_API uint64_t Vevuvez_Points_active_count(const Points* p);
/* New instances take position 0, rotation 0, scale 1, normal (0, 1, 0),
 * enabled and no object; at most 500,000,000. */
SF_API int32_t Vevuvez_Instancing_resize(Instancing* inst, uint64_t n);
SF_API int32_t Vevuvez_Points_resize(Points* p, uint64_t n);
SF_API void Vevuvez_Instancing_clear(Instancing* inst);
SF_API void Vevuvez_Points_clear(Points* p);
/* Removes the disabled instances / points, keeping the order. */
SF_API int32_t Vevuvez_Instancing_compact(Instancing* inst);
SF_API int32_t Vevuvez_Points_compact(Points* p);
/* 1 when the arrays agree with the count and every value is finite. */
SF_API int32_t Vevuvez_Instancing_validate(const Instancing* inst);
SF_API int32_t Vevuvez_Points_validate(const Points* p);
/* Identity hash, cached until a changing export runs. It mixes in object
 * ids and geometry addresses, so it differs from run to run; compare it
 * only within one process. */
SF_API uint64_t Vevuvez_Instancing_hash(Instancing* inst);
SF_API uint64_t Vevuvez_Points_hash(const Points* p);
/* Hash of the content with object ids and weights but no geometry addresses. */
SF_API uint64_t Vevuvez_Instancing_content_signature(const Instancing* inst);

/* Copies of the per-instance arrays. */
SF_API VectorArray* Vevuvez_Instancing_copy_positions(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_copy_rotations(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_copy_scales(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_copy_normals(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_positions(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_rotations(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_scales(const Instancing* inst);
SF_API VectorArray* Vevuvez_Instancing_normals(const Instancing* inst);
SF_API VectorArray* Vevuvez_Points_copy_positions(const Points* p);
SF_API VectorArray* Vevuvez_Points_copy_rotations(const Points* p);
SF_API VectorArray* Vevuvez_Points_copy_scales(const Points* p);
SF_API VectorArray* Vevuvez_Points_copy_normals(const Points* p);
/* Interleaved x, y, z into out (capacity in vectors); 0 when out is NULL or
 * too small. */
SF_API int32_t Vevuvez_Instancing_get_positions_xyz(const Instancing* inst, float* out, uint64_t capacity);
SF_API int32_t Vevuvez_Instancing_get_rotations_xyz(const Instancing* inst, float* out, uint64_t capacity);
SF_API int32_t Vevuvez_Instancing_get_scales_xyz(const Instancing* inst, float* out, uint64_t capacity);
SF_API int32_t Vevuvez_Instancing_get_normals_xyz(const Instancing* inst, float* out, uint64_t capacity);
SF_API int32_t Vevuvez_Points_get_positions_xyz(const Points* p, float* out, uint64_t capacity);
/* Replace one array; values of another length first resize the set (which
 * stays resized when the copy then fails). */
SF_API int32_t Vevuvez_Instancing_set_positions(Instancing* inst, const VectorArray* values);
SF_API int32_t Vevuvez_Instancing_set_rotations(Instancing* inst, const VectorArray* values);
SF_API int32_t Vevuvez_Instancing_set_scales(Instancing* inst, const VectorArray* values);
SF_API int32_t Vevuvez_Instancing_set_normals(Instancing* inst, const VectorArray* values);
/* n interleaved vectors; a count other than the set's resizes it first, so
 * a NULL xyz with another count leaves the set resized and returns 0. */
SF_API int32_t Vevuvez_Instancing_set_positions_xyz(Instancing* inst, const float* xyz, uint64_t n);
SF_API int32_t Vevuvez_Instancing_set_rotations_xyz(Instancing* inst, const float* xyz, uint64_t n);
SF_API int32_t Vevuvez_Instancing_set_scales_xyz(Instancing* inst, const float* xyz, uint64_t n);
SF_API int32_t Vevuvez_Instancing_set_normals_xyz(Instancing* inst, const float* xyz, uint64_t n);
SF_API int32_t Vevuvez_Points_set_positions(Points* p, const VectorArray* values);
SF_API int32_t Vevuvez_Points_set_rotations(Points* p, const VectorArray* values);
SF_API int32_t Vevuvez_Points_set_scales(Points* p, const VectorArray* values);
SF_API int32_t Vevuvez_Points_set_normals(Points* p, const VectorArray* values);
SF_API int32_t Vevuvez_Points_set_positions_xyz(Points* p, const float* xyz, uint64_t n);
/* The position components, valid until the set changes size. The _mut
 * forms mark the positions changed when handed out; write at most count
 * floats through them. */
SF_API const float* Vevuvez_Instancing_positions_x(const Instancing* inst);
SF_API const float* Vevuvez_Instancing_positions_y(const Instancing* inst);
SF_API const float* Vevuvez_Instancing_positions_z(const Instancing* inst);
SF_API float* Vevuvez_Instancing_positions_x_mut(Instancing* inst);
SF_API float* Vevuvez_Instancing_positions_y_mut(Instancing* inst);
SF_API float* Vevuvez_Instancing_positions_z_mut(Instancing* inst);
SF_API const float* Vevuvez_Points_positions_x(const Points* p);
SF_API const float* Vevuvez_Points_positions_y(const Points* p);
SF_API const float* Vevuvez_Points_positions_z(const Points* p);
SF_API float* Vevuvez_Points_positions_x_mut(Points* p);
SF_API float* Vevuvez_Points_positions_y_mut(Points* p);
SF_API float* Vevuvez_Points_positions_z_mut(Points* p);
/* The count placement ids into out; 0 for a set without ids. */
SF_API int32_t Vevuvez_Instancing_placement_ids(const Instancing* inst, uint64_t* out, uint64_t capacity);

/* The box around every instance, enabled or not (an instance without a
 * usable object geometry stands for the unit cube). An empty set has min
 * +inf, max -inf, center NaN and zero extent, area and volume. */
SF_API Vec3 Vevuvez_Instancing_min(const Instancing* inst);
SF_API Vec3 Vevuvez_Instancing_max(const Instancing* inst);
SF_API Vec3 Vevuvez_Instancing_center(const Instancing* inst);
SF_API Vec3 Vevuvez_Instancing_extent(const Instancing* inst);
SF_API float Vevuvez_Instancing_area(const Instancing* inst);
SF_API float Vevuvez_Instancing_volume(const Instancing* inst);

/* Enable masks: one bit per instance. */
SF_API int32_t Vevuvez_Instancing_enable_all(Instancing* inst);
SF_API BitArray* Vevuvez_Instancing_mask(const Instancing* inst);
SF_API BitArray* Vevuvez_Instancing_copy_mask(const Instancing* inst);
SF_API BitArray* Vevuvez_Points_copy_mask(const Points* p);
/* A mask of another length resizes the set to it first. */
SF_API int32_t Vevuvez_Instancing_set_mask(Instancing* inst, const BitArray* mask);
SF_API int32_t Vevuvez_Points_set_mask(Points* p, const BitArray* mask);
/* op 0 AND, 1 OR, other XOR with the mask (its complement with invert);
 * a mask of another length fails. */
SF_API int32_t Vevuvez_Instancing_combine_masks(Instancing* inst, const BitArray* mask, int32_t op, int32_t invert);
/* Switches off the selected instances (invert: all others); indices past
 * the end are skipped. */
SF_API int32_t Vevuvez_Instancing_disable_masked(Instancing* inst, const IntArray* selection, int32_t invert);
/* Removes the selected instances (invert: all others) together with every
 * instance already disabled. */
SF_API int32_t Vevuvez_Instancing_delete_masked(Instancing* inst, const IntArray* selection, int32_t invert);
/* values: one vector per selected index or one per instance; NULL
 * selection: all instances. An index past the end fails with no change. */
SF_API int32_t Vevuvez_Instancing_set_positions_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
SF_API int32_t Vevuvez_Instancing_set_rotations_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
SF_API int32_t Vevuvez_Instancing_set_scales_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
SF_API int32_t Vevuvez_Instancing_set_normals_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
/* source -1 detaches; NULL selection: all instances. */
SF_API int32_t Vevuvez_Instancing_set_source_index_masked(Instancing* inst, int32_t source, const IntArray* selection);
/* Appends other's instances (other may be inst), mapping its objects into
 * inst's table; other's attributes are not carried. */
SF_API int32_t Vevuvez_Instancing_append(Instancing* inst, const Instancing* other);

/* Objects: one pair per instance (n equal to the count), or drawn by
 * weight (NULL weights: equal shares) keyed by placement id, or by index +
 * 1 where the id is 0, so the same seed repeats the draw. */
SF_API int32_t Vevuvez_Instancing_set_objects(Instancing* inst, const ObjectPair* pairs, uint64_t n);
SF_API int32_t Vevuvez_Instancing_assign_sources_weighted(Instancing* inst, const ObjectPair* pairs, uint64_t n,
                                                          const float* weights, int32_t seed);
SF_API int32_t Vevuvez_Instancing_set_placement_source(Instancing* inst, uint64_t index, int32_t source);
/* -1 for NULL, an index past the end or an instance without object. */
SF_API int32_t Vevuvez_Instancing_source_index_at(const Instancing* inst, uint64_t index);
SF_API void* Vevuvez_Instancing_object_id_at(const Instancing* inst, uint64_t index);
SF_API Geometry* Vevuvez_Instancing_object_geometry_at(const Instancing* inst, uint64_t index);
/* out[i] = the object id of instance i (NULL without object); 0 when out
 * is NULL or capacity is below the count. */
SF_API int32_t Vevuvez_Instancing_ids(const Instancing* inst, void** out, uint64_t capacity);
SF_API int32_t Vevuvez_Instancing_write_object_ids(const Instancing* inst, void** out, uint64_t capacity);
/* A copy of the per-instance source indices. */
SF_API IntArray* Vevuvez_Instancing_indices(const Instancing* inst);

/* Rule selections: a new IntArray of the selected instance indices,
 * ascending (empty for an empty set), or NULL for a NULL handle, an invalid
 * set, a normals array whose count is not the instance count, or no
 * memory. They change nothing. Angles are in degrees. Height: the band
 * [low, high] of positions projected on up and normalised to [0, 1] over
 * the set (not reordered; a flat set is all 0). Direction: normals within
 * angle of direction and not within exclusion_angle of the exclusion
 * direction. Slope: normals within angle of up, or with a negative angle at
 * least |angle| away. Scale: the mean scale within the band (bounds in
 * either order). Index range: [start, end), a negative start 0, a negative
 * end the count, swapped when start > end. Every n-th: s, s + n, ... from s
 * = max(offset, 0), or with skip_mode every instance from s except those.
 * Random: a band of a hash of placement id (index without ids) and seed,
 * bounds in either order clamped to [0, 1]. */
SF_API IntArray* Vevuvez_Instancing_select_by_height(const Instancing* inst, float low, float high, float up_x,
                                                     float up_y, float up_z, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_by_direction(const Instancing* inst, float dir_x, float dir_y, float dir_z,
                                                        float angle, float exclusion_angle, float exclusion_x,
                                                        float exclusion_y, float exclusion_z,
                                                        const VectorArray* normals, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_by_slope(const Instancing* inst, const VectorArray* normals, float angle,
                                                    float up_x, float up_y, float up_z, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_by_scale(const Instancing* inst, float a, float b, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_by_index_range(const Instancing* inst, int32_t start, int32_t end,
                                                          int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_every_nth(const Instancing* inst, int32_t n, int32_t offset,
                                                     int32_t skip_mode);
SF_API IntArray* Vevuvez_Instancing_select_by_source_index(const Instancing* inst, int32_t source, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_enabled(const Instancing* inst, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_random(const Instancing* inst, float a, float b, int32_t seed);
/* In-place masks (1, or 0 for NULL or an invalid set): disable the
 * instances outside the height band (inside it with invert); disable each
 * enabled instance whose draw of the seeded stream, taken in index order,
 * falls below fraction. No enable bit is ever set. */
SF_API int32_t Vevuvez_Instancing_mask_by_height(Instancing* inst, float low, float high, float up_x, float up_y,
                                                 float up_z, int32_t invert);
SF_API int32_t Vevuvez_Instancing_mask_random_remove(Instancing* inst, float fraction, int32_t seed);
/* Proximity selections (a new IntArray of ascending instance indices, or
 * NULL for a NULL handle or source, an invalid set or no memory; they
 * change nothing). The reach is distance + extra when extra > 0, else
 * distance; points exactly at the reach count as within. By proximity: the
 * instances within the reach of a source point (beyond it with invert); an
 * empty source gives NULL; distance <= 0 selects every instance (none with
 * invert). Extent: the instances within distance of an enabled instance,
 * the enabled ones included; distance 0 gives the enabled instances, no
 * enabled instance gives none (all with invert). Clump: instance j becomes
 * a seed when draw j + 1 of the seeded stream is at most fraction (clamped
 * to [0, 1], so fraction 0 still seeds a draw of exactly 0); selects the
 * instances within radius of a seed (radius 0: the seeds and instances at
 * their positions, negative: none). */
SF_API IntArray* Vevuvez_Instancing_select_by_proximity(const Instancing* inst, const VectorArray* source,
                                                        float distance, float extra, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_extent(const Instancing* inst, float distance, int32_t invert);
SF_API IntArray* Vevuvez_Instancing_select_clump(const Instancing* inst, float fraction, float radius, int32_t seed,
                                                 int32_t invert);
/* In-place proximity mask (1, or 0 for a NULL handle or source, an empty
 * source or an invalid set): disables the instances within the reach of a
 * source point (with invert: the ones beyond it) and advances the mask and
 * objects revisions; distance <= 0 changes nothing. No enable bit is ever
 * set. */
SF_API int32_t Vevuvez_Instancing_mask_by_proximity(Instancing* inst, const VectorArray* source, float distance,
                                                    float extra, int32_t invert);

/* Options of the surface scatter (152 bytes; fill with the defaults below
 * and edit): density 0.25 (about 100 x 100000^density samples), max_count 0
 * (the sampler's budget), attempts 10, seed 1337 (objects are drawn with
 * seed + 17), radius 0 (> 0: an explicit radius, samples about 2 x radius
 * apart), scale 1, align 1 (how far instances turn to the normal, Euler
 * angles scaled), up (0, 1, 0), weight_mode 0 (1 variable radius, 2 vertex
 * weights or the colours' luminance), min_radius 0.1, max_radius 1,
 * sampler_setting 0.5, radius_levels 4, level_spacing 0.05, weights NULL,
 * spacing_adjust 0, weight_strength 1, weight_contrast 1, variation -1,
 * uv_subdivisions 1, everything else 0 / NULL. Pointers are borrowed for
 * the call. clip_curves points at {const Curves*, uint32_t flag} entries,
 * proximity_sources at {const VectorArray*, const Curves*, float weight}. */
typedef struct ScatterOptions {
  float density;
  uint32_t max_count;
  int32_t attempts;
  uint32_t seed;
  float radius;
  float scale;
  float align;
  float up[3];
  uint32_t weight_mode;
  float min_radius;
  float max_radius;
  float sampler_setting;
  int32_t radius_levels;
  float level_spacing;
  const FloatArray* weights;
  float spacing_adjust;
  float weight_strength;
  float weight_contrast;
  float variation;
  uint32_t uv_subdivisions;
  uint32_t pad0;
  const VectorArray* proximity_points;
  float proximity_falloff;
  uint32_t pad1;
  const Curves* clip_curve;
  const void* clip_curves;
  uint32_t clip_curve_count;
  uint32_t pad2;
  const void* proximity_sources;
  uint32_t proximity_source_count;
  uint32_t remap_weights;
} ScatterOptions;
/* Blue-noise instances over the surface's faces, stood on the surface
 * normals, spread over the objects by a seeded draw when object_count > 0
 * (object_count 0: no objects, every source index -1). Each instance
 * carries the int64 "__brim_vevuvez_triangle", float3
 * "__brim_vevuvez_position" and int64 "__brim_vevuvez_signature" point
 * attributes when the sampler reports triangles, and placement ids when
 * its cache has stable ids for the samples. NULL for a NULL surface, NULL
 * objects with a count, a surface without faces, no sample kept, or no
 * memory. options NULL: the defaults. Calls from several threads are
 * serialised around the sampler. BRIM_SCATTER_PROFILE (read once) prints
 * a timing profile to standard error per call. */
SF_API Instancing* Vevuvez_Instancing_uniform_scatter(const Geometry* surface, const ObjectPair* objects,
                                                      uint64_t object_count, const ScatterOptions* options);

/* ------------------------------------------------ instance arrays, transforms, alignment, sorting */
/* Options of the instance array (348 bytes; angles in degrees). Defaults:
 * layout 0 (0 lattice, 1 rings, 2 spiral, 3 sphere), dimensions 1, counts
 * 2, 1, 1, origin 0, axes x, y, z, spacing 1.1 on every axis, offsets 0,
 * center 0, order 0 (1 serpentine, 2 reversed), radius 2, radius_step 0,
 * start_angle 0, sweep_angle 360, turns 1, rise 0, sphere_radii 2, steps 0
 * (scale_step 1), step modes 0, easing 0, row and layer rotations 0, row
 * and layer scales 1, rotate_positions 0, orient 1, align 0,
 * rotation_offset 0, jitters 0, seed 1, include_first 1, range 0 to 1,
 * every_nth 1, skip_first 0, keep_probability 1, mirror_alternate 0,
 * object_order 0 (1 random, 2 ping-pong), object_offset 0. */
typedef struct ArrayOptions {
  uint32_t layout;
  int32_t dimensions;
  int32_t count_x, count_y, count_z;
  float origin[3], axis_x[3], axis_y[3], axis_z[3], spacing[3], row_offset[3], layer_offset[3];
  int32_t center;
  uint32_t order;
  float radius, radius_step, start_angle, sweep_angle, turns, rise;
  float sphere_radii[3], position_step[3], rotation_step[3], scale_step[3];
  int32_t position_step_mode, rotation_step_mode, scale_step_mode;
  uint32_t easing;
  float row_rotation[3], layer_rotation[3], row_scale[3], layer_scale[3];
  int32_t rotate_positions, orient;
  uint32_t align;
  float rotation_offset[3], position_jitter[3], rotation_jitter[3], scale_jitter[3];
  uint32_t seed;
  int32_t include_first;
  float range_start, range_end;
  int32_t every_nth, skip_first;
  float keep_probability;
  uint32_t mirror_alternate, object_order;
  int32_t object_offset;
} ArrayOptions;
/* A new instance set laid out by the options (object_count 0: no objects,
 * every source index -1); NULL for NULL options, NULL objects with a
 * count, more than 500,000,000 lattice instances or no memory. Everything
 * thinned away gives an empty set. */
SF_API Instancing* Vevuvez_Instancing_array(const ObjectPair* objects, uint64_t object_count,
                                            const ArrayOptions* options);
/* Appends copies - 1 shifted copies of the selected instances (all when
 * NULL), copy c at c times (dx, dy, dz). 0 for NULL, a selection entry not
 * below the count, or more than 500,000,000 instances. */
SF_API int32_t Vevuvez_Instancing_linear_array(Instancing* inst, int32_t copies, float dx, float dy, float dz,
                                               const IntArray* selection);
/* Segment array options (44 bytes): fit 0 natural, 1 stretched, 2 count
 * pieces per span, 3 whole pieces spread; gap after each piece; scale (not
 * above 0: 1); corner_angle in degrees; orient; up; piece_length (above 0:
 * every piece's length); seed (not read). */
typedef struct SegmentArrayOptions {
  int32_t fit;
  int32_t count;
  float gap;
  float scale;
  float corner_angle;
  int32_t orient;
  float up[3];
  float piece_length;
  uint32_t seed;
} SegmentArrayOptions;
/* Pieces end to end along every curve: fill pieces cycled from objects,
 * optional start, end and corner pieces (each may be NULL). NULL when
 * nothing could be placed or for NULL curves, objects or options. */
SF_API Instancing* Vevuvez_Instancing_segment_array(const Curves* curves, const ObjectPair* objects,
                                                    uint64_t object_count, const ObjectPair* start_piece,
                                                    const ObjectPair* end_piece, const ObjectPair* corner_piece,
                                                    const SegmentArrayOptions* options);
/* Path scatter options (48 bytes). Defaults (NULL options): mode 0 (0 by
 * density, 1 by count, 2 by spacing, 3 tube rings), density 0.5, count 32,
 * spacing 1, seed 1337, scale 1, orient 1, up (0, 1, 0), radius 0.25,
 * inner 0. */
typedef struct PathScatterOptions {
  int32_t mode;
  float density;
  int32_t count;
  float spacing;
  uint32_t seed;
  float scale;
  int32_t orient;
  float up[3];
  float radius;
  float inner;
} PathScatterOptions;
/* Instances along the curves, frames taken curve by curve; NULL for NULL
 * curves or objects, no objects, nothing placed, or no memory. */
SF_API Instancing* Vevuvez_Instancing_path_scatter(const Curves* curves, const ObjectPair* objects,
                                                   uint64_t object_count, const PathScatterOptions* options);
/* Grid scatter options (48 bytes; extents and divisions in the order x, z,
 * y). Defaults (NULL options): center 0, extents 10, divisions 5, shape 3
 * (0 line along x, 1 line along y, 2 the x-y plane, other: box), seed
 * 1337, scale 1. */
typedef struct GridScatterOptions {
  float center[3];
  float extent_x, extent_z, extent_y;
  int32_t divisions_x, divisions_z, divisions_y;
  int32_t shape;
  uint32_t seed;
  float scale;
} GridScatterOptions;
/* NULL for NULL objects, no objects or more than 500,000,000 points. */
SF_API Instancing* Vevuvez_Instancing_grid_scatter(const ObjectPair* objects, uint64_t object_count,
                                                   const GridScatterOptions* options);
/* In-place edits; 0 for NULL (1 = success; a failure changes nothing).
 * transform: a column-major 4x4 on whole instances (subset may be NULL;
 * an entry not below the count fails); the identity changes nothing.
 * mirror: mirrored copies across coordinate = plane on axis 0 x, 1 y, 2 z
 * are appended. offset_by_pivot: mode 1 moves by half the object's extent
 * along the direction, 3 back. multiply_scales: by the factors (one per
 * instance) or by factor. sink: positions minus depth times directions
 * (NULL: the normals). */
SF_API int32_t Vevuvez_Instancing_transform(Instancing* inst, const float* matrix, const IntArray* subset);
SF_API int32_t Vevuvez_Instancing_mirror(Instancing* inst, int32_t axis, float plane, const IntArray* subset);
SF_API int32_t Vevuvez_Instancing_offset_by_pivot(Instancing* inst, int32_t mode, float x, float y, float z);
SF_API int32_t Vevuvez_Instancing_multiply_scales(Instancing* inst, const VectorArray* factors, float factor);
SF_API int32_t Vevuvez_Instancing_sink(Instancing* inst, const VectorArray* directions, float depth);
SF_API int32_t Vevuvez_Instancing_sink_along_normals(Instancing* inst, const VectorArray* directions, float depth);
/* align_to_curve_tbn: each instance gets the frame of the curve point with
 * its index (the counts must agree). align_to_normals: rotations blended toward standing on the
 * normals (NULL: the own ones), blend in [0, 1]. look_at: +Z toward the
 * target. */
SF_API int32_t Vevuvez_Instancing_align_to_curve_tbn(Instancing* inst, const Curves* curves, float up_x, float up_y,
                                                     float up_z);
SF_API int32_t Vevuvez_Instancing_align_to_normals(Instancing* inst, const VectorArray* normals, float blend,
                                                   float up_x, float up_y, float up_z);
SF_API int32_t Vevuvez_Instancing_look_at(Instancing* inst, float target_x, float target_y, float target_z,
                                          float up_x, float up_y, float up_z);
/* Fits the world box of the enabled instances' objects into the options'
 * box; all or nothing (a fit that would shear a turned instance fails). */
SF_API int32_t Vevuvez_Instancing_match_size(Instancing* inst, const MatchSizeOptions* options);
/* Stable sorts: mode 0 projection on the direction, 1 distance to the
 * point, 2 curve parameter, 3 mean scale, 4 object, 5 seeded random. */
SF_API int32_t Vevuvez_Instancing_sort(Instancing* inst, int32_t mode, float dir_x, float dir_y, float dir_z,
                                       float point_x, float point_y, float point_z, const Curves* curve,
                                       int32_t seed, int32_t reverse);
SF_API int32_t Vevuvez_Instancing_sort_along_curve(Instancing* inst, const Curves* curve, int32_t reverse);
/* Replaces the mesh by a line (count_y and count_z at most 1), grid or
 * block of copies of itself; counts of 0 or less act as 1. 0 for NULL and
 * when the array cannot be built (over 500,000,000 copies, more points,
 * faces or corners than 2^31 - 1, more memory than the process can hold,
 * no memory): the mesh is then unchanged, and a size that cannot fit is
 * refused before anything is built. A mesh without faces is left as it is
 * (1). */
SF_API int32_t Vevuvez_Geometry_array(Geometry* g, int32_t count_x, int32_t count_y, int32_t count_z,
                                      float spacing_x, float spacing_y, float spacing_z, float rotation_x,
                                      float rotation_y, float rotation_z, float scale_x, float scale_y,
                                      float scale_z, int32_t center, float jitter_x, float jitter_y,
                                      float jitter_z, int32_t seed);

/* ---- UV, component, planar-grid and random scatters, terrain deposit */
/* Instances spread over the surface by sampling its UV layout (rescaled to
 * the surface's area; a mesh without UVs gets spherical ones on a private
 * copy), each mapped back onto its triangle with the interpolated point
 * normal; with uv_subdivisions G from 2 to 64 (more counts as 64) instead
 * G x G per triangle at the sub-triangle centroids, up to max_count.
 * Reads density, max_count, attempts, seed (objects use seed + 17), scale,
 * align, up and uv_subdivisions. NULL for a NULL surface, NULL objects with
 * a count, a surface without faces, a UV layout flat up to float rounding
 * (sampled mode), no placement, or no memory. options NULL: the
 * defaults. The sampled mode shares the surface scatter's sampler cache. */
SF_API Instancing* Vevuvez_Instancing_uv_scatter(const Geometry* surface, const ObjectPair* objects,
                                                 uint64_t object_count, const ScatterOptions* options);
/* Options of the component scatter (56 bytes): kind 2 (0 points, 1 edges,
 * any other value faces), probability 1 (keep probability of every
 * candidate, [0, 1]), seed 1337 (0 means 1; objects use seed + 19), scale
 * 1, align 1, up (0, 1, 0), count 1 (placements per edge or border edge,
 * or the grid resolution per face; 1 to 64), inset 0 (share of an edge
 * left free at each end, at most 0.49), gap 0 (share of the rest left free
 * in the middle), border 0 (faces: runs along each face's edges, moved
 * border_offset into the face; by_length: the count per edge follows its
 * length). */
typedef struct ComponentScatterOptions {
  uint32_t kind;
  float probability;
  uint32_t seed;
  float scale;
  float align;
  float up[3];
  int32_t count;
  float inset;
  float gap;
  uint32_t border;
  float border_offset;
  uint32_t by_length;
} ComponentScatterOptions;
/* Instances on the points, along the edges, at the face centres, in a
 * grid inside each face, or along each face's border, stood on the
 * component's normal. NULL for a NULL surface, NULL objects with a count,
 * no component of the kind, no room on the edges (for example gap 1), or
 * no candidate kept. options NULL: the defaults. */
SF_API Instancing* Vevuvez_Instancing_component_scatter(Geometry* surface, const ObjectPair* objects,
                                                        uint64_t object_count, const ComponentScatterOptions* options);

/* Options of the planar grid scatter (64 bytes): spacing_u 1, spacing_v 0
 * (<= 1e-8: spacing_u), margin 0, offset_u 0, offset_v 0 (grid shift), angle
 * 5 (degrees between joined faces; <= 0 means 5, at most 89), stagger 0,
 * steep_only 0 (only regions within 60 degrees of vertical to up, when there
 * is one), anchored 1 (cells on one world lattice), max_count 16384 (<= 0
 * means 16384, at most 65536), seed 1337 (objects use seed + 23), scale 1,
 * align 1, up (0, 1, 0). */
typedef struct PlanarGridOptions {
  float spacing_u;
  float spacing_v;
  float margin;
  float offset_u;
  float offset_v;
  float angle;
  uint32_t stagger;
  uint32_t steep_only;
  uint32_t anchored;
  int32_t max_count;
  uint32_t seed;
  float scale;
  float align;
  float up[3];
} PlanarGridOptions;
/* Regular grids on the planar regions of the mesh, at most 256 cells per
 * axis and max_count in all, one instance per cell centre on a face, stood
 * on the region's normal. An empty mesh, or no region that fits, gives an
 * empty instance set. NULL for a NULL surface, NULL objects with a count,
 * or no memory. options NULL: the defaults. */
SF_API Instancing* Vevuvez_Instancing_planar_grid_scatter(Geometry* surface, const ObjectPair* objects,
                                                          uint64_t object_count, const PlanarGridOptions* options);

/* Options of the random placement (124 bytes, no defaults). Each *_range
 * is the sub-range [lo, hi] (either order, clamped to [0, 1]) of the unit
 * draw mapped between *_min and *_max per axis; an instance is enabled when
 * its draw lies within keep_range. seed 0 means 1. */
typedef struct InstancingRandomOptions {
  float position_min[3];
  float position_max[3];
  float position_range[2];
  float rotation_min[3];
  float rotation_max[3];
  float rotation_range[2];
  float scale_min[3];
  float scale_max[3];
  float scale_range[2];
  float keep_range[2];
  uint32_t seed;
  uint32_t randomize_positions;
  uint32_t randomize_rotations;
  uint32_t randomize_scales;
  uint32_t randomize_mask;
} InstancingRandomOptions;
/* Replaces the switched-on positions, rotations (degrees) and scales of
 * every instance by seeded values and redraws the mask: 3 draws each, 1
 * for the mask, in instance order. 0, nothing changed, for a NULL handle
 * or options or an invalid set. */
SF_API int32_t Vevuvez_Instancing_random(Instancing* inst, const InstancingRandomOptions* options);
/* Adds a seeded offset in [-a, a) per axis to every position (seed 0 means
 * 1). 0 for a NULL handle or an invalid set. */
SF_API int32_t Vevuvez_Instancing_jitter_positions(Instancing* inst, float ax, float ay, float az, int32_t seed);

/* Options of the terrain deposit: up (0, 1, 0; instances fall along -up),
 * max_travel 1 (slide distance), steps 16 (1 to 256), rest_angle 2
 * (degrees; ground this flat stops the slide), momentum 0.35 (0 to 0.999),
 * offset 0 (lift along the ground normal), orient_mode 2 (0 keep the
 * rotations, 1 stand on the ground keeping the heading, 2 face the slide). */
typedef struct TerrainDepositOptions {
  float up[3];
  float max_travel;
  int32_t steps;
  float rest_angle;
  float momentum;
  float offset;
  uint32_t orient_mode;
} TerrainDepositOptions;
/* Drops the instances (all, or those of the selection, read as unsigned
 * indices; a repeated index settles once) onto the terrain and slides them
 * downhill, never uphill. Instances scattered on the unchanged terrain
 * reuse their recorded contact. Instances without ground are left alone.
 * 0, nothing changed, for NULL handles, an invalid set, an index not below
 * the count, or a terrain without triangles; options NULL: the defaults. */
SF_API int32_t Vevuvez_Instancing_terrain_deposit(Instancing* inst, Geometry* terrain,
                                                  const TerrainDepositOptions* options, const IntArray* selection);

/* ------------------------------------------------ collision culling and relaxation */
/* Each instance stands for a sphere of diameter times its mean absolute
 * scale, or (the _aabb forms) an axis-aligned box of the extents times its
 * absolute scale per axis; rotations and objects play no part. In index
 * order, an instance that overlaps (touching counts) an earlier kept one,
 * or any instance outside the subset, collides; only subset instances
 * (all without one; indices read as unsigned) can collide. Disabled
 * instances take part like the others.
 * The culls remove the colliding instances (with invert, all but them),
 * then drop every disabled instance as well; 1, or 0 with the set
 * unchanged for NULL, an invalid set or a subset index not below the
 * count. A diameter <= 0 or a negative extent changes nothing (with
 * invert, removes everything). The selections return the colliding
 * indices (the others with invert) as a new list, skipping subset indices
 * not below the count; NULL for NULL or an invalid set. */
SF_API int32_t Vevuvez_Instancing_cull_collisions(Instancing* inst, float diameter, int32_t invert,
                                                  const IntArray* subset);
SF_API int32_t Vevuvez_Instancing_cull_collisions_aabb(Instancing* inst, float ex, float ey, float ez,
                                                       int32_t invert, const IntArray* subset);
SF_API IntArray* Vevuvez_Instancing_select_collisions(const Instancing* inst, float diameter, int32_t invert,
                                                      const IntArray* subset);
SF_API IntArray* Vevuvez_Instancing_select_collisions_aabb(const Instancing* inst, float ex, float ey, float ez,
                                                           int32_t invert, const IntArray* subset);
/* Pushes instances closer than radius apart, pass after pass (at most
 * passes), every push of a pass taken from the positions at its start;
 * strength in [0, 1] damps the steps, which never exceed radius / 2. Only
 * the listed instances move (all without a list); the others still push.
 * The surface form first puts the moving instances on the mesh (normals
 * from its triangles) and pulls them back after every step; a NULL surface
 * means none. 1 on success, also when radius, passes or strength is not
 * above 0 (nothing changes); 0 for NULL, an invalid set, a listed index not
 * below the count, a surface without triangles, or a failure midway, after
 * which moved instances stay moved and the set reads as changed. */
SF_API int32_t Vevuvez_Instancing_relax(Instancing* inst, float radius, int32_t passes, float strength,
                                        const IntArray* indices);
SF_API int32_t Vevuvez_Instancing_relax_on_vevuvez(Instancing* inst, float radius, int32_t passes, float strength,
                                                   Geometry* surface, const IntArray* indices);

/* ------------------------------------------------ proximity scaling */
/* Every instance within radius of the nearest source point (or of the
 * curves) gets each scale component times 1 + strength * f, with
 * f = 1 - distance / radius; a fade above 0 stretches f by 1 / fade and
 * clamps it to [0, 1], so instances nearer than about radius * (1 - fade)
 * get the whole factor. Disabled instances are scaled too. 1 on success,
 * also for a radius not above 0 or curves without points (nothing
 * changes); 0 for NULL handles, an invalid set, an empty point source, or
 * a failure midway (nothing changes). */
SF_API int32_t Vevuvez_Instancing_scale_by_proximity(Instancing* inst, const VectorArray* source, float radius,
                                                     float strength, float fade);
SF_API int32_t Vevuvez_Instancing_scale_by_curve_proximity(Instancing* inst, const Curves* curves, float radius,
                                                           float strength, float fade);

/* ------------------------------------------------ volume scatter */
/* Options of the volume scatter (40 bytes): density 64 (cells per unit
 * volume), regular 0 (non-zero: exact cell centres, no extra placements),
 * thickness_boost 0 (extra placements where the mesh is thin; at most 1e-6
 * switches it off), thickness_power 1, seed 1 (objects are drawn with
 * seed + 19), scale 1, up (0, 1, 0) (each instance's +Z turns towards it
 * about the vertical), max_cells 0 (4,000,000). */
typedef struct VolumeScatterOptions {
  float density;
  int32_t regular;
  float thickness_boost;
  float thickness_power;
  int32_t seed;
  float scale;
  float up[3];
  uint32_t max_cells;
} VolumeScatterOptions;
/* One instance per voxel cell inside the closed mesh, jittered by a hash of
 * the cell when its six neighbours are inside too, with extra instances in
 * the cells of thin regions; every normal (0, 1, 0). NULL for a NULL mesh,
 * NULL objects with a count, a mesh without faces or points, no inside
 * cell (an open sheet), or no memory. options NULL: the defaults. */
SF_API Instancing* Vevuvez_Instancing_volume_scatter(const Geometry* geometry, const ObjectPair* objects,
                                                     uint64_t object_count, const VolumeScatterOptions* options);

/* ------------------------------------------------ partition fill */
/* Options of the partition fill (104 bytes): mode 0 (automatic; 1 planar,
 * 2 volume), resolution 64 (cells across the largest extent, 4..512),
 * target_count 512 (result boxes, 1..1,000,000), min_size 1 (cells, at most
 * resolution / 2), split_jitter 0.8, aspect_limit 8, axis weights 1, 1, 1,
 * bias (0, -1, 0), bias_strength 0 (-1..1), score_jitter 0.35,
 * rotation_mode 2 (0 none, 1 quarter turns, 2 with tilt), rotation_chance
 * 0.35, max_tilt 1.5 degrees (0..45), fit_tilt 1, gap 0.03, flatness 0.02,
 * thickness 0.1, use_measured_thickness 1, fill_rule 1 (0 all cells
 * filled, 2 any, else at least half), seed 1337, scale 1, max_cells
 * 2,000,000. */
typedef struct PartitionFillOptions {
  int32_t mode;
  int32_t resolution;
  uint32_t target_count;
  int32_t min_size;
  float split_jitter;
  float aspect_limit;
  float axis_weight_x, axis_weight_y, axis_weight_z;
  float bias_x, bias_y, bias_z;
  float bias_strength;
  float score_jitter;
  int32_t rotation_mode;
  float rotation_chance;
  float max_tilt;
  int32_t fit_tilt;
  float gap;
  float flatness;
  float thickness;
  int32_t use_measured_thickness;
  int32_t fill_rule;
  int32_t seed;
  float scale;
  uint32_t max_cells;
} PartitionFillOptions;
/* Boxes of cells tiling the mesh's volume (or its flat footprint, or the
 * whole of an axis-aligned box mesh), one instance per box at its centre,
 * scaled to the box less gap, some turned by quarter turns and tilted;
 * placement ids are the boxes' keys. NULL for a NULL mesh, NULL objects
 * with a count, fewer than 3 points or no face, a domain that cannot be
 * built, no result box, or no memory. options NULL: the defaults. */
SF_API Instancing* Vevuvez_Instancing_partition_fill(const Geometry* geometry, const ObjectPair* objects,
                                                     uint64_t object_count, const PartitionFillOptions* options);

/* ------------------------------------------------ placement against meshes and stacking */
/* Moves every instance (disabled ones too) to its closest point p on the
 * mesh with face normal n: position p - offset * n (a positive offset lies
 * behind the surface), normal n, and with align non-zero the rotation
 * taking +Y to n with +Z toward up. Instances without a hit stay. 0 for
 * NULL handles or an invalid set. */
SF_API int32_t Vevuvez_Instancing_project_onto_geometry(Instancing* inst, Geometry* geometry, float offset,
                                                        int32_t align, float up_x, float up_y, float up_z);
/* Stands the listed instances (all for NULL; indices read as unsigned,
 * repeats handled once per listing) on their closest mesh point: the
 * lowest point of the posed object box along up (zero: +Y), or with align
 * along the face normal (which also becomes the instance's +Y), sits
 * offset above it. 0, nothing changed, for NULL handles, an invalid set or
 * an index not below the count. */
SF_API int32_t Vevuvez_Instancing_rest_on_geometry(Instancing* inst, Geometry* geometry, float up_x, float up_y,
                                                   float up_z, float offset, int32_t align, const IntArray* indices);
/* Lays the listed instances (all for NULL; repeats once per listing) one
 * after another along the axis (zero: +X) in the order of their positions
 * along it: each posed box's low side at the previous one's high side plus
 * gap; the first stays. 0, nothing changed, for a NULL handle, an invalid
 * set or an index not below the count. */
SF_API int32_t Vevuvez_Instancing_contact_snap(Instancing* inst, float axis_x, float axis_y, float axis_z, float gap,
                                               const IntArray* indices);
/* The instances from which a ray along their own direction (directions
 * with one entry per instance, normalised) or along the given one (zero:
 * +Y) hits the mesh, as a new ascending list (the others with invert).
 * NULL for NULL handles or an invalid set. */
SF_API IntArray* Vevuvez_Instancing_select_by_raycast(const Instancing* inst, const Geometry* geometry,
                                                      const VectorArray* directions, float dir_x, float dir_y,
                                                      float dir_z, int32_t invert);
/* The instances inside the closed mesh (outside with inside 0) by the
 * crossing parity of one ray, limited to max_distance when positive and
 * finite, as a new ascending list (the others with invert). NULL for NULL
 * handles or an invalid set. */
SF_API IntArray* Vevuvez_Instancing_select_inside_geometry(const Instancing* inst, Geometry* geometry,
                                                           float max_distance, int32_t inside, int32_t invert);
/* The enabled instances whose mean distance to their k nearest enabled
 * neighbours (k clamped to 1..64 and to the enabled count - 1) exceeds
 * max(distance, 0) with select_sparse, or stays within it without, as a new
 * ascending list. A lone enabled instance counts as infinitely far from
 * any neighbour; disabled instances are never selected. With on_surface,
 * neighbours count only on the same shell of the surface and on the same
 * side of it; a NULL or unusable surface then selects nothing. NULL for a
 * NULL set, an invalid set or a non-finite distance. */
SF_API IntArray* Vevuvez_Instancing_select_by_neighbor_density(const Instancing* inst, float distance, int32_t k,
                                                               int32_t select_sparse, int32_t on_surface,
                                                               Geometry* surface);
/* The instances whose fractal noise value in [0, 1] at their position
 * (scaled per axis, warped by warp when positive) reaches threshold, as a
 * new ascending list (the others with invert). detail 0..1 adds octaves;
 * a non-positive frequency means 1. Threshold 0 selects every instance,
 * one above 1 none. NULL for a NULL or invalid set. */
SF_API IntArray* Vevuvez_Instancing_select_by_noise(const Instancing* inst, float threshold, float frequency,
                                                    float detail, float warp, float scale_x, float scale_y,
                                                    float scale_z, int32_t seed, int32_t invert);
/* The instances within the reach (distance + extra when extra > 0, else
 * distance) of any segment of the curves, closing segments of closed curves
 * included, or with use_points of any curve point; as a new ascending list
 * (the others with invert). distance <= 0 selects every instance (none
 * with invert); curves without points select none. NULL for NULL handles
 * or an invalid set. */
SF_API IntArray* Vevuvez_Instancing_select_by_curve_proximity(const Instancing* inst, Curves* curves, float distance,
                                                              float extra, int32_t invert, int32_t use_points);
/* The instances farther than distance from the midpoint of every open edge
 * of the mesh (each midpoint moved by up to jitter per axis by seed when
 * jitter > 0), as a new ascending list (the others with invert); a closed
 * mesh selects every instance. NULL for NULL handles, an invalid set or
 * distance <= 0. */
SF_API IntArray* Vevuvez_Instancing_select_by_edge_distance(const Instancing* inst, const Geometry* mesh,
                                                            float distance, float jitter, int32_t seed,
                                                            int32_t invert);
/* The instances within radius of a mesh vertex (of a corner's vertex for
 * corner colours) whose red, green or blue component, where switched on,
 * reaches threshold, as a new ascending list (the others with invert). No
 * channel switched on selects nothing. NULL for NULL handles, a mesh
 * without colours or an invalid set. */
SF_API IntArray* Vevuvez_Instancing_select_by_vertex_color(const Instancing* inst, const Geometry* mesh,
                                                           int32_t use_red, int32_t use_green, int32_t use_blue,
                                                           float threshold, float radius, int32_t invert);
/* Leans the enabled listed instances (all for NULL; repeats lean once)
 * against the closest wall of the mesh: the lean axis (axis_mode 0 the
 * longest, 1 X, 2 Y, 3 Z) tilts from up toward the wall by tilt degrees
 * (0 to 89), the lowest point keeps its height and the box slides to
 * offset from the wall's plane; strength (up to 1) scales the turn and the
 * slide. A positive search_distance limits the wall search. Walls close to
 * horizontal are not leaned on. The randomized form jitters tilt,
 * direction and gap per instance by seed and placement id; the constrained
 * form then slides leaning instances along their walls (up to tries, at
 * most 32, offsets within slide_range) until their boxes grown by
 * clearance overlap nothing placed, disabling those that find no spot.
 * 1 without change for a NULL geometry, an empty list or strength <= 0; 0
 * for a NULL set, an invalid set, an index not below the count or a
 * non-finite argument. */
SF_API int32_t Vevuvez_Instancing_lean_on_geometry(Instancing* inst, Geometry* geometry, float up_x, float up_y,
                                                   float up_z, int32_t axis_mode, float tilt, float search_distance,
                                                   float offset, float strength, const IntArray* indices);
SF_API int32_t Vevuvez_Instancing_lean_on_geometry_randomized(Instancing* inst, Geometry* geometry, float up_x,
                                                              float up_y, float up_z, int32_t axis_mode, float tilt,
                                                              float search_distance, float offset, float strength,
                                                              const IntArray* indices, float tilt_jitter,
                                                              float azimuth_jitter, float offset_jitter, int32_t seed);
SF_API int32_t Vevuvez_Instancing_lean_on_geometry_constrained(
    Instancing* inst, Geometry* geometry, float up_x, float up_y, float up_z, int32_t axis_mode, float tilt,
    float search_distance, float offset, float strength, const IntArray* indices, float tilt_jitter,
    float azimuth_jitter, float offset_jitter, int32_t seed, float slide_range, float clearance, int32_t tries);

/* Options of the stack (60 bytes): origin, up (zero: +Y), count (<= 0:
 * unlimited with a max height, else 8), max_height (> 0: no item after the
 * first ends above it), gap, scale, yaw_jitter (degrees), tilt_jitter
 * (degrees, 0 to 89), offset_jitter (sideways), item_height (> 0: every
 * item this high), seed (0 means 1). */
typedef struct StackOptions {
  float origin[3];
  float up[3];
  int32_t count;
  float max_height;
  float gap;
  float scale;
  float yaw_jitter;
  float tilt_jitter;
  float offset_jitter;
  float item_height;
  int32_t seed;
} StackOptions;
/* A new instance set: a column along up from origin of the objects taken
 * in turn, each item starting where the previous one ends plus gap, with
 * seeded yaw, tilt and sideways offset; at most 1,000,000 items. NULL for
 * NULL objects or options, a zero object count, or no memory. */
SF_API Instancing* Vevuvez_Instancing_stack(const ObjectPair* objects, uint64_t object_count,
                                            const StackOptions* options);

/* Options of the settling on supports (44 bytes): up (normalised; zero:
 * +Y), max_shift (sideways reach of supports and moves, at least 0; 2),
 * max_lift (highest rise; at most 0 makes the call a no-op; 5),
 * max_slope_deg (steepest resting plane, 0 to 60; 35), min_contact_ratio
 * (least resting-face and contact area as a share of the shadow area, 0.01
 * to 1; 0.35), stability_margin (the centroid's least distance inside the
 * contact, in units of the shadow area's square root, 0 to 0.25; 0.015), gap (clearance above the supports, at least 0; 0.001),
 * max_attempts (8 to 128; 64), seed (1337). Every float must be finite. */
typedef struct StackOnSupportsOptions {
  float up[3];
  float max_shift;
  float max_lift;
  float max_slope_deg;
  float min_contact_ratio;
  float stability_margin;
  float gap;
  int32_t max_attempts;
  int32_t seed;
} StackOnSupportsOptions;
/* Lifts the selected instances (all for NULL; indices read as unsigned,
 * repeats harmless) in index order onto the upward faces of neighbouring
 * instances already standing, each resting face down, stable and free of
 * overlap, rising at most max_lift; one that finds no place stays when it
 * overlaps nothing and is disabled when it does. Instances without a hull
 * (no object, a failed hull, a scale component below 1e-8) only obstruct.
 * Only positions, rotations and the enable mask change. options NULL: the
 * defaults. 0, nothing changed, for a NULL or invalid set, an index not
 * below the count, a non-finite option or no memory; 1 without change for
 * an empty set or list, or max_lift <= 0. */
SF_API int32_t Vevuvez_Instancing_stack_on_supports(Instancing* inst, const StackOnSupportsOptions* options,
                                                    const IntArray* selection);

/* ------------------------------------------------ asset search (SearchML_) */
/* Search models ("BRMSET01" to "BRMSET03" files) and in-memory catalogs on
 * them. No error text: loading returns 0 or 1, lookups a row or -1, encoders
 * and searches counts; NULL arguments give 0, -1 or "". A model may be read
 * from many threads at once, except that SearchML_nearest calls on one model
 * must not overlap (they share its score scratch). Every add, clear and
 * search changes a catalog: the caller serialises all calls on one catalog,
 * and frees a model only after its catalogs. */
typedef struct SearchMLModel SearchMLModel;
typedef struct SearchMLCatalog SearchMLCatalog;

/* 0 with *out set to a new model (freed with SearchML_free); 1 with *out NULL. */
SF_API int32_t SearchML_load(SearchMLModel** out, const char* path);
SF_API void SearchML_free(SearchMLModel* model);
SF_API uint32_t SearchML_kind(const SearchMLModel* model);
SF_API int32_t SearchML_dim(const SearchMLModel* model);
/* Row count R. */
SF_API int32_t SearchML_count(const SearchMLModel* model);
SF_API int32_t SearchML_vevuvez_count(const SearchMLModel* model);
SF_API int32_t SearchML_ngram_count(const SearchMLModel* model);
/* The row's display surface, owned by the model; "" when there is none. */
SF_API const char* SearchML_vevuvez(const SearchMLModel* model, uint32_t row);
/* 1 after copying dim floats of the row to out, else 0. */
SF_API int32_t SearchML_vec(const SearchMLModel* model, uint32_t row, float* out);

/* Row of the folded text, or -1. */
SF_API int32_t SearchML_id(const SearchMLModel* model, const char* text);
SF_API int32_t SearchML_lookup(const SearchMLModel* model, const char* text, float* out);
/* The first min(max, length) entries of the text's row's expansion list, as stored. */
SF_API int32_t SearchML_expand(const SearchMLModel* model, const char* text, int32_t* out, int32_t max);
/* One row or -1 per word piece or CJK segment; the ids written. */
SF_API int32_t SearchML_tokenize(const SearchMLModel* model, const char* text, int32_t* out, int32_t max);
/* Normalised sums of the rows of whole texts; flags: 1 neighbours, 2 affix and
 * n-gram fallbacks, 4 frequency weights. Return the texts found. */
SF_API int32_t SearchML_encode(const SearchMLModel* model, const char* const* texts, int32_t count, float* out);
SF_API int32_t SearchML_encode_ex(const SearchMLModel* model, const char* const* texts, int32_t count, float* out, uint32_t flags, int32_t* missing);
/* The same over the words and segments of free text. */
SF_API int32_t SearchML_encode_text(const SearchMLModel* model, const char* text, float* out);
SF_API int32_t SearchML_encode_text_ex(const SearchMLModel* model, const char* text, float* out, uint32_t flags, int32_t* missing);

/* out[i] = matrix row i . query. */
SF_API void SearchML_score(const float* query, const float* matrix, int32_t rows, int32_t dim, float* out);
/* The min(k, count) best indices, descending; ties keep index order; empty slots -1 and -1e30. */
SF_API void SearchML_topk(const float* scores, int32_t count, int32_t k, int32_t* out_ids, float* out_scores);
/* Top min(k, R) rows of the model against the query; returns that count. */
SF_API int32_t SearchML_nearest(SearchMLModel* model, const float* query, int32_t k, int32_t* out_ids, float* out_scores);

/* A catalog on the model (which must outlive it), or NULL. */
SF_API SearchMLCatalog* SearchML_catalog_create(const SearchMLModel* model);
SF_API void SearchML_catalog_free(SearchMLCatalog* catalog);
/* 1 when the entry was added. */
SF_API int32_t SearchML_catalog_add(SearchMLCatalog* catalog, int32_t id, const char* name, const char* tags, const char* kind);
SF_API void SearchML_catalog_clear(SearchMLCatalog* catalog);
SF_API int32_t SearchML_catalog_count(const SearchMLCatalog* catalog);
/* Caller ids (and scores) of the best min(hits, k) entries; returns that count. */
SF_API int32_t SearchML_catalog_search(SearchMLCatalog* catalog, const char* query, int32_t* out_ids, float* out_scores, int32_t k);

/* ------------------------------------------------ textures */
/* A texture holds a planar float picture, or only its alpha plane (mask 8)
 * until colour is needed; then the colour is read back from its file.
 * Channels: 0 red, 1 green, 2 blue, 3 alpha (clamped); filters 0 nearest,
 * 1 bilinear, 2 bicubic; wraps 0 clamp, 1 repeat, 2 mirror. Failures leave a
 * message in the thread's image error text. Negative sizes count as 0. */
typedef struct Texture Texture;

SF_API Texture* Vevuvez_Texture_create(int32_t width, int32_t height);
SF_API Texture* Vevuvez_Texture_load(const char* path);
SF_API Texture* Vevuvez_Texture_load_ex(const char* path, uint32_t mask);
SF_API Texture* Vevuvez_Texture_from_rgba8(uint32_t width, uint32_t height, const uint8_t* pixels);
SF_API Texture* Vevuvez_Texture_from_bgra8(uint32_t width, uint32_t height, const uint8_t* pixels);
SF_API Texture* Vevuvez_Texture_from_alpha8(uint32_t width, uint32_t height, const uint8_t* alpha);
SF_API Texture* Vevuvez_Texture_pack_channels(int32_t width, int32_t height, const FloatArray* r, const FloatArray* g, const FloatArray* b, const FloatArray* a);
SF_API Texture* Vevuvez_Texture_copy(const Texture* texture);
SF_API Texture* Vevuvez_Texture_resample(Texture* texture, int32_t width, int32_t height, int32_t filter);
SF_API void Vevuvez_release_texture(Texture* texture);

SF_API int32_t Vevuvez_Texture_width(const Texture* texture);
SF_API int32_t Vevuvez_Texture_height(const Texture* texture);
SF_API int32_t Vevuvez_Texture_is_empty(const Texture* texture);
SF_API uint32_t Vevuvez_Texture_resident_channel_mask(const Texture* texture);
/* The calling thread's image error text; never NULL, never freed. */
SF_API const char* Dideder_Aradedu_rizo_vizad(void);
SF_API float Vevuvez_Texture_get_alpha(const Texture* texture, uint32_t x, uint32_t y);
SF_API int32_t Vevuvez_Texture_get_rgb(Texture* texture, int32_t x, int32_t y, float* r, float* g, float* b);
SF_API FloatArray* Vevuvez_Texture_get_channel(Texture* texture, int32_t channel);
SF_API FloatArray* Vevuvez_Texture_sample_channel_uv(Texture* texture, const Vector2Array* uvs, int32_t channel, int32_t filter, int32_t wrap_u, int32_t wrap_v, int32_t flip);
/* The texture itself, promoted to full colour (its first member is its image). */
SF_API void* Vevuvez_Texture_native(Texture* texture);

SF_API int32_t Vevuvez_Texture_fill(Texture* texture, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_fill_rgb(Texture* texture, float r, float g, float b);
SF_API int32_t Vevuvez_Texture_fill_alpha(Texture* texture, float a);
SF_API int32_t Vevuvez_Texture_fill_colors(Texture* texture, const VectorArray* colors, const FloatArray* alphas);
SF_API int32_t Vevuvez_Texture_draw_rect(Texture* texture, int32_t x, int32_t y, int32_t width, int32_t height, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_rect_colors(Texture* texture, int32_t x, int32_t y, int32_t width, int32_t height, const VectorArray* colors, const FloatArray* alphas);
SF_API int32_t Vevuvez_Texture_add_square(Texture* texture, int32_t width, int32_t height, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_add_square_colors(Texture* texture, int32_t width, int32_t height, const VectorArray* colors, const FloatArray* alphas);
SF_API int32_t Vevuvez_Texture_draw_circle(Texture* texture, int32_t cx, int32_t cy, int32_t radius, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_circle_outline(Texture* texture, int32_t cx, int32_t cy, int32_t radius, float thickness, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_ellipse(Texture* texture, int32_t cx, int32_t cy, int32_t rx, int32_t ry, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_ellipse_outline(Texture* texture, int32_t cx, int32_t cy, int32_t rx, int32_t ry, float thickness, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_line(Texture* texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float width, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_triangle(Texture* texture, float x0, float y0, float x1, float y1, float x2, float y2, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_polygon(Texture* texture, const Vector2Array* points, float r, float g, float b, float a);
SF_API int32_t Vevuvez_Texture_draw_polygon_colors(Texture* texture, const Vector2Array* points, const VectorArray* colors, const FloatArray* alphas);
SF_API int32_t Vevuvez_Texture_set_rgb(Texture* texture, int32_t x, int32_t y, float r, float g, float b);
SF_API int32_t Vevuvez_Texture_set_rgba(Texture* texture, int32_t x, int32_t y, float r, float g, float b, float a);
/* Alpha-only textures: 0 outside the plane; full ones: 1, nothing written. */
SF_API int32_t Vevuvez_Texture_set_alpha(Texture* texture, uint32_t x, uint32_t y, float a);
SF_API int32_t Vevuvez_Texture_set_channel(Texture* texture, int32_t channel, const FloatArray* values);
SF_API int32_t Vevuvez_Texture_linear_to_srgb(Texture* texture);
SF_API int32_t Vevuvez_Texture_srgb_to_linear(Texture* texture);
SF_API int32_t Vevuvez_Texture_resize(Texture* texture, int32_t width, int32_t height, float r, float g, float b, float a);

/* Writers by extension (bits 8 or 16, JPEG quality), or of one format. */
SF_API int32_t Vevuvez_Texture_save(Texture* texture, const char* path, int32_t bits, int32_t quality);
SF_API int32_t Vevuvez_Texture_save_png(Texture* texture, const char* path);
SF_API int32_t Vevuvez_Texture_save_jpg(Texture* texture, const char* path, int32_t quality);
SF_API int32_t Vevuvez_Texture_save_hdr(Texture* texture, const char* path);
SF_API int32_t Vevuvez_Texture_save_ico(Texture* texture, const char* path);

/* --- shape fitting: shrinkwrap and elastic contact (in place) */
/* Moves the mesh's points onto the target: mode 0 closest point, 1 rays
 * along the direction (both ways), 2 rays along each point's normal, 3 a
 * wrap of closed quad straps as bands round the target, else onto its
 * convex hull; any other mode is 1 with the direction as given. Placed
 * points sit `offset` off the surface; max_distance > 0 limits the search
 * (0-2) or undoes the wrap when a point would travel farther (3). 0 for a
 * NULL handle or when memory ran out; 1 otherwise, also when nothing
 * moved. */
SF_API int32_t Vevuvez_Geometry_shrinkwrap(Geometry* mesh, Geometry* target, int32_t mode, float offset,
                                           float direction_x, float direction_y, float direction_z,
                                           float max_distance);
/* Presses the mesh onto the target where they meet: points inside it or
 * nearer than surface_offset go to the surface plus the offset, the move
 * spreads over the geodesic radius with a smooth falloff, and a ring
 * around the contact bulges by `bulge` (or, with preserve_volume, by what
 * keeps a closed mesh's volume). weights (NULL: all 1) scale each point's
 * move. 1 when deformed or nothing to do; 0 for invalid arguments or a
 * refused result (the mesh stays as it was). */
SF_API int32_t Vevuvez_Geometry_elastic_contact(Geometry* mesh, Geometry* target, float radius, float bulge,
                                                float strength, float surface_offset, int32_t preserve_volume,
                                                const FloatArray* weights);

/* --- shape fitting: convex decomposition and segmentation */
/* Options of the convex decomposition (NULL: {8, 40, 64, 10, 1.0, 1, -, 0,
 * 2}). max_hulls 0 counts as 1 (one hull of the referenced points);
 * resolution above 100 counts as 100 and sets the grid (32 cells at 0, 512
 * at 100); every hull samples at most 64 x hull_vertex_limit points (at
 * least 4); max_depth 0 counts as 1; regions whose volume error in percent
 * is below min_error_percent (negative or NaN: 0) are not split; shrinkwrap
 * non-zero pulls the hull vertices onto the mesh; fill_mode 1 keeps only
 * surface voxels, anything else fills the interior; a region is split only
 * while one of its voxel extents exceeds min_edge_voxels (0 counts as 1). */
typedef struct VhacdOptions {
  uint32_t max_hulls;
  uint32_t resolution;
  uint32_t hull_vertex_limit;
  uint32_t max_depth;
  float min_error_percent;
  int32_t shrinkwrap;
  int32_t reserved;
  int32_t fill_mode;
  uint32_t min_edge_voxels;
} VhacdOptions;
/* A new mesh holding at most max_hulls convex hulls (triangles, outward)
 * approximating the mesh; more only when merging fails. Empty for a mesh
 * without points, faces or volume, with a non-finite point, or when memory
 * runs out. NULL for a NULL mesh or when no handle can be had. The mesh is
 * not changed. Released with Duvezaz_uravovu_didoradu. */
SF_API Geometry* Vevuvez_Geometry_vhacd_decompose(Geometry* mesh, const VhacdOptions* options);
/* Options of the segmentation (NULL: {120, 25, 5, 0.26, 0, 1, 0, 0,
 * 0xC0FFEE}). cone_angle is the full opening in degrees of the inward ray
 * cone (clamped to 1 .. 179); ray_count rays per face (1 .. 128);
 * cluster_count thickness classes (1 .. 64); smoothing_lambda weighs the
 * boundary term (0 or less: no graph cut); output_cluster_ids makes the id
 * the class itself instead of a connected part; write_segment_id and
 * write_segment_sdf ask for the face attributes "segment_id" (int64) and
 * "segment_sdf" (float, 0 .. 1); write_colors is set by the export;
 * color_seed seeds the segment colours. */
typedef struct SegmentOptions {
  float cone_angle;
  int32_t ray_count;
  int32_t cluster_count;
  float smoothing_lambda;
  int32_t output_cluster_ids;
  int32_t write_segment_id;
  int32_t write_segment_sdf;
  int32_t write_colors;
  uint32_t color_seed;
} SegmentOptions;
/* Labels the faces by shape diameter, in place: parts numbered from the
 * thinnest. Reads the first seven fields. 1 on success (also without
 * faces); 0 for a NULL mesh or a failure, the mesh then unchanged. */
SF_API int32_t Vevuvez_Geometry_segment(Geometry* mesh, const SegmentOptions* options);
/* As Vevuvez_Geometry_segment, writing "segment_id" and a colour per point
 * (that of the smallest segment id around it); reads cone_angle, ray_count,
 * cluster_count, smoothing_lambda, output_cluster_ids and color_seed. */
SF_API int32_t Vevuvez_Geometry_segment_colors(Geometry* mesh, const SegmentOptions* options);
/* ---- opacity tracing */
/* Traces where the luminance of the texture's R, G and B planes reaches
 * threshold (0..1) into one outline face per kept island, in the plane
 * z = 0 with a (0, 0, 1) normal per point: islands with fewer than
 * min_island_pixels pixels are dropped, smaller islands merge into one
 * holding merge_ratio (>= 1) times their pixels whose box lies within
 * merge_distance pixels, and merged regions under min_region_pixels are
 * dropped. connectivity 4 or 8 (any other value 8); tolerance (pixels)
 * simplifies the outlines, every traced outline point staying within it of
 * its face; scale (<= 0 means 1) multiplies the pixel coordinates; centre
 * puts the image centre at the origin; flip_v makes v grow upwards (either
 * way the same outer outlines, mirrored, faces wound counter-clockwise;
 * holes are not returned). NULL for a NULL or alpha-only texture or a
 * failure. */
SF_API Geometry* Vevuvez_Texture_trace_opacity(Texture* texture, float threshold, float scale, float tolerance,
                                               float merge_distance, float merge_ratio, int32_t min_island_pixels,
                                               int32_t min_region_pixels, int32_t connectivity, int32_t centre,
                                               int32_t flip_v);
/* The same front end, one convex polygon per kept region (the hull of its
 * pixels' corners). */
SF_API Geometry* Vevuvez_Texture_opacity_ngons(Texture* texture, float threshold, float scale, float tolerance,
                                               float merge_distance, float merge_ratio, int32_t min_island_pixels,
                                               int32_t min_region_pixels, int32_t connectivity, int32_t centre,
                                               int32_t flip_v);

/* ---- opacity cut */
/* One job of Vevuvez_Geometry_opacity_cut_many: 96 bytes, filled by the
 * caller; result, elapsed_ms and done are written by the batch (done last,
 * atomically, when the job has finished). */
typedef struct OpacityCutApiJob {
  Geometry* geometry;
  Texture* texture;
  float threshold;
  int32_t mode;
  int32_t emit_quads;
  int32_t alpha_source;
  int32_t flip_v;
  float min_angle;
  int32_t margin;
  int32_t pixel_budget;
  int32_t normals;
  int32_t colours;
  int32_t attributes;
  int32_t reserved0;
  uint64_t cost; /* 0: the source's face count + 1 */
  Geometry* result;
  double elapsed_ms;
  int32_t done;
  int32_t reserved1;
} OpacityCutApiJob;
/* Trims a textured card mesh to what is opaque in one texture channel
 * (alpha_source 0 red, 1 green, 2 blue, 3 alpha) at threshold (0..1),
 * cutting along the outlines traced there. mode 1..6 picks the outline
 * tolerance (finest to coarsest); min_angle 0..35 degrees; margin >= 0
 * pixels; pixel_budget 1000 .. 2^28 samples of one trace grid. An
 * identical request is served from the result cache. A new mesh, or NULL
 * for a NULL or empty argument, invalid input or any failure. */
SF_API Geometry* Vevuvez_Geometry_opacity_cut(Geometry* geometry, Texture* texture, float threshold, int32_t mode,
                                              int32_t emit_quads, int32_t alpha_source, int32_t flip_v,
                                              float min_angle, int32_t margin, int32_t pixel_budget,
                                              int32_t normals, int32_t colours, int32_t attributes);
/* Runs the jobs on the worker pool, costliest first; the number of jobs
 * with a result. NULL jobs or count <= 0 give 0. */
SF_API int32_t Vevuvez_Geometry_opacity_cut_many(OpacityCutApiJob* jobs, int32_t count);
/* Empties the result cache and zeroes its counters, after waiting for cuts
 * in progress; the prepared-mesh and contour caches stay. */
SF_API void Vevuvez_opacity_cache_clear(void);
/* hits, misses, stores, evictions, too_large, entries, bytes, waits,
 * computes; NULL does nothing. */
SF_API void Vevuvez_opacity_cache_stats(uint64_t* out9);
/* The seven pipeline timings of the last computed cut and its total, in
 * milliseconds; NULL does nothing. */
SF_API void Vevuvez_opacity_last_timings(double* out8);

#ifdef __cplusplus
}
#endif

#endif /* SHAPEFORGE_H */

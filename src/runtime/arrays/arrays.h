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
void* PodArray_grow(void* data, uint64_t* capacity, uint64_t need, size_t element_size);
// count = n, growing as needed (new elements undefined); a record with null
// data is first made empty. 4-byte elements unless an element size is given.
int PodArray_resize(PodArray* a, uint64_t n, size_t element_size = 4);
// count = n, growing when n exceeds the count; no null-data reset.
int PodArray_set_count(PodArray* a, uint64_t n, size_t element_size = 4);
// Capacity for n elements / for count + n elements; count unchanged.
int PodArray_reserve(PodArray* a, uint64_t n, size_t element_size = 4);
int PodArray_reserve_more(PodArray* a, uint64_t n, size_t element_size = 4);
// count = min(count, n); cannot fail.
void PodArray_truncate(PodArray* a, uint64_t n);
// count = 0, storage kept.
void PodArray_clear(PodArray* a);
// dst becomes a copy of src (4-byte elements); onto itself succeeds at once.
int PodArray_copy(const PodArray* src, PodArray* dst);
// Appends src's elements to dst (4-byte elements); src may be dst.
int PodArray_append(PodArray* dst, const PodArray* src);
// count = n and a plain copy of n 4-byte elements from src.
int PodArray_from_buffer(PodArray* a, const void* src, uint64_t n);

int FloatArray_push(FloatArray* a, float v);
int IntArray_push(IntArray* a, int32_t v);
int FloatArray_fill(FloatArray* a, uint64_t n, float v);
int FloatArray_zeros(FloatArray* a, uint64_t n);
int FloatArray_ones(FloatArray* a, uint64_t n);
int FloatArray_resize_fill(FloatArray* a, uint64_t n, float v);
int IntArray_fill(IntArray* a, uint64_t n, int32_t v);
int IntArray_zeros(IntArray* a, uint64_t n);
int IntArray_resize_fill(IntArray* a, uint64_t n, int32_t v);
int IntArray_resize_zero(IntArray* a, uint64_t n);
// 0, 1, ..., n - 1.
int IntArray_from_size(IntArray* a, uint64_t n);

// Unchecked element access: callers guarantee i < count.
inline float FloatArray_get(const FloatArray* a, uint64_t i) { return a->data[i]; }
inline void FloatArray_set(FloatArray* a, uint64_t i, float v) { a->data[i] = v; }
inline float* FloatArray_data(FloatArray* a) { return a->data; }
inline int32_t IntArray_get(const IntArray* a, uint64_t i) { return a->data[i]; }
inline void IntArray_set(IntArray* a, uint64_t i, int32_t v) { a->data[i] = v; }

int BitArray_resize(BitArray* a, uint64_t n);
int BitArray_resize_fill(BitArray* a, uint64_t n, int b);
int BitArray_init_fill(BitArray* a, uint64_t n, int b);
int BitArray_ones(BitArray* a, uint64_t n);
int BitArray_copy(const BitArray* src, BitArray* dst);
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
int Vector2Array_resize(Vector2Array* a, uint64_t n);
int Vector4Array_resize(Vector4Array* a, uint64_t n);
// Count of the x component, 0 for a null record.
uint64_t VectorArray_length(const VectorArray* a);

void IndexLists_init(IndexLists* l);
void IndexLists_free(IndexLists* l);
// Deep copy; {null, 0} for a null or empty source or on failure.
IndexLists IndexLists_copy(const IndexLists* src);

// ------------------------------------------- FloatArray operations
// (element-wise maths, comparisons, statistics, random fills, noise)

// ------------------------------------------- IntArray operations

// ------------------------------------------- BitArray operations

}  // namespace brim

// Helpers shared by the files of the sparse module only.
#pragma once

#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/sparse/uv_sparse.h"

namespace brim {

template <class T>
void SparseVector_free(SparseVector<T>* v) {
  Heap_free(v->data);
  v->data = nullptr;
  v->size = v->capacity = 0;
}

// Exactly `count` elements (contents not kept, not initialised); 0 on no
// memory with the vector emptied.
template <class T>
[[nodiscard]] int SparseVector_resize(SparseVector<T>* v, uint64_t count) {
  if (count <= v->capacity && v->data) {
    v->size = count;
    return 1;
  }
  SparseVector_free(v);
  T* p = static_cast<T*>(Heap_alloc_array(count ? count : 1, sizeof(T)));
  if (!p) return 0;
  v->data = p;
  v->size = count;
  v->capacity = count;
  return 1;
}

template <class T>
[[nodiscard]] int SparseVector_fill(SparseVector<T>* v, uint64_t count, T value) {
  if (!SparseVector_resize(v, count)) return 0;
  for (uint64_t i = 0; i < count; ++i) v->data[i] = value;
  return 1;
}

template <class T>
[[nodiscard]] int SparseVector_copy(SparseVector<T>* v, const T* from, uint64_t count) {
  if (!SparseVector_resize(v, count)) return 0;
  if (count) std::memcpy(v->data, from, count * sizeof(T));
  return 1;
}

// Appends one element, growing by doubling.
template <class T>
[[nodiscard]] int SparseVector_push(SparseVector<T>* v, T value) {
  if (!Heap_reserve_doubling(&v->data, &v->capacity, v->size + 1)) return 0;
  v->data[v->size++] = value;
  return 1;
}

// Fills `order` (n entries) with the approximate minimum degree order of the
// symmetric pattern given by the n rows (offsets, 32-bit columns): position
// p holds row order[p]. 0 on no memory.
[[nodiscard]] int Sparse_amd_order(int32_t n, const int64_t* offsets, const int32_t* columns, int32_t* order);

// Builds the subtree schedule of an analysed record (work estimate above
// kSparseParallelWork). 0 on no memory.
[[nodiscard]] int Sparse_build_schedule(SparseAnalysis* a);

// The index limit in force.
uint64_t Sparse_index_limit();

}  // namespace brim

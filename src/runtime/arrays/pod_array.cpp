// PodArray growth, sizing and bulk copies.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint64_t kFirstCapacity = 16;

// A record with null data counts as empty whatever its fields say.
inline void ResetIfNull(PodArray* a) {
  if (!a->data) {
    a->count = 0;
    a->capacity = 0;
  }
}

// Makes room for `need` elements; on failure the record is unchanged.
inline int EnsureCapacity(PodArray* a, uint64_t need, size_t element_size) {
  if (need <= a->capacity && a->data) return 1;
  if (need == 0) return 1;
  void* p = PodArray_grow(a->data, &a->capacity, need, element_size);
  if (!p) return 0;
  a->data = p;
  return 1;
}
}  // namespace

void PodArray_init(PodArray* a) { *a = PodArray{nullptr, 0, 0}; }

void PodArray_free(PodArray* a) {
  Heap_free(a->data);
  *a = PodArray{nullptr, 0, 0};
}

void* PodArray_grow(void* data, uint64_t* capacity, uint64_t need, size_t element_size) {
  if (need <= *capacity) return data;
  // An empty record starts at 16; a capacity set already doubles from
  // itself, whatever its size.
  const uint64_t start = *capacity ? 1 : kFirstCapacity;
  return Heap_reserve_doubling(&data, capacity, need, element_size, start) ? data : nullptr;
}

int PodArray_resize(PodArray* a, uint64_t n, size_t element_size) {
  ResetIfNull(a);
  if (n > 0 && !EnsureCapacity(a, n, element_size)) return 0;
  a->count = n;
  return 1;
}

int PodArray_set_count(PodArray* a, uint64_t n, size_t element_size) {
  if (n > a->count && !EnsureCapacity(a, n, element_size)) return 0;
  a->count = n;
  return 1;
}

int PodArray_reserve(PodArray* a, uint64_t n, size_t element_size) {
  ResetIfNull(a);
  return EnsureCapacity(a, n, element_size);
}

int PodArray_reserve_more(PodArray* a, uint64_t n, size_t element_size) {
  ResetIfNull(a);
  uint64_t need;
  if (__builtin_add_overflow(a->count, n, &need)) return 0;
  return EnsureCapacity(a, need, element_size);
}

void PodArray_truncate(PodArray* a, uint64_t n) {
  if (n < a->count) a->count = n;
}

void PodArray_shrink_to_fit(PodArray* a, size_t element_size) {
  if (a->capacity <= a->count + a->count / 4) return;
  if (a->count == 0) {
    PodArray_free(a);
    return;
  }
  void* data = Heap_realloc(a->data, a->count * element_size);
  if (!data) return;
  a->data = data;
  a->capacity = a->count;
}

void PodArray_clear(PodArray* a) { a->count = 0; }

int PodArray_copy(const PodArray* src, PodArray* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  const uint64_t n = src->data ? src->count : 0;
  if (!PodArray_resize(dst, n)) return 0;
  if (n) Parallel_memcpy(dst->data, src->data, n * 4);
  return 1;
}

int PodArray_append(PodArray* dst, const PodArray* src) {
  if (!src || !dst) return 0;
  ResetIfNull(dst);
  // Read before growing: when src is dst, growth may move the storage.
  const uint64_t n = src->data ? src->count : 0;
  if (n == 0) return 1;
  const uint64_t old = dst->count;
  uint64_t total;
  if (__builtin_add_overflow(old, n, &total)) return 0;
  if (!EnsureCapacity(dst, total, 4)) return 0;
  // src->data is re-read here, so a self-append copies from the moved block.
  Parallel_memcpy(static_cast<char*>(dst->data) + old * 4, src->data, n * 4);
  dst->count = total;
  return 1;
}

int PodArray_from_buffer(PodArray* a, const void* src, uint64_t n) {
  if (n > 0 && !src) return 0;
  if (!PodArray_resize(a, n)) return 0;
  if (n) std::memcpy(a->data, src, n * 4);
  return 1;
}

int FloatArray_push(FloatArray* a, float v) {
  PodArray* p = AsPod(a);
  ResetIfNull(p);
  if (p->count == UINT64_MAX || !EnsureCapacity(p, p->count + 1, 4)) return 0;
  a->data[a->count++] = v;
  return 1;
}

int IntArray_push(IntArray* a, int32_t v) {
  PodArray* p = AsPod(a);
  ResetIfNull(p);
  if (p->count == UINT64_MAX || !EnsureCapacity(p, p->count + 1, 4)) return 0;
  a->data[a->count++] = v;
  return 1;
}

}  // namespace brim

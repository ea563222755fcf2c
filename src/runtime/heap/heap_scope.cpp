// Array allocation with overflow checks, the doubling growth rule, and the
// scope that owns scratch blocks.
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/heap/heap_internal.h"

namespace brim {

// The byte count is checked for overflow, so an oversized request is refused and noted instead of
// wrapping to a short block: with a 64-bit size_t, 2^61 elements of 8 bytes would wrap to 0.
void* Heap_alloc_array(uint64_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    Heap_note_refusal();
    return nullptr;
  }
  return Heap_alloc(bytes);
}

void* Heap_calloc_array(uint64_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    Heap_note_refusal();
    return nullptr;
  }
  return Heap_calloc(1, bytes);
}

// Doubles from the larger of the current and the minimum capacity: 0 with a minimum of 16 and a
// need of 100 goes 16, 32, 64, 128. On failure it returns 0 and writes neither *data nor
// *capacity.
int Heap_reserve_doubling(void** data, uint64_t* capacity, uint64_t need, size_t element_size,
                          uint64_t min_capacity) {
  if (need <= *capacity && (*data || need == 0)) return 1;
  uint64_t cap = *capacity > min_capacity ? *capacity : (min_capacity ? min_capacity : 1);
  while (cap < need) {
    // One more doubling would wrap, so the exact need is taken.
    if (cap > UINT64_MAX / 2) {
      cap = need;
      break;
    }
    cap *= 2;
  }
  size_t bytes;
  if (element_size == 0 || __builtin_mul_overflow(cap, element_size, &bytes)) return 0;
  void* p = Heap_realloc(*data, bytes);
  if (!p) return 0;
  *data = p;
  *capacity = cap;
  return 1;
}

int Heap_reserve_doubling_zeroed(void** data, uint64_t* capacity, uint64_t need) {
  // A null buffer has no old contents, so the whole new one is cleared whatever *capacity said.
  const uint64_t old = *data ? *capacity : 0;
  if (!Heap_reserve_doubling(data, capacity, need, 4)) return 0;
  if (*capacity > old) std::memset(static_cast<char*>(*data) + old * 4, 0, (*capacity - old) * 4);
  return 1;
}

HeapScope::~HeapScope() {
  for (uint32_t i = 0; i < count_; ++i) Heap_free(blocks_[i]);
  if (blocks_ != inline_) Heap_free(blocks_);
}

void* HeapScope::alloc(size_t bytes) { return track(Heap_alloc(bytes)); }

// Owns p from here on, even on failure: if the table cannot grow, p is freed and null returned, so
// the caller must not free it.
void* HeapScope::track(void* p) {
  if (!p) return nullptr;
  if (count_ == capacity_) {
    const uint32_t cap = capacity_ * 2;
    void** grown = static_cast<void**>(Heap_alloc_array(cap, sizeof(void*)));
    if (!grown || cap < capacity_) {
      Heap_free(grown);
      Heap_free(p);
      return nullptr;
    }
    std::memcpy(grown, blocks_, count_ * sizeof(void*));
    if (blocks_ != inline_) Heap_free(blocks_);
    blocks_ = grown;
    capacity_ = cap;
  }
  blocks_[count_++] = p;
  return p;
}

void HeapScope::forget(const void* p) {
  if (!p) return;
  // Latest first: the block handed on is usually the last one taken.
  for (uint32_t i = count_; i-- > 0;) {
    if (blocks_[i] == p) {
      std::memmove(blocks_ + i, blocks_ + i + 1, (count_ - i - 1) * sizeof(void*));
      --count_;
      return;
    }
  }
}

void HeapScope::free(void* p) {
  if (!p) return;
  // Dropped from the table first, or the destructor would free p again.
  forget(p);
  Heap_free(p);
}

}  // namespace brim

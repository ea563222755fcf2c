// The engine heap: a per-thread small-object allocator with 64 KiB pages,
// 36 size classes up to 16 KiB, and large blocks in cached spans.
//
// Everything the engine keeps internally (array storage, mesh buffers,
// scratch) comes from here. Handles returned across the exported interface
// do not: they come from the C runtime and go back through their release
// functions. Never mix the two: memory from this heap goes back through
// Heap_free only.
//
// Built with BRIM_HEAP_SYSTEM=1 (the sanitizer configuration), the same
// functions forward to the C runtime so that memory checkers see every block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct ThreadHeap;

// A block of at least `size` bytes, 16-byte aligned, contents undefined.
// Size 0 gives a distinct 16-byte block. Null when memory is exhausted.
void* Heap_alloc(size_t size);

// A zero-filled block of count * size bytes; null on overflow or exhaustion.
void* Heap_calloc(size_t count, size_t size);

// Returns a block from any thread. Null is ignored; a pointer that is not
// from this heap stops the process.
void Heap_free(void* p);

// Null pointer allocates; size 0 frees and returns null; otherwise grows or
// shrinks keeping min(old usable size, size) bytes. On failure returns null
// and the old block stays valid.
void* Heap_realloc(void* p, size_t size);

// Called by a pool worker right before it sleeps / right after it wakes:
// collects frees other threads made, trims now and then, and gives up /
// takes back the heap's owner word.
void Heap_idle();
void Heap_resume();

// count * size bytes, uninitialised / zero-filled; null on overflow or
// exhaustion.
void* Heap_alloc_array(uint64_t count, size_t size);
void* Heap_calloc_array(uint64_t count, size_t size);

// The one growth rule for buffers that grow by doubling: makes room for
// `need` elements of `element_size` bytes, doubling from max(*capacity,
// min_capacity). Contents are kept. 1 on success (also when it fits
// already); 0 on overflow or exhaustion, *data and *capacity unchanged.
int Heap_reserve_doubling(void** data, uint64_t* capacity, uint64_t need, size_t element_size,
                          uint64_t min_capacity = 16);
template <class T>
[[nodiscard]] int Heap_reserve_doubling(T** data, uint64_t* capacity, uint64_t need, uint64_t min_capacity = 16) {
  void* p = *data;
  const int ok = Heap_reserve_doubling(&p, capacity, need, sizeof(T), min_capacity);
  *data = static_cast<T*>(p);
  return ok;
}

// Scratch owned by a scope: every block taken here goes back to the heap when
// the scope ends, unless handed on with keep(). Lets a function return on its
// first failure without a trail of frees.
class HeapScope {
 public:
  HeapScope() = default;
  ~HeapScope();
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;

  // A block of `bytes`, or null (nothing recorded) on exhaustion.
  void* alloc(size_t bytes);
  // count elements of T, uninitialised / zero-filled; null on overflow or
  // exhaustion.
  template <class T>
  T* alloc_array(uint64_t count) {
    return static_cast<T*>(track(Heap_alloc_array(count, sizeof(T))));
  }
  template <class T>
  T* calloc_array(uint64_t count) {
    return static_cast<T*>(track(Heap_calloc_array(count, sizeof(T))));
  }
  // Gives a block of this scope to the caller: the scope forgets it.
  template <class T>
  T* keep(T* p) {
    forget(p);
    return p;
  }
  // Frees one block of this scope before the scope ends.
  void free(void* p);

 private:
  void* track(void* p);
  void forget(const void* p);
  static constexpr uint32_t kInline = 16;
  void* inline_[kInline];
  void** blocks_ = inline_;
  uint32_t count_ = 0;
  uint32_t capacity_ = kInline;
};

// The calling thread's heap, attaching (adopting a parked one or creating
// one) on first use; null when no heap can be made.
ThreadHeap* Heap_thread_heap();

}  // namespace brim

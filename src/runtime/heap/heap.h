// The engine's allocator: each thread carves small blocks out of pages of
// its own, and large blocks come from spans it caches.
//
// All memory the engine keeps for itself (array storage, mesh buffers,
// scratch) is taken here. Handles given out through the C interface are
// not: those are C runtime memory and come back through their release
// exports. The two never mix; a block from this heap is only ever released
// with Heap_free.
//
// The sanitizer configuration builds with BRIM_HEAP_SYSTEM=1, where these
// functions pass straight through to the C runtime so memory checkers can
// follow every block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brim {

struct ThreadHeap;

// At least `size` bytes, aligned to 16, not initialised. Asking for 0
// bytes still yields a unique 16-byte block. Null when memory runs out.
void* Heap_alloc(size_t size);

// count * size bytes set to zero; null when the product overflows or memory
// runs out.
void* Heap_calloc(size_t count, size_t size);

// Releases a block; any thread may release any block. Null does nothing;
// a pointer this heap did not hand out ends the process. A foreign block
// (released on a thread other than its allocator's) waits with others of its
// page and goes home when the releasing thread next refills a size class,
// idles, trims or ends (or its batch fills): only then can the page reuse it.
void Heap_free(void* p);

// Changes a block's size. With p null it allocates; with size 0 it frees p
// and returns null. Otherwise the first min(old usable size, size) bytes
// survive the move. A failure returns null and leaves p valid.
void* Heap_realloc(void* p, size_t size);

// A pool worker calls these just before sleeping / just after waking: the
// heap sends home the blocks it released into other threads' pages, picks
// up blocks other threads released, trims now and then, and
// releases / reclaims ownership of the thread's heap.
void Heap_idle();
void Heap_resume();

// count * size bytes, uninitialised / zeroed; null when the product
// overflows or memory runs out.
void* Heap_alloc_array(uint64_t count, size_t size);
void* Heap_calloc_array(uint64_t count, size_t size);

// The growth rule every doubling buffer shares: ensures room for `need`
// elements of `element_size` bytes, doubling from the larger of *capacity
// and min_capacity, and keeps the contents. Returns 1, also when there was
// room already; 0 on overflow or lack of memory, with *data and *capacity
// untouched.
int Heap_reserve_doubling(void** data, uint64_t* capacity, uint64_t need, size_t element_size,
                          uint64_t min_capacity = 16);
// The same growth for 4-byte elements, with every entry past the old
// capacity set to 0 (stamp arrays rely on that).
int Heap_reserve_doubling_zeroed(void** data, uint64_t* capacity, uint64_t need);
template <class T>
[[nodiscard]] int Heap_reserve_doubling(T** data, uint64_t* capacity, uint64_t need, uint64_t min_capacity = 16) {
  // Growth loops call this once per element; the common case stays inline.
  if (need <= *capacity && *data) return 1;
  void* p = *data;
  const int ok = Heap_reserve_doubling(&p, capacity, need, sizeof(T), min_capacity);
  *data = static_cast<T*>(p);
  return ok;
}

// Scratch tied to a scope: blocks taken from it are freed when the scope
// ends unless keep() hands them on, so a function can bail out at its
// first failure without freeing by hand.
class HeapScope {
 public:
  HeapScope() = default;
  ~HeapScope();
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;

  // `bytes` bytes, or null (and nothing tracked) when memory runs out.
  void* alloc(size_t bytes);
  // count elements of T, uninitialised / zeroed; null when the size
  // overflows or memory runs out.
  template <class T>
  T* alloc_array(uint64_t count) {
    return static_cast<T*>(track(Heap_alloc_array(count, sizeof(T))));
  }
  template <class T>
  T* calloc_array(uint64_t count) {
    return static_cast<T*>(track(Heap_calloc_array(count, sizeof(T))));
  }
  // Hands a block to the caller; the scope will no longer free it.
  template <class T>
  T* keep(T* p) {
    forget(p);
    return p;
  }
  // Frees one of the scope's blocks early.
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

// ------------------------------------------------------------ refusals

// Tells a stage whether memory was refused to it while it ran. A stage
// whose steps fall back to another path when a step cannot be done (a
// chart split again, a cheaper candidate) cannot tell from a step's 0 that
// the step only ran out of memory; it asks the watch instead, so that
// running short fails the operation rather than giving another result.
// Counted: every allocation of this heap that comes back null on this
// thread, and on the pool threads helping with a loop this thread issues,
// while the watch is the innermost one; a watch passes its count on to the
// one around it when it ends.
class HeapRefusalWatch {
 public:
  HeapRefusalWatch();
  ~HeapRefusalWatch();
  HeapRefusalWatch(const HeapRefusalWatch&) = delete;
  HeapRefusalWatch& operator=(const HeapRefusalWatch&) = delete;
  bool refused() const { return count_.load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t>* outer_;
};
// The counter refusals on this thread go to (null without a watch), and its
// replacement; the pool hands the issuer's counter to the threads that help
// with its loops.
std::atomic<uint64_t>* Heap_refusal_sink();
std::atomic<uint64_t>* Heap_set_refusal_sink(std::atomic<uint64_t>* sink);

// ------------------------------------------------------------ cache hint

// Asks the cache for the line holding p, ahead of a read. GCC 12 finds a
// helper whose only effect is __builtin_prefetch free of effects and drops
// every call to it; the asm form stays wherever it is called.
inline void Heap_prefetch(const void* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// ------------------------------------------------------------ test hook

// Makes the `n`th allocation this thread asks for from now on (1: the next
// one) fail as if memory had run out, once; 0 disarms. Heap_alloc,
// Heap_calloc and Heap_realloc with a non-zero size count, and so does all
// that is built on them (a refused realloc leaves its block valid); frees do
// not. Allocations on other threads neither count nor fail, so a test keeps
// an operation's loops on its own thread with Parallel_set_serial(1) while
// the hook is armed, and disarms it before the thread ends. While no thread
// is armed the hook costs each allocation one relaxed load.
void Heap_fail_nth(uint64_t n);
// 1 while this thread's armed failure is still ahead: the allocations since
// arming numbered fewer than n.
int Heap_fail_pending();

// This thread's heap. The first call attaches one, taking over a heap a
// finished thread left behind or making a new one; null if neither works.
ThreadHeap* Heap_thread_heap();

}  // namespace brim

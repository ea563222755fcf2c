// Per-thread accumulators for the boolean kernels' parallel passes.
//
// A PerThread<V> has one slot per thread a pool loop may use: one per pool
// worker plus one, the last, for the calling thread, which is outside the
// pool. A slot is built by the factory on its thread's first local() and
// each slot sits on cache lines of its own, so loop bodies collect without
// locks. Read the slots only after the loop has joined. The container lives
// for one pass and is not movable.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim_boolean {

template <class V>
class PerThread {
  struct alignas(64) Slot {
    alignas(V) unsigned char storage[sizeof(V)];
    bool constructed;
    V& value() { return *std::launder(reinterpret_cast<V*>(storage)); }
  };

 public:
  explicit PerThread(std::function<V()> factory)
      : count_(std::max<uint32_t>(brim::Parallel_thread_count(), 1)), factory_(std::move(factory)) {
    raw_ = brim::Heap_alloc_array(count_ + 1, sizeof(Slot));  // one extra slot's room to align
    if (!raw_) throw std::bad_alloc();
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t{63};
    slots_ = reinterpret_cast<Slot*>(at);
    for (uint64_t i = 0; i < count_; ++i) slots_[i].constructed = false;
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;
  ~PerThread() {
    for (uint64_t i = 0; i < count_; ++i)
      if (slots_[i].constructed) slots_[i].value().~V();
    brim::Heap_free(raw_);
  }

  uint64_t slot_count() const { return count_; }

  // The calling thread's value, built on first use. An empty factory throws
  // std::bad_function_call.
  V& local() {
    const int32_t worker = brim::Parallel_worker_index();
    Slot& s = slots_[worker < 0 ? count_ - 1 : static_cast<uint64_t>(worker)];
    if (!s.constructed) {
      new (s.storage) V(factory_());
      s.constructed = true;
    }
    return s.value();
  }

  bool constructed(uint64_t slot) const { return slots_[slot].constructed; }
  V& slot(uint64_t i) { return slots_[i].value(); }

  // fn(slot index, V&) for every constructed slot, in slot order.
  template <class F>
  void for_each(F&& fn) {
    for (uint64_t i = 0; i < count_; ++i)
      if (slots_[i].constructed) fn(i, slots_[i].value());
  }

 private:
  uint64_t count_;
  std::function<V()> factory_;
  void* raw_ = nullptr;
  Slot* slots_ = nullptr;
};

// The lists of the constructed slots, moved out and joined in slot order,
// each in its append order.
template <class T>
Vec<T> PerThread_combine(PerThread<Vec<T>>& lists) {
  uint64_t total = 0;
  lists.for_each([&](uint64_t, Vec<T>& l) { total += l.size(); });
  Vec<T> out(total);
  uint64_t at = 0;
  lists.for_each([&](uint64_t, Vec<T>& l) {
    Vec<T> mine = std::move(l);
    brim_parallel::copy_auto(mine.begin(), mine.end(), out.data() + at);
    at += mine.size();
  });
  return out;
}

}  // namespace brim_boolean

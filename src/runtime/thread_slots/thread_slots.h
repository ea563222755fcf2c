// Per-thread slots for the passes that collect on the pool: which slot the
// calling thread owns, and a container of one value per thread, for loop
// bodies that accumulate without locks.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// The calling thread's slot among Parallel_thread_count() slots: a pool
// thread's own index (its `worker` in a loop body), and the last slot on any
// other thread, whose `worker` may be lower. A container indexes by one of
// the two, never by both.
uint32_t Parallel_thread_slot();

// One T per thread a loop may use (Parallel_thread_count() of them), each on
// cache lines of its own, so that loop bodies collect without locks. A slot
// is built on its thread's first local() (or by the caller through at())
// and every built slot is destroyed with the container. Read the slots only
// after the loop has joined. Lives for one pass; not movable.
template <class T>
class ParallelSlots {
  struct alignas(64) Slot {
    alignas(T) unsigned char storage[sizeof(T)];
    bool built;
    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
  };

 public:
  ParallelSlots() = default;
  ParallelSlots(const ParallelSlots&) = delete;
  ParallelSlots& operator=(const ParallelSlots&) = delete;
  ~ParallelSlots() {
    for (uint32_t i = 0; i < count_; ++i)
      if (slots_[i].built) slots_[i].value().~T();
    Heap_free(raw_);
  }

  // Room for every thread's slot, none built yet. 0 when memory ran out.
  [[nodiscard]] int init() {
    const uint32_t n = Parallel_thread_count();
    raw_ = Heap_alloc_array(uint64_t{n} + 1, sizeof(Slot));  // one extra slot's room to align
    if (!raw_) return 0;
    slots_ = reinterpret_cast<Slot*>((reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t{63});
    for (uint32_t i = 0; i < n; ++i) slots_[i].built = false;
    count_ = n;
    return 1;
  }

  uint32_t count() const { return count_; }
  bool built(uint32_t i) const { return slots_[i].built; }
  // Slot i, built by make() unless it was already.
  template <class Make>
  T& at(uint32_t i, Make&& make) {
    Slot& s = slots_[i];
    if (!s.built) {
      new (s.storage) T(make());
      s.built = true;
    }
    return s.value();
  }
  template <class Make>
  T& local(Make&& make) {
    return at(Parallel_thread_slot(), make);
  }
  // Slot i, which must be built.
  T& operator[](uint32_t i) { return slots_[i].value(); }
  // fn(slot index, T&) for every built slot, in slot order.
  template <class F>
  void for_each(F&& fn) {
    for (uint32_t i = 0; i < count_; ++i)
      if (slots_[i].built) fn(i, slots_[i].value());
  }

 private:
  uint32_t count_ = 0;
  void* raw_ = nullptr;
  Slot* slots_ = nullptr;
};

}  // namespace brim

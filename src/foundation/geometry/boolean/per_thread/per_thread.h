// Per-thread accumulators for the boolean kernels' parallel passes.
//
// A PerThread<V> is the runtime's ParallelSlots<V> (one slot per pool
// worker plus the last for the calling thread, each on cache lines of its
// own) with a factory that builds a slot on its thread's first local().
// Read the slots only after the loop has joined. The container lives for
// one pass and is not movable.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/thread_slots/thread_slots.h"

namespace brim_boolean {

template <class V>
class PerThread {
 public:
  // The runtime's slots, with the kernels' habits: the factory is kept for
  // local(), and running out of memory throws.
  explicit PerThread(std::function<V()> factory) : factory_(std::move(factory)) {
    if (!slots_.init()) throw std::bad_alloc();
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  uint64_t slot_count() const { return slots_.count(); }

  // The calling thread's value, built on first use. An empty factory throws
  // std::bad_function_call.
  V& local() { return slots_.local(factory_); }

  bool constructed(uint64_t slot) const { return slots_.built(static_cast<uint32_t>(slot)); }
  V& slot(uint64_t i) { return slots_[static_cast<uint32_t>(i)]; }

  // fn(slot index, V&) for every constructed slot, in slot order.
  template <class F>
  void for_each(F&& fn) {
    slots_.for_each([&](uint32_t i, V& v) { fn(uint64_t{i}, v); });
  }

 private:
  std::function<V()> factory_;
  brim::ParallelSlots<V> slots_;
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

// Per-thread slots for the passes that collect on the pool: which slot the
// calling thread owns, and a container of one value per thread, for loop
// bodies that accumulate without locks.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// The calling thread's slot among Parallel_thread_count() slots: a pool
// thread's own index (its `worker` in a loop body), and the last slot on any
// other thread, whose `worker` may be lower. A container indexes by one of
// the two, never by both.
uint32_t Parallel_thread_slot();

// One T per thread a loop may use (Parallel_thread_count() of them unless
// told otherwise), each on cache lines of its own, so that loop bodies
// collect without locks. A slot is built on its thread's first local() (or
// by the caller through at()) and every built slot is destroyed with the
// container or by clear(). Read the slots only after the loop has joined.
// The room comes zeroed from the heap, or from a caller's HeapScope, which
// then frees it. A container kept on a state between passes grows with the
// pool and keeps its built slots. Not movable.
template <class T>
class ParallelSlots {
  struct alignas(64) Slot {
    alignas(T) unsigned char storage[sizeof(T)];
    bool built;
    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
    const T& value() const { return *std::launder(reinterpret_cast<const T*>(storage)); }
  };

 public:
  ParallelSlots() = default;
  ParallelSlots(const ParallelSlots&) = delete;
  ParallelSlots& operator=(const ParallelSlots&) = delete;
  ~ParallelSlots() { clear(); }

  // Room for `count` slots, none built; slots held before are destroyed
  // first. 0 when memory ran out (the container is then empty).
  [[nodiscard]] int init(uint32_t count = Parallel_thread_count()) {
    clear();
    return take_room(Heap_calloc_array(uint64_t{count} + 1, sizeof(Slot)), true, count);
  }
  // The same with the room taken from `scope`.
  [[nodiscard]] int init(HeapScope& scope, uint32_t count = Parallel_thread_count()) {
    clear();
    return take_room(scope.calloc_array<unsigned char>((uint64_t{count} + 1) * sizeof(Slot)), false, count);
  }
  // At least `count` slots; the built ones stay built with their values
  // (moved when the room moves). 0 when memory ran out, nothing changed.
  [[nodiscard]] int grow(uint32_t count = Parallel_thread_count()) {
    if (count <= count_ && raw_) return 1;
    void* raw = Heap_calloc_array(uint64_t{count} + 1, sizeof(Slot));
    if (!raw) return 0;
    Slot* slots = Align(raw);
    for (uint32_t i = 0; i < count_; ++i) {
      if (!slots_[i].built) continue;
      new (slots[i].storage) T(std::move(slots_[i].value()));
      slots[i].built = true;
      slots_[i].value().~T();
    }
    if (owned_) Heap_free(raw_);
    raw_ = raw;
    slots_ = slots;
    count_ = count;
    owned_ = true;
    return 1;
  }
  // Destroys the built slots and lets go of the room.
  void clear() {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (uint32_t i = 0; i < count_; ++i)
        if (slots_[i].built) slots_[i].value().~T();
    if (owned_) Heap_free(raw_);
    raw_ = nullptr;
    slots_ = nullptr;
    count_ = 0;
    owned_ = false;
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
  // Slot i, value-initialised unless it was already built. A trivial T is
  // taken as the zero bytes of the room, so a large slot (a workspace) costs
  // no clearing and its pages come in only as they are used.
  T& at(uint32_t i) {
    Slot& s = slots_[i];
    if (!s.built) {
      if constexpr (!std::is_trivial_v<T>) new (s.storage) T();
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
  const T& operator[](uint32_t i) const { return slots_[i].value(); }
  // fn(slot index, T&) for every built slot, in slot order.
  template <class F>
  void for_each(F&& fn) {
    for (uint32_t i = 0; i < count_; ++i)
      if (slots_[i].built) fn(i, slots_[i].value());
  }
  template <class F>
  void for_each(F&& fn) const {
    for (uint32_t i = 0; i < count_; ++i)
      if (slots_[i].built) fn(i, slots_[i].value());
  }

  // The built slots in slot order, for range-for.
  template <class V, class S>
  class Iter {
   public:
    Iter(S* slots, uint32_t i, uint32_t n) : slots_(slots), i_(i), n_(n) { skip(); }
    V& operator*() const { return slots_[i_].value(); }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator!=(const Iter& o) const { return i_ != o.i_; }

   private:
    void skip() {
      while (i_ < n_ && !slots_[i_].built) ++i_;
    }
    S* slots_;
    uint32_t i_, n_;
  };
  Iter<T, Slot> begin() { return {slots_, 0, count_}; }
  Iter<T, Slot> end() { return {slots_, count_, count_}; }
  Iter<const T, const Slot> begin() const { return {slots_, 0, count_}; }
  Iter<const T, const Slot> end() const { return {slots_, count_, count_}; }

 private:
  // One extra slot's room lets the first slot start on a cache line.
  static Slot* Align(void* raw) {
    return reinterpret_cast<Slot*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
  }
  int take_room(void* raw, bool owned, uint32_t count) {
    if (!raw) return 0;
    raw_ = raw;
    owned_ = owned;
    slots_ = Align(raw);
    count_ = count;
    return 1;
  }

  uint32_t count_ = 0;
  bool owned_ = false;
  void* raw_ = nullptr;
  Slot* slots_ = nullptr;
};

}  // namespace brim

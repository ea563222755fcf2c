// std::vector variants: one whose resize leaves new elements unset, for
// arrays written in full straight after they are sized (zeroing them first
// would only be one more pass over fresh memory), and ones whose storage
// comes from the engine heap.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "runtime/heap/heap.h"

namespace brim {

// What leaves elements unset: construction without arguments does nothing.
struct UnsetConstruct {
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
struct UnsetAllocator : std::allocator<T>, UnsetConstruct {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  using UnsetConstruct::construct;
};

template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// Storage from the engine heap, which keeps the spans a run frees for the
// next one: the system's allocator hands each big array back on release,
// so every run of a big operation paid again for fresh, zeroed pages.
// Types aligned past the heap's 16 bytes keep the standard allocator.
template <class T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if constexpr (alignof(T) > 16) {
      return std::allocator<T>().allocate(n);
    } else {
      void* p = Heap_alloc_array(n, sizeof(T));
      if (!p) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
  }
  void deallocate(T* p, size_t n) noexcept {
    if constexpr (alignof(T) > 16)
      std::allocator<T>().deallocate(p, n);
    else
      Heap_free(p);
  }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
struct UnsetHeapAllocator : HeapAllocator<T>, UnsetConstruct {
  template <class U>
  struct rebind {
    using other = UnsetHeapAllocator<U>;
  };
  UnsetHeapAllocator() = default;
  template <class U>
  UnsetHeapAllocator(const UnsetHeapAllocator<U>&) noexcept {}
  using UnsetConstruct::construct;
};

template <class T>
using HeapVector = std::vector<T, HeapAllocator<T>>;
template <class T>
using UnsetHeapVector = std::vector<T, UnsetHeapAllocator<T>>;

}  // namespace brim

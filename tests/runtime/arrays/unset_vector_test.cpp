// The engine-heap vectors: alignment past the heap's own, and a refused
// allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "runtime/arrays/unset_vector.h"
#include "runtime/heap/heap.h"

namespace {

// Checks that vectors on the engine heap honour a 64-byte element alignment, and that a growth
// refused by the heap throws std::bad_alloc with the old elements intact.
TEST(HeapVector, OverAlignedElementsKeepTheirAlignment) {
  struct alignas(64) Wide {
    double v[3];
  };
  brim::HeapVector<Wide> wide(5);
  brim::UnsetHeapVector<Wide> unset;
  unset.resize(7);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(unset.data()) % 64, 0u);
}

TEST(HeapVector, AFailedAllocationThrowsAndKeepsTheArray) {
  brim::HeapVector<uint32_t> v = {1, 2, 3};
  brim::UnsetHeapVector<uint64_t> u(2, 7);
  brim::Heap_fail_nth(1);
  EXPECT_THROW(v.reserve(1 << 20), std::bad_alloc);
  brim::Heap_fail_nth(1);
  EXPECT_THROW(u.resize(1 << 20), std::bad_alloc);
  // Turned off before the comparisons, because the expected vectors built there allocate too.
  brim::Heap_fail_nth(0);
  EXPECT_EQ(v, (brim::HeapVector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(u, (brim::UnsetHeapVector<uint64_t>{7, 7}));
}

}  // namespace

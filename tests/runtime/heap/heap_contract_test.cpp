// The heap contract as every caller sees it; holds for the engine heap and
// for the C-runtime variant of sanitizer builds alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Checks through the public heap calls that blocks are aligned and writable, that overflowing
// sizes are refused and that resizing keeps content. The later tests cover HeapScope, which frees
// at its end what it still holds, and the helper that grows an array by doubling. Tests give back
// the blocks they take, so that a leak report from a sanitizer build means something.
bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

TEST(HeapContract, BlocksAre16ByteAlignedAndWritableAcrossSizes) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 128, 129, 1000, 4096, 16383, 16384, 16385, 100000, (size_t{2} << 20) + 1};
  for (size_t size : sizes) {
    auto* p = static_cast<unsigned char*>(Heap_alloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(Aligned16(p)) << size;
    // For size 0 the index size - 1 would wrap to SIZE_MAX, so bytes are written only from size 1
    // up.
    if (size) {
      p[0] = 1;
      p[size - 1] = 2;
    }
    Heap_free(p);
  }
}

TEST(HeapContract, SizeZeroGivesDistinctBlocks) {
  std::set<void*> seen;
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) {
    void* p = Heap_alloc(0);
    ASSERT_NE(p, nullptr);
    // The blocks stay live until the loop is over; freeing one early could hand its address out
    // again and fail this check.
    EXPECT_TRUE(seen.insert(p).second);
    // Even a zero-byte request must have 16 writable bytes behind it.
    std::memset(p, 0xCD, 16);
    blocks.push_back(p);
  }
  for (void* p : blocks) Heap_free(p);
}

TEST(HeapContract, CallocOverflowIsNullAndResultIsZeroed) {
  // 2 * 2^63 is 2^64, which wraps to 0, and a zero-byte request would succeed if the product went
  // unchecked. The third case wraps to 0 as well, while SIZE_MAX * 2 wraps to SIZE_MAX - 1.
  EXPECT_EQ(Heap_calloc(2, size_t{1} << 63), nullptr);
  EXPECT_EQ(Heap_calloc(SIZE_MAX, 2), nullptr);
  EXPECT_EQ(Heap_calloc(size_t{1} << 32, size_t{1} << 32), nullptr);
  for (size_t n : {size_t{1}, size_t{100}, size_t{16384}, size_t{70000}}) {
    auto* p = static_cast<unsigned char*>(Heap_calloc(n, 1));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << n << " at " << i;
    Heap_free(p);
  }
}

TEST(HeapContract, ReallocNullAllocatesAndZeroFrees) {
  void* p = Heap_realloc(nullptr, 40);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Aligned16(p));
  std::memset(p, 7, 40);
  // This call already frees p, so a Heap_free after it would be a double free.
  EXPECT_EQ(Heap_realloc(p, 0), nullptr);
  Heap_free(nullptr);
}

TEST(HeapContract, ReallocKeepsContentWhileGrowingAndShrinking) {
  // Through small classes, into a large block, a huge one, and back down.
  const size_t steps[] = {8, 24, 200, 5000, 16384, 20000, 300000, (size_t{3} << 20), 1000, 40, 3};
  size_t have = 0;
  auto* p = static_cast<unsigned char*>(Heap_alloc(1));
  ASSERT_NE(p, nullptr);
  p[0] = 0;
  have = 1;
  for (size_t size : steps) {
    p = static_cast<unsigned char*>(Heap_realloc(p, size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(Aligned16(p));
    const size_t kept = have < size ? have : size;
    // i * 31 alone repeats every 256 bytes; the shifted term adds 7 per 256-byte stretch, so byte
    // 0 is 0 and byte 256 is 7. Data moved by one such stretch therefore shows up.
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 31 + 7 * (i >> 8))) << size;
    for (size_t i = kept; i < size; ++i) p[i] = static_cast<unsigned char>(i * 31 + 7 * (i >> 8));
    have = size;
  }
  Heap_free(p);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

TEST(HeapScope, FreesEverythingButWhatItKeeps) {
  int* kept = nullptr;
  {
    HeapScope scope;
    for (int i = 0; i < 40; ++i) ASSERT_NE(scope.alloc(24 + i), nullptr);  // past the inline list
    kept = scope.keep(scope.alloc_array<int>(4));
    ASSERT_NE(kept, nullptr);
    int* zeros = scope.calloc_array<int>(1000);
    ASSERT_NE(zeros, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(zeros[i], 0);
    // An early free must also take the block off the scope's list, or the scope would free it
    // again at its end.
    scope.free(zeros);
    kept[3] = 42;
  }
  // The sanitizer build reports a leak or a double free if the scope got it wrong.
  EXPECT_EQ(kept[3], 42);
  Heap_free(kept);
}

TEST(HeapScope, RefusesOverflowingArrays) {
  HeapScope scope;
  EXPECT_EQ(scope.alloc_array<uint64_t>(UINT64_MAX / 4), nullptr);
  EXPECT_EQ(Heap_alloc_array(UINT64_MAX / 2, 4), nullptr);
  EXPECT_EQ(Heap_calloc_array(UINT64_MAX / 2, 4), nullptr);
}

TEST(HeapReserveDoubling, GrowsByDoublingAndKeepsContents) {
  struct Case {
    uint64_t capacity, need, min, want;
  };
  // Doubling starts from the old capacity, or from min when there is none: 16 goes 32, 64, 128 to
  // hold 100, and 3 goes to 6, not to a power of two. A need of 0 allocates nothing.
  for (const Case c : {Case{0, 1, 16, 16}, Case{0, 17, 16, 32}, Case{16, 16, 16, 16}, Case{16, 100, 16, 128},
                       Case{3, 4, 1, 6}, Case{0, 0, 16, 0}}) {
    uint32_t* p = nullptr;
    uint64_t cap = 0;
    if (c.capacity) {
      // Passing the capacity as the minimum too makes the starting buffer exactly that size, 3
      // elements for the fifth case.
      ASSERT_EQ(Heap_reserve_doubling(&p, &cap, c.capacity, c.capacity), 1);
      for (uint64_t i = 0; i < c.capacity; ++i) p[i] = uint32_t(i * 3);
    }
    ASSERT_EQ(Heap_reserve_doubling(&p, &cap, c.need, c.min), 1);
    EXPECT_EQ(cap, c.want) << c.capacity << " " << c.need;
    for (uint64_t i = 0; i < c.capacity; ++i) ASSERT_EQ(p[i], uint32_t(i * 3));
    Heap_free(p);
  }
}

TEST(HeapReserveDoubling, OverflowFailsAndLeavesTheBuffer) {
  uint64_t* p = nullptr;
  uint64_t cap = 0;
  ASSERT_EQ(Heap_reserve_doubling(&p, &cap, 8), 1);
  uint64_t* before = p;
  // 2^62 - 1 elements of 8 bytes do not fit in 64 bits, so the call must fail before it touches p
  // or cap.
  EXPECT_EQ(Heap_reserve_doubling(&p, &cap, UINT64_MAX / 4), 0);
  EXPECT_EQ(p, before);
  EXPECT_EQ(cap, 16u);
  Heap_free(p);
}

}  // namespace
}  // namespace brim

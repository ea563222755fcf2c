// PodVector and CowVector: growth steps, buffer ownership, sharing and the
// aliasing cases where an argument lives in the buffer being grown.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "common/vectors.h"

namespace {

using brim::small::CowVector;
using brim::small::PodVector;
using brim::small::Row3f;

// Counts live buffers so a test sees every release.
std::set<void*> g_live;
// Records each buffer by address, so the set's size is the number of Counted buffers alive across
// all vectors in a test.
void* counting_alloc(size_t size, size_t alignment) {
  void* p = mi_malloc_aligned(size, alignment);
  g_live.insert(p);
  return p;
}
// std::set::erase returns how many entries it removed: 1 for a live buffer, 0 for a second release
// or a pointer that never came from counting_alloc. EXPECT rather than ASSERT lets the test go on
// and report later failures too.
void counting_free(void* p, size_t alignment) {
  EXPECT_EQ(g_live.erase(p), 1u) << "freed a buffer it did not allocate";
  mi_free_aligned(p, alignment);
}
using Counted = PodVector<int, counting_alloc, counting_free, 16>;

TEST(PodVector, GrowthStepsFromTheTable) {
  // Each row starts from a fresh vector, optionally resized to start_size, applies one operation
  // and compares the exact capacity. Reserve and resize grow by different steps: 5 on an empty
  // vector gives 16 by reserve but 32 by resize. The push rows sit on the edges: 16 pushes fit in
  // 16, the 17th grows to 36 and the 37th to 81.
  struct Case {
    const char* what;
    uint64_t start_size;  // filled by resize first (0: empty)
    enum { kReserve, kResize, kPushes } op;
    uint64_t n;
    uint64_t capacity;
  };
  const Case cases[] = {
      {"reserve 0 on empty", 0, Case::kReserve, 0, 0},
      {"reserve 5 on empty", 0, Case::kReserve, 5, 16},
      {"reserve 100 on empty", 0, Case::kReserve, 100, 121},
      {"resize 5 on empty", 0, Case::kResize, 5, 32},
      {"resize 100 from capacity 32", 5, Case::kResize, 100, 100},
      {"resize 3 keeps capacity", 10, Case::kResize, 3, 32},
      {"16 pushes", 0, Case::kPushes, 16, 16},
      {"17 pushes", 0, Case::kPushes, 17, 36},
      {"37 pushes", 0, Case::kPushes, 37, 81},
      {"914 pushes", 0, Case::kPushes, 914, 2053},
  };
  for (const Case& c : cases) {
    PodVector<int> v;
    if (c.start_size) v.resize(c.start_size);
    if (c.op == Case::kReserve) v.reserve(c.n);
    if (c.op == Case::kResize) v.resize(c.n);
    if (c.op == Case::kPushes)
      for (uint64_t i = 0; i < c.n; ++i) v.push_back(static_cast<int>(i));
    EXPECT_EQ(v.capacity(), c.capacity) << c.what;
    if (c.op == Case::kPushes) {
      // Reads every value back, since the elements have moved through several buffers by the last
      // push. ASSERT stops at the first mismatch instead of printing hundreds.
      for (uint64_t i = 0; i < c.n; ++i) ASSERT_EQ(v[i], static_cast<int>(i)) << c.what;
    }
  }
}

TEST(PodVector, BuffersAreAlignedAndReleasedExactlyOnce) {
  {
    // The inner scope makes all the Counted vectors die before the final check that no buffer is
    // left.
    Counted v;
    v.resize(10);
    const void* first = v.data();
    v.resize(3);
    EXPECT_EQ(v.data(), first);  // shrinking keeps the buffer
    v.clear();
    v.reserve(1000);
    EXPECT_GE(v.capacity(), 1000u);
    // One live buffer after the regrowth means the one from the first resize was released.
    EXPECT_EQ(g_live.size(), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 16, 0u);
    // v was cleared before the move, so moved gets a large buffer but size 0. The copy below
    // relies on that: it has nothing to copy and so must hold no buffer.
    Counted moved(std::move(v));
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 0u);
    v.push_back(7);  // a moved-from vector fills again
    EXPECT_EQ(v[0], 7);
    Counted copy(moved);
    copy = copy;  // self-assignment keeps everything
    EXPECT_EQ(copy.size(), moved.size());
    EXPECT_EQ(copy.data(), nullptr);  // an empty source copies no buffer
    // The two are the buffer that moved took over and the new one v allocated for the 7.
    EXPECT_EQ(g_live.size(), 2u);
  }
  EXPECT_TRUE(g_live.empty());
  // Uses mimalloc directly, so g_live doesn't see this buffer; only the 64-byte alignment is
  // checked.
  PodVector<float, mi_malloc_aligned, mi_free_aligned, 64> wide;
  wide.resize(5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data()) % 64, 0u);
}

TEST(PodVector, ResizeWithValueOverwritesOldElements) {
  PodVector<int> v;
  v.push_back(1);
  v.push_back(2);
  v.push_back(3);
  // Unlike std::vector, which would give 1, 2, 3, 9, 9, this overload writes the value to all five
  // elements.
  v.resize(5, 9);
  ASSERT_EQ(v.size(), 5u);
  for (int x : v) EXPECT_EQ(x, 9);
}

TEST(PodVector, PushBackOfItsOwnElementAcrossGrowth) {
  // Full vector: the push grows the buffer and frees the one the argument
  // lives in.
  PodVector<Row3f> v;
  for (int i = 0; i < 16; ++i) v.push_back(Row3f(float(i), float(i) + 0.5f, float(-i)));
  ASSERT_EQ(v.size(), v.capacity());
  // The expected row is element 3 as pushed above: (3, 3.5, -3). A push that read its argument
  // after freeing the old buffer would store garbage here.
  v.push_back(v[3]);
  EXPECT_EQ(v.back(), Row3f(3.0f, 3.5f, -3.0f));
  v.resize(v.capacity());
  // Same size, so this call is a pure fill from an element that lies inside the range being
  // filled. The resize before it made the vector full again.
  v.resize(v.size(), v[0]);
  EXPECT_EQ(v.back(), Row3f(0.0f, 0.5f, 0.0f));
}

TEST(PodVector, EraseMovesTheTailDown) {
  PodVector<int> v;
  for (int i = 0; i < 6; ++i) v.push_back(i);
  // The range is half open: it drops indices 1 and 2, and 3, 4, 5 move to indices 1 to 3. The
  // capacity stays at 16.
  v.erase(v.begin() + 1, v.begin() + 3);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ(v.capacity(), 16u);
}

TEST(CowVector, CopiesShareUntilTheFirstWrite) {
  CowVector<int> a;
  for (int i = 0; i < 5; ++i) a.push_back(i);
  CowVector<int> b(a);
  EXPECT_EQ(a.share_count(), 2);
  // Equal data pointers show that the copy took no buffer of its own.
  EXPECT_EQ(a.get().data(), b.get().data());
  b[0] = 42;  // detaches b
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b.cget()[0], 42);
  EXPECT_EQ(a.share_count(), 1);
  EXPECT_EQ(b.share_count(), 1);
  // Reserving 5 on an empty vector gives 16 in the growth table above; a copy made by resizing
  // would show 32.
  EXPECT_EQ(b.get().capacity(), 16u);  // the copy reserves for the size
  const int* before = a.get().data();
  a[1] = 7;  // no longer shared: written in place
  EXPECT_EQ(a.get().data(), before);
  EXPECT_EQ(b.cget()[1], 1);
}

TEST(CowVector, AssignmentKeepsCountsRight) {
  CowVector<float> a;
  a.push_back(1.0f);
  CowVector<float> b(a);
  // Dropping and taking a reference must balance here, or the block would be freed too early or
  // leak.
  b = a;  // already sharing: the count stays
  EXPECT_EQ(a.share_count(), 2);
  a = a;
  EXPECT_EQ(a.share_count(), 2);
  CowVector<float> c;
  // The count is still 2, now for a and c: the move hands over b's reference instead of adding a
  // third.
  c = std::move(b);
  EXPECT_EQ(c.share_count(), 2);
  EXPECT_EQ(c[0], 1.0f);
  c.release();
  EXPECT_EQ(a.share_count(), 1);
}

TEST(CowVector, ClearOnASharedVectorLeavesTheOtherIntact) {
  CowVector<int> a;
  for (int i = 0; i < 40; ++i) a.push_back(i);
  CowVector<int> b(a);
  // Clearing in place would empty a as well, so b has to part from the shared block first. It
  // still ends with room for the 40 elements it held.
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_GE(b.get().capacity(), 40u);
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(a[39], 39);
}

TEST(CowVector, ExtendAndInsert) {
  struct Case {
    const char* what;
    int initial;  // elements 0..initial-1
    int op;       // 0: extend with itself, 1: extend with empty, 2: insert at end, 3: insert at start,
                  // 4: extend with a sharer of its own block
    std::vector<int> expect;
  };
  const Case cases[] = {
      {"self extend doubles", 3, 0, {0, 1, 2, 0, 1, 2}},
      {"self extend across growth", 16, 0, {}},
      {"extend with empty", 3, 1, {0, 1, 2}},
      {"insert at end appends", 3, 2, {0, 1, 2, 9}},
      {"insert at start shifts", 3, 3, {9, 0, 1, 2}},
      {"extend with a sharer", 3, 4, {0, 1, 2, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    CowVector<int> v;
    for (int i = 0; i < c.initial; ++i) v.push_back(i);
    // Keeps v's block shared when the operation starts, so each case also tests that v detaches
    // before it writes.
    CowVector<int> sharer(v);
    switch (c.op) {
      // The argument is the vector being extended, so its length must be fixed before the growth:
      // with 16 elements the result is 32, not an endless or shortened copy.
      case 0: v.extend(v); break;
      case 1: v.extend(CowVector<int>()); break;
      case 2: v.insert(v.end(), 9); break;
      case 3: v.insert(v.begin(), 9); break;
      // Here the argument is another object but the same block, which a test for self-extension by
      // object address would not notice.
      case 4: v.extend(sharer); break;
    }
    std::vector<int> expect = c.expect;
    // An empty expect stands for the initial elements twice over, used for the 16-element case. A
    // new case whose real result is empty would need another marker.
    if (expect.empty()) {
      for (int r = 0; r < 2; ++r)
        for (int i = 0; i < c.initial; ++i) expect.push_back(i);
    }
    EXPECT_EQ(std::vector<int>(v.cbegin(), v.cend()), expect) << c.what;
    EXPECT_EQ(sharer.size(), static_cast<uint64_t>(c.initial)) << c.what << ": the sharer changed";
  }
}

TEST(CowVector, PushBackOfAnElementOfItsOwnFullBlock) {
  CowVector<Row3f> v;
  for (int i = 0; i < 16; ++i) v.push_back(Row3f(float(i), 0.0f, 1.0f));
  // The argument refers into a block that is full at 16 elements, so the push must keep the value
  // across the replacement of that block.
  v.push_back(v.get()[5]);
  EXPECT_EQ(v.cget()[16], Row3f(5.0f, 0.0f, 1.0f));
}

TEST(CowVector, FromPodVectorCopiesOrTakesOver) {
  PodVector<int> p;
  p.push_back(4);
  CowVector<int> copied(p);
  EXPECT_EQ(p.size(), 1u);
  const int* buffer = p.data();
  // The buffer address was noted before the move, so equality below proves a takeover without
  // copying.
  CowVector<int> taken(std::move(p));
  EXPECT_EQ(p.data(), nullptr);
  EXPECT_EQ(taken.get().data(), buffer);
  CowVector<int> shared(taken);
  // shared and taken use one block at this point; the assignment must leave taken on its original
  // buffer.
  shared = copied.get();  // detaches before writing
  EXPECT_EQ(taken.get().data(), buffer);
  EXPECT_EQ(shared[0], 4);
}

}  // namespace

// Size classes, pages and in-place resizing of the engine heap.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/heap/heap_internal.h"

namespace brim {
namespace {

TEST(HeapClasses, ClassIndexIsTheSmallestClassThatFits) {
  for (size_t n = 0; n <= kHeapSmallLimit; ++n) {
    const unsigned k = Heap_class_index(n);
    ASSERT_LT(k, kHeapClassCount) << n;
    ASSERT_GE(kHeapClassSize[k], n) << n;
    if (k > 0) {
      ASSERT_LT(kHeapClassSize[k - 1], n) << n;
    }
  }
}

TEST(HeapClasses, ClassTableEdges) {
  struct Case {
    size_t n;
    unsigned k;
    unsigned block;
  };
  const Case cases[] = {{0, 0, 16},     {1, 0, 16},       {16, 0, 16},        {17, 1, 32},
                        {128, 7, 128},  {129, 8, 160},    {160, 8, 160},      {161, 9, 192},
                        {1024, 19, 1024}, {1025, 20, 1280}, {16383, 35, 16384}, {16384, 35, 16384}};
  for (const Case& c : cases) {
    EXPECT_EQ(Heap_class_index(c.n), c.k) << c.n;
    EXPECT_EQ(kHeapClassSize[c.k], c.block) << c.n;
  }
  EXPECT_EQ(Heap_page_capacity(16), 4088);
  EXPECT_EQ(Heap_page_capacity(16384), 3);
}

TEST(HeapClasses, BlocksComeFromTheirClassPagesAndLargeBeyond) {
  const size_t sizes[] = {1, 16, 17, 128, 129, 16384};
  for (size_t n : sizes) {
    void* p = Heap_alloc(n);
    ASSERT_NE(p, nullptr);
    const HeapPage* page = Heap_page_of(p);
    EXPECT_EQ(page->tag, kHeapTagSmall) << n;
    EXPECT_EQ(page->class_index, Heap_class_index(n)) << n;
    EXPECT_EQ(page->block_size, kHeapClassSize[Heap_class_index(n)]) << n;
    EXPECT_EQ(page->capacity, Heap_page_capacity(page->block_size)) << n;
    EXPECT_EQ(page->owner_heap, Heap_thread_heap());
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(page) - kHeapHeaderBytes) %
                  page->block_size,
              0u);
    Heap_free(p);
  }
  void* big = Heap_alloc(16385);
  ASSERT_NE(big, nullptr);
  const HeapPage* span = Heap_page_of(big);
  EXPECT_EQ(span->tag, kHeapTagLarge);
  EXPECT_EQ(span->class_index, kHeapLargeClass);
  EXPECT_EQ(span->requested, 16385u);
  EXPECT_EQ(static_cast<char*>(big) - reinterpret_cast<const char*>(span), 128);
  Heap_free(big);
}

TEST(HeapClasses, ReallocWithinClassKeepsThePointer) {
  auto* p = static_cast<char*>(Heap_alloc(100));  // class of 112 bytes
  ASSERT_NE(p, nullptr);
  std::memset(p, 'a', 100);
  EXPECT_EQ(Heap_realloc(p, 112), p);
  EXPECT_EQ(Heap_realloc(p, 1), p);  // never shrinks into a smaller class
  auto* q = static_cast<char*>(Heap_realloc(p, 113));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(Heap_page_of(q)->block_size, 128);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 'a');
  Heap_free(q);
}

TEST(HeapClasses, LargeReallocResizesInPlace) {
  void* small = Heap_alloc(64);
  auto* p = static_cast<unsigned char*>(Heap_realloc(small, 100000));
  ASSERT_NE(p, nullptr);
  HeapPage* span = Heap_page_of(p);
  ASSERT_EQ(span->tag, kHeapTagLarge);
  for (int i = 0; i < 100000; ++i) p[i] = static_cast<unsigned char>(i);

  // Growth up to the span's reservation stays in place.
  const size_t roomy = span->reserved - kHeapHeaderBytes;
  ASSERT_GT(roomy, 100000u);
  EXPECT_EQ(Heap_realloc(p, roomy), p);
  EXPECT_EQ(span->requested, roomy);
  EXPECT_GE(span->committed, span->reserved);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i));

  // Shrinking stays in place and drops only what lies over 64 KiB past the end.
  const uint64_t committed = span->committed;
  const size_t near = committed - kHeapHeaderBytes - 60000;
  EXPECT_EQ(Heap_realloc(p, near), p);
  EXPECT_EQ(span->committed, committed);
  EXPECT_EQ(Heap_realloc(p, 5000), p);
  EXPECT_EQ(span->committed, 8192u);  // 5000 + 128 rounded to 4 KiB
  EXPECT_EQ(span->dirty_limit, span->committed);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i));

  // One byte past the reservation moves the block.
  const size_t past = span->reserved - kHeapHeaderBytes + 1;
  auto* q = static_cast<unsigned char*>(Heap_realloc(p, past));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
  Heap_free(q);
}

TEST(HeapClasses, CallocOfCachedLargeBlocksIsZeroed) {
  // Region spans and system spans both come back from the cache dirty.
  for (size_t size : {size_t{20000}, size_t{300000}, size_t{3} << 20}) {
    for (int round = 0; round < 3; ++round) {
      auto* p = static_cast<unsigned char*>(Heap_alloc(size));
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xA5, size);
      Heap_free(p);
      auto* q = static_cast<unsigned char*>(Heap_calloc(1, size));
      ASSERT_NE(q, nullptr);
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << size << " at " << i;
      Heap_free(q);
    }
  }
}

TEST(HeapClasses, CallocOfSmallBlockZeroesTheWholeClass) {
  auto* p = static_cast<unsigned char*>(Heap_alloc(300));  // class of 320 bytes
  std::memset(p, 0xEE, 320);
  Heap_free(p);
  auto* q = static_cast<unsigned char*>(Heap_calloc(3, 100));
  ASSERT_EQ(q, p);  // the block just freed heads its page's list
  for (int i = 0; i < 320; ++i) ASSERT_EQ(q[i], 0) << i;
  Heap_free(q);
}

// A fresh class-35 page holds 3 blocks; a fourth allocation parks it as full.
struct FullPage {
  void* blocks[3];
  void* next;
  HeapPage* page;
};

FullPage MakeFullPage(ThreadHeap* heap) {
  Heap_trim(heap, true);
  FullPage f{};
  for (void*& b : f.blocks) b = Heap_alloc(16384);
  f.page = Heap_page_of(f.blocks[0]);
  f.next = Heap_alloc(16384);
  return f;
}

TEST(HeapClasses, FullPageFreedRemotelyReturnsThroughTheRemoteStack) {
  ThreadHeap* heap = Heap_thread_heap();
  FullPage f = MakeFullPage(heap);
  HeapPage* page = f.page;
  ASSERT_EQ(Heap_page_of(f.blocks[2]), page);
  ASSERT_NE(Heap_page_of(f.next), page);
  ASSERT_EQ(page->page_state, kPageFull);
  ASSERT_EQ(page->deferred.load(), kDeferredFullTag);

  // The first foreign free clears the tag and goes to the owner's stack;
  // the next one lands on the page's own chain.
  std::thread([&] { Heap_free(f.blocks[0]); }).join();
  EXPECT_EQ(page->deferred.load(), 0u);
  EXPECT_EQ(heap->remote_free.load(), f.blocks[0]);
  EXPECT_EQ(page->page_state, kPageFull);
  std::thread([&] { Heap_free(f.blocks[1]); }).join();
  EXPECT_EQ(page->deferred.load(), Heap_deferred_word(page, f.blocks[1], 1, 0));
  EXPECT_EQ(page->used, 3);

  // The owner drains its stack at the next refill, and the page serves again.
  void* b1 = Heap_alloc(16384);
  void* b2 = Heap_alloc(16384);
  EXPECT_EQ(Heap_page_of(b1), Heap_page_of(f.next));
  EXPECT_EQ(Heap_page_of(b2), Heap_page_of(f.next));
  void* b3 = Heap_alloc(16384);
  EXPECT_EQ(Heap_page_of(b3), page);
  EXPECT_EQ(page->page_state, kPageCurrent);
  EXPECT_EQ(heap->remote_free.load(), nullptr);
  void* b4 = Heap_alloc(16384);
  EXPECT_EQ(Heap_page_of(b4), page);
  EXPECT_TRUE((b3 == f.blocks[0] && b4 == f.blocks[1]) || (b3 == f.blocks[1] && b4 == f.blocks[0]));
  for (void* p : {b1, b2, b3, b4, f.blocks[2], f.next}) Heap_free(p);
}

TEST(HeapClasses, ForeignFreeWaitsOnThePageUntilTheOwnerCollects) {
  ThreadHeap* heap = Heap_thread_heap();
  void* keep = Heap_alloc(48);
  void* p = Heap_alloc(48);
  HeapPage* page = Heap_page_of(p);
  ASSERT_EQ(page->page_state, kPageCurrent);
  const uint16_t used = page->used;
  std::thread([&] { Heap_free(p); }).join();
  EXPECT_EQ(page->used, used);
  EXPECT_EQ(page->deferred.load(), Heap_deferred_word(page, p, 1, 0));
  Heap_trim(heap, false);
  EXPECT_EQ(page->used, used - 1);
  EXPECT_EQ(page->deferred.load(), 0u);
  EXPECT_EQ(page->free_list, p);
  Heap_free(keep);
}

// Foreign frees come home in batches: a thread without a heap sends each
// block alone, a thread with one gathers the blocks of a page behind the
// first and sends them together when it refills, idles, trims or ends. The
// word counts every block, so the owner lowers the used count by the whole
// chain at once, and the blocks join the page's free list in front of the
// ones it already had.
TEST(HeapClasses, ForeignBatchesAreCountedAndJoinTheFreeList) {
  ThreadHeap* heap = Heap_thread_heap();
  enum class Send { kAlone, kTrim, kIdle, kRefill, kThreadEnd };
  struct Case {
    const char* name;
    Send send;
    bool list_empty;
  };
  const Case cases[] = {{"alone, empty list", Send::kAlone, true},
                        {"alone, list in use", Send::kAlone, false},
                        {"batch sent by a trim, list in use", Send::kTrim, false},
                        {"batch sent when idle", Send::kIdle, true},
                        {"batch sent by a refill", Send::kRefill, true},
                        {"batch sent when the thread ends", Send::kThreadEnd, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heap_trim(heap, true);
    const unsigned k = Heap_class_index(1024);
    std::vector<void*> mine{Heap_alloc(1024)};
    HeapPage* page = Heap_page_of(mine[0]);
    // Take every carved block so the free list is empty.
    while (page->free_list) mine.push_back(Heap_alloc(1024));
    std::vector<void*> local;
    if (!c.list_empty) {
      for (int i = 0; i < 3; ++i) local.push_back(mine.back()), mine.pop_back();
      for (void* b : local) Heap_free(b);
    }
    const std::vector<void*> foreign(mine.begin(), mine.begin() + 5);
    const bool batched = c.send != Send::kAlone;
    std::thread([&] {
      if (batched) Heap_free(Heap_alloc(16));
      for (void* b : foreign) Heap_free(b);
      if (!batched) return;
      // Held back until this thread sends them.
      EXPECT_EQ(page->deferred.load(), 0u);
      switch (c.send) {
        case Send::kTrim:
          Heap_trim(Heap_thread_heap(), false);
          break;
        case Send::kIdle:
          Heap_idle();
          Heap_resume();
          break;
        case Send::kRefill: {
          ThreadHeap* own = Heap_thread_heap();
          ASSERT_EQ(own->current[kHeapClassCount - 1], &g_heap_empty_page);
          Heap_free(Heap_alloc(kHeapSmallLimit));  // the class has no page yet: a refill
          break;
        }
        default:
          break;
      }
    }).join();
    const uint64_t word = page->deferred.load();
    EXPECT_EQ(Heap_deferred_count(word), foreign.size());
    auto* head = static_cast<HeapBatch*>(Heap_deferred_head(page, word));
    if (batched) {
      // One batch: the first block names the four others.
      ASSERT_EQ(head, foreign.front());
      EXPECT_EQ(head->next, nullptr);
      ASSERT_EQ(head->count, foreign.size() - 1);
      for (size_t i = 1; i < foreign.size(); ++i) EXPECT_EQ(head->blocks[i - 1], foreign[i]);
    } else {
      EXPECT_EQ(head, foreign.back());
    }
    const uint16_t used = page->used;
    EXPECT_EQ(Heap_collect_deferred(page), foreign.size());
    EXPECT_EQ(page->used, used - foreign.size());
    EXPECT_EQ(page->deferred.load(), 0u);
    std::vector<void*> listed;
    for (void* b = page->free_list; b; b = *static_cast<void**>(b)) listed.push_back(b);
    ASSERT_EQ(listed.size(), foreign.size() + local.size());
    std::vector<void*> front(listed.begin(), listed.begin() + foreign.size());
    std::vector<void*> sorted_foreign = foreign;
    std::sort(front.begin(), front.end());
    std::sort(sorted_foreign.begin(), sorted_foreign.end());
    EXPECT_EQ(front, sorted_foreign);
    EXPECT_TRUE(std::equal(local.rbegin(), local.rend(), listed.begin() + foreign.size()));
    EXPECT_EQ(heap->current[k], page);
    // The foreign blocks come back out of the page first.
    for (size_t i = 0; i < foreign.size(); ++i) EXPECT_EQ(Heap_alloc(1024), listed[i]);
    for (void* b : mine) Heap_free(b);
    EXPECT_EQ(page->used, 0);
  }
}

TEST(HeapClasses, EmptyPartialPageIsReleasedAndEmptyCurrentPageStays) {
  ThreadHeap* heap = Heap_thread_heap();
  FullPage f = MakeFullPage(heap);
  HeapPage* page = f.page;
  HeapPage* current = Heap_page_of(f.next);
  Heap_free(f.blocks[0]);
  EXPECT_EQ(page->page_state, kPagePartial);
  EXPECT_EQ(heap->partial[35], page);
  EXPECT_EQ(page->deferred.load(), 0u);
  Heap_free(f.blocks[1]);
  Heap_free(f.blocks[2]);
  EXPECT_EQ(page->tag, kHeapTagFree);
  EXPECT_EQ(heap->partial[35], nullptr);
  Heap_free(f.next);
  EXPECT_EQ(heap->current[35], current);
  EXPECT_EQ(current->used, 0);
  EXPECT_EQ(current->tag, kHeapTagSmall);
  // A full trim lets the empty current page go too.
  Heap_trim(heap, true);
  EXPECT_EQ(heap->current[35], &g_heap_empty_page);
  EXPECT_EQ(current->tag, kHeapTagFree);
}

TEST(HeapClasses, RefillCarvesAtMostEightKiBAtATime) {
  ThreadHeap* heap = Heap_thread_heap();
  Heap_trim(heap, true);
  const unsigned k = Heap_class_index(64);
  ASSERT_EQ(heap->current[k], &g_heap_empty_page);
  void* p = Heap_alloc(64);
  HeapPage* page = Heap_page_of(p);
  EXPECT_EQ(page->carved, 8192 / 64);
  EXPECT_EQ(page->used, 1);
  Heap_free(p);
  void* q = Heap_alloc(16384);
  EXPECT_EQ(Heap_page_of(q)->carved, 3);  // at least 4, at most what the page holds
  Heap_free(q);
}

using HeapClassesDeathTest = ::testing::Test;

TEST(HeapClassesDeathTest, ForeignPointerStopsTheProcess) {
  auto* memory = static_cast<char*>(Os_vm_reserve(kHeapUnit));
  ASSERT_NE(memory, nullptr);
  ASSERT_TRUE(Os_vm_commit(memory, kHeapUnit));
  EXPECT_DEATH(Heap_free(memory + 256), "not allocated by the engine heap");
  EXPECT_DEATH(Heap_realloc(memory + 256, 10), "not allocated by the engine heap");
  void* large = Heap_alloc(100000);
  Heap_free(large);
  EXPECT_DEATH(Heap_free(large), "not allocated by the engine heap");
  Os_vm_release(memory, kHeapUnit);
}

}  // namespace
}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM

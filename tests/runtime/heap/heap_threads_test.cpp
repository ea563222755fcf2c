// Frees across threads, heaps of ended threads, and the idle hooks.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/heap/heap_internal.h"

namespace brim {
namespace {

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

// Mostly small blocks, some large ones, now and then a huge one.
size_t StressSize(uint64_t r) {
  const unsigned pick = r % 1000;
  if (pick < 920) return (r >> 10) % 2048;
  if (pick < 999) return 16385 + (r >> 10) % 100000;
  return (size_t{2} << 20) + (r >> 10) % (size_t{256} << 10);
}

struct Item {
  unsigned char* block;
  size_t size;
  uint64_t seed;
};

void Fill(unsigned char* p, size_t size, uint64_t seed) {
  const unsigned char b = static_cast<unsigned char>(seed);
  if (size >= 8) {
    std::memcpy(p, &seed, 8);
    std::memset(p + 8, b, size - 8);
  } else {
    std::memset(p, b, size);
  }
}

bool Check(const unsigned char* p, size_t size, uint64_t seed) {
  const unsigned char b = static_cast<unsigned char>(seed);
  size_t from = 0;
  if (size >= 8) {
    uint64_t head;
    std::memcpy(&head, p, 8);
    if (head != seed) return false;
    from = 8;
  }
  for (size_t i = from; i < size; ++i)
    if (p[i] != b) return false;
  return true;
}

struct Mailbox {
  std::mutex lock;
  std::vector<Item> items;
};

TEST(HeapThreads, CrossThreadFreesKeepContentOnFifteenThreads) {
  constexpr int kThreads = 15;
  constexpr int kPerThread = 12000;
  constexpr size_t kBoxLimit = 256;
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> producing{kThreads};
  std::atomic<int> bad{0};

  auto consume = [&](int self) {
    std::vector<Item> got;
    {
      std::lock_guard<std::mutex> guard(boxes[self].lock);
      got.swap(boxes[self].items);
    }
    for (Item& it : got) {
      if (!Check(it.block, it.size, it.seed)) bad.fetch_add(1);
      // Some blocks grow on the receiving side before they go.
      if (it.seed % 7 == 0) {
        const size_t bigger = it.size + 1 + it.seed % 3000;
        auto* q = static_cast<unsigned char*>(Heap_realloc(it.block, bigger));
        if (!q || (it.size >= 8 && !Check(q, it.size, it.seed))) bad.fetch_add(1);
        it.block = q;
      }
      Heap_free(it.block);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t state = Mix(t + 1);
      for (int i = 0; i < kPerThread; ++i) {
        state = Mix(state + i);
        const size_t size = StressSize(state);
        auto* p = static_cast<unsigned char*>(Heap_alloc(size));
        if (!p) {
          bad.fetch_add(1);
          continue;
        }
        Fill(p, size, state);
        if (state % 5 == 0) {  // a local round trip now and then
          if (!Check(p, size, state)) bad.fetch_add(1);
          Heap_free(p);
        } else {
          // Bounded mailboxes: a thread that lags makes the others free
          // their own mail instead of piling up blocks.
          const int to = static_cast<int>((t + 1 + state % (kThreads - 1)) % kThreads);
          for (;;) {
            {
              std::lock_guard<std::mutex> guard(boxes[to].lock);
              if (boxes[to].items.size() < kBoxLimit) {
                boxes[to].items.push_back({p, size, state});
                break;
              }
            }
            consume(t);
            std::this_thread::yield();
          }
        }
        if (i % 64 == 0) consume(t);
      }
      producing.fetch_sub(1);
      while (producing.load() > 0) {
        consume(t);
        std::this_thread::yield();
      }
      consume(t);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  for (Mailbox& box : boxes) EXPECT_TRUE(box.items.empty());
}

TEST(HeapThreads, EndedThreadParksItsHeapAndTheNextThreadAdoptsIt) {
  ThreadHeap* first = nullptr;
  std::thread([&] {
    void* p = Heap_alloc(100);
    first = Heap_thread_heap();
    Heap_free(p);
  }).join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->owner.load(), 0u);
  // The exit trim let the empty current page go.
  EXPECT_EQ(first->current[Heap_class_index(100)], &g_heap_empty_page);

  ThreadHeap* second = nullptr;
  std::thread([&] {
    second = Heap_thread_heap();
    EXPECT_EQ(second->owner.load(), 1u);
  }).join();
  EXPECT_EQ(second, first);
}

TEST(HeapThreads, BlocksOfAnEndedThreadCanBeFreedElsewhere) {
  std::vector<Item> items;
  ThreadHeap* owner = nullptr;
  std::thread([&] {
    owner = Heap_thread_heap();
    uint64_t state = 99;
    for (int i = 0; i < 3000; ++i) {
      state = Mix(state + i);
      const size_t size = i % 100 == 0 ? 50000 + i : 1 + state % 4000;
      auto* p = static_cast<unsigned char*>(Heap_alloc(size));
      ASSERT_NE(p, nullptr);
      Fill(p, size, state);
      items.push_back({p, size, state});
    }
  }).join();
  ASSERT_EQ(owner->owner.load(), 0u);

  std::atomic<int> bad{0};
  auto free_range = [&](size_t from, size_t step) {
    for (size_t i = from; i < items.size(); i += step) {
      if (!Check(items[i].block, items[i].size, items[i].seed)) bad.fetch_add(1);
      Heap_free(items[i].block);
    }
  };
  std::thread a(free_range, 0, 2);
  std::thread b(free_range, 1, 2);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);

  // The heap's next thread collects everything and can give every page back.
  std::thread([&] {
    ThreadHeap* heap = Heap_thread_heap();
    ASSERT_EQ(heap, owner);
    Heap_trim(heap, true);
    EXPECT_EQ(heap->full, nullptr);
    for (unsigned k = 0; k < kHeapClassCount; ++k) {
      EXPECT_EQ(heap->current[k], &g_heap_empty_page) << k;
      EXPECT_EQ(heap->partial[k], nullptr) << k;
    }
    EXPECT_EQ(heap->live_head, nullptr);
    EXPECT_EQ(heap->used_bytes, 0u);
  }).join();
}

TEST(HeapThreads, IdleCollectsForeignFreesAndGivesUpTheOwnerWord) {
  std::atomic<int> stage{0};
  void* shared[3] = {};
  HeapPage* page = nullptr;
  ThreadHeap* heap = nullptr;
  std::thread worker([&] {
    heap = Heap_thread_heap();
    Heap_trim(heap, true);
    for (void*& p : shared) p = Heap_alloc(16384);
    page = Heap_page_of(shared[0]);
    void* next = Heap_alloc(16384);  // parks the first page as full
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    ASSERT_NE(heap->remote_free.load(), nullptr);
    heap->last_trim_ms = 0;
    Heap_idle();
    EXPECT_EQ(heap->owner.load(), 0u);
    EXPECT_EQ(heap->remote_free.load(), nullptr);
    EXPECT_NE(heap->last_trim_ms, 0u);
    // All three blocks came home, so the idle trim released the page.
    EXPECT_EQ(page->tag, kHeapTagFree);
    Heap_resume();
    EXPECT_EQ(heap->owner.load(), 1u);
    Heap_free(next);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Freed from a thread without a heap of its own, so nothing is held back
  // in a batch: the blocks reach the worker's heap at once.
  std::thread([&] {
    for (void* p : shared) Heap_free(p);
  }).join();
  stage.store(2);
  worker.join();
}

}  // namespace
}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM

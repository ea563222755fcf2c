// The allocation-failure hook: the n-th request of the arming thread is
// refused once, whichever entry asks and whichever heap variant serves it;
// and the refusal watch, which hears of every refused request of its
// thread and of the pool threads helping with the thread's loops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A block made before arming, for the entries that resize one.
constexpr size_t kOldBytes = 64;

struct Entry {
  const char* name;
  size_t old_bytes;  // 0: the entry allocates from nothing
  // One request; returns the block it leaves the caller (null when refused).
  void* (*ask)(void* old);
};

const Entry kEntries[] = {
    {"alloc small", 0, [](void*) { return Heap_alloc(100); }},
    {"alloc large", 0, [](void*) { return Heap_alloc(100000); }},
    {"alloc huge", 0, [](void*) { return Heap_alloc(size_t{3} << 20); }},
    {"alloc zero bytes", 0, [](void*) { return Heap_alloc(0); }},
    {"calloc small", 0, [](void*) { return Heap_calloc(10, 10); }},
    {"calloc large", 0, [](void*) { return Heap_calloc(1000, 100); }},
    {"alloc_array", 0, [](void*) { return Heap_alloc_array(50, 8); }},
    {"calloc_array", 0, [](void*) { return Heap_calloc_array(50000, 8); }},
    {"realloc from null", 0, [](void*) { return Heap_realloc(nullptr, 200); }},
    {"realloc shrinking", kOldBytes, [](void* p) { return Heap_realloc(p, 16); }},
    {"realloc growing small", kOldBytes, [](void* p) { return Heap_realloc(p, 4000); }},
    {"realloc growing large", kOldBytes, [](void* p) { return Heap_realloc(p, 200000); }},
    {"reserve_doubling",
     kOldBytes,
     [](void* p) -> void* {
       uint64_t capacity = kOldBytes;
       void* data = p;
       return Heap_reserve_doubling(&data, &capacity, 1000, 1) ? data : nullptr;
     }},
};

void Fill(void* p, size_t n) { std::memset(p, 0x5A, n); }
bool Filled(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0x5A) return false;
  return true;
}

TEST(HeapFail, EachEntryIsRefusedWhenItsRequestIsTheArmedOne) {
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    void* old = e.old_bytes ? Heap_alloc(e.old_bytes) : nullptr;
    if (old) Fill(old, e.old_bytes);
    Heap_fail_nth(1);
    EXPECT_EQ(Heap_fail_pending(), 1);
    void* got = e.ask(old);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(Heap_fail_pending(), 0);
    // A refused resize leaves the old block whole and usable.
    if (old && !got) EXPECT_TRUE(Filled(old, e.old_bytes));
    Heap_free(got ? got : old);
  }
}

TEST(HeapFail, EachEntryCountsAsExactlyOneRequest) {
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    void* old = e.old_bytes ? Heap_alloc(e.old_bytes) : nullptr;
    Heap_fail_nth(2);
    void* got = e.ask(old);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Heap_fail_pending(), 1);
    EXPECT_EQ(Heap_alloc(16), nullptr);
    EXPECT_EQ(Heap_fail_pending(), 0);
    Heap_free(got);
  }
}

TEST(HeapFail, OnlyTheNthRequestFailsAndFreesDoNotCount) {
  Heap_fail_nth(3);
  void* a = Heap_alloc(32);
  Heap_free(Heap_alloc(5000));
  Heap_free(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Heap_realloc(a, 0), nullptr);  // a free, not a request
  EXPECT_EQ(Heap_fail_pending(), 1);
  EXPECT_EQ(Heap_alloc(32), nullptr);
  // Once fired the hook is off again: what follows succeeds.
  for (int i = 0; i < 100; ++i) {
    void* p = Heap_alloc(static_cast<size_t>(i) * 97);
    EXPECT_NE(p, nullptr) << i;
    Heap_free(p);
  }
}

TEST(HeapFail, ZeroDisarmsAndArmingAgainRestartsTheCount) {
  Heap_fail_nth(1);
  Heap_fail_nth(0);
  EXPECT_EQ(Heap_fail_pending(), 0);
  void* p = Heap_alloc(64);
  EXPECT_NE(p, nullptr);
  Heap_free(p);

  Heap_fail_nth(50);
  Heap_free(Heap_alloc(64));
  Heap_fail_nth(1);
  EXPECT_EQ(Heap_alloc(64), nullptr);
}

TEST(HeapFail, OtherThreadsNeitherCountNorFail) {
  Heap_fail_nth(1);
  bool all_given = true;
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) {
      void* p = Heap_alloc(static_cast<size_t>(16 + i % 300));
      all_given = all_given && p != nullptr;
      Heap_free(p);
    }
  });
  other.join();
  EXPECT_TRUE(all_given);
  EXPECT_EQ(Heap_fail_pending(), 1);
  EXPECT_EQ(Heap_alloc(64), nullptr);
}

TEST(HeapRefusalWatch, HearsOfEachRefusedEntryAndOfNoGrantedOne) {
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    for (const bool refuse : {false, true}) {
      void* old = e.old_bytes ? Heap_alloc(e.old_bytes) : nullptr;
      HeapRefusalWatch watch;
      if (refuse) Heap_fail_nth(1);
      void* got = e.ask(old);
      Heap_fail_nth(0);
      EXPECT_EQ(watch.refused(), refuse);
      Heap_free(got ? got : old);
    }
  }
  HeapRefusalWatch watch;
  EXPECT_EQ(Heap_alloc_array(UINT64_MAX / 4, 8), nullptr);
  EXPECT_TRUE(watch.refused()) << "a size past the address space is a refusal too";
}

TEST(HeapRefusalWatch, AnInnerWatchPassesItsRefusalsOnAndHandsBackTheCounter) {
  HeapRefusalWatch outer;
  {
    HeapRefusalWatch inner;
    Heap_fail_nth(1);
    EXPECT_EQ(Heap_alloc(64), nullptr);
    EXPECT_TRUE(inner.refused());
  }
  EXPECT_TRUE(outer.refused());
  HeapRefusalWatch second;
  {
    HeapRefusalWatch quiet;
    Heap_free(Heap_alloc(64));
    EXPECT_FALSE(quiet.refused());
  }
  EXPECT_FALSE(second.refused());
  Heap_fail_nth(1);
  EXPECT_EQ(Heap_alloc(64), nullptr);
  EXPECT_TRUE(second.refused()) << "after the inner watch ended the refusals go to the one around it";
}

// A refusal on a pool thread while it helps with a loop reaches the
// issuer's watch, and the helper's counter goes back when it leaves.
TEST(HeapRefusalWatch, HearsOfRefusalsOnThePoolThreadsOfItsLoops) {
  const std::thread::id issuer = std::this_thread::get_id();
  bool helped = false;
  for (int round = 0; round < 50 && !helped; ++round) {
    std::atomic<uint32_t> helper_refusals{0};
    HeapRefusalWatch watch;
    Parallel_for(0, 4096, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        if (std::this_thread::get_id() == issuer) continue;
        Heap_fail_nth(1);
        if (!Heap_alloc(32)) helper_refusals.fetch_add(1);
        Heap_fail_nth(0);
      }
    });
    helped = helper_refusals.load() != 0;
    EXPECT_EQ(watch.refused(), helped);
  }
  if (!helped) GTEST_SKIP() << "no pool thread helped with the loop";
  // A thread that runs none of the watched thread's loops does not reach it.
  HeapRefusalWatch after;
  std::thread other([] {
    Heap_fail_nth(1);
    EXPECT_EQ(Heap_alloc(32), nullptr);
  });
  other.join();
  EXPECT_FALSE(after.refused());
}

}  // namespace
}  // namespace brim

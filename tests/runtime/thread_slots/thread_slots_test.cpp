// Per-thread slots: which slot a thread takes, that loop bodies collect
// without losing items, and a refused allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/thread_slots/thread_slots.h"

namespace brim {
namespace {

// Exercises the container that gives each thread its own slot, so loop bodies can collect without
// locks and the caller merges afterwards. Slots are built on first use, and only built ones are
// visited and destroyed. The tests also cover growing, room taken from a HeapScope, and
// allocations refused through Heap_fail_nth, after which the container must be empty or unchanged.
TEST(ParallelSlots, AThreadsSlotIsItsWorkerOnThePoolAndTheLastOffIt) {
  const uint32_t n = Parallel_thread_count();
  EXPECT_EQ(Parallel_thread_slot(), n - 1);
  std::atomic<uint64_t> mismatches{0}, chunks{0};
  Parallel_for(0, 1 << 16, 64, [&](uint32_t worker, uint64_t, uint64_t) {
    chunks.fetch_add(1);
    const uint32_t slot = Parallel_thread_slot();
    const bool pool = Parallel_worker_index() >= 0;
    // A pool thread's slot must equal the worker number its body receives; a thread off the pool,
    // such as the issuer, must get n - 1.
    if (slot >= n || (pool && slot != worker) || (!pool && slot != n - 1)) mismatches.fetch_add(1);
  });
  // Without this, a loop that ran no body would pass with zero mismatches.
  EXPECT_GT(chunks.load(), 0u);
  EXPECT_EQ(mismatches.load(), 0u);
}

TEST(ParallelSlots, SumsOverTheBuiltSlotsCountEveryItemWorkerCount) {
  ParallelSlots<uint64_t> sums;
  ASSERT_EQ(sums.init(), 1);
  EXPECT_EQ(sums.count(), Parallel_thread_count());
  const uint64_t n = 1000003;
  Parallel_for(0, n, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The factory runs only on the thread's first chunk; later chunks get the same sum back and
    // add to it.
    uint64_t& mine = sums.local([] { return uint64_t{0}; });
    for (uint64_t i = lo; i < hi; ++i) mine += i;
  });
  uint64_t total = 0, built = 0;
  sums.for_each([&](uint32_t i, uint64_t& v) {
    EXPECT_TRUE(sums.built(i));
    // Starting each slot on a 64-byte boundary keeps two threads' sums off one cache line.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&v) % 64, 0u);
    total += v;
    ++built;
  });
  // How many threads took part depends on scheduling, so only one built slot is certain.
  EXPECT_GE(built, 1u);
  EXPECT_EQ(total, n * (n - 1) / 2);
}

TEST(ParallelSlots, BuiltSlotsAreDestroyedWithTheContainer) {
  std::vector<int> log;
  struct Noted {
    std::vector<int>* log;
    int id;
    ~Noted() { log->push_back(id); }
  };
  {
    ParallelSlots<Noted> slots;
    ASSERT_EQ(slots.init(), 1);
    slots.at(0, [&] { return Noted{&log, 7}; });
    log.clear();  // the temporary the factory returned
  }
  // Exactly one entry: the slots never built must not run a destructor.
  EXPECT_EQ(log, std::vector<int>{7});
}

TEST(ParallelSlots, ARefusedAllocationSaysSo) {
  (void)Parallel_thread_count();  // the pool starts first, with allocations of its own
  Heap_fail_nth(1);
  ParallelSlots<uint64_t> slots;
  EXPECT_EQ(slots.init(), 0);
  // Turns refusal off again, so later allocations in this process are unaffected.
  Heap_fail_nth(0);
  EXPECT_EQ(slots.count(), 0u);
}

TEST(ParallelSlots, RangeForVisitsTheBuiltSlotsInSlotOrder) {
  ParallelSlots<uint32_t> slots;
  ASSERT_EQ(slots.init(6), 1);
  EXPECT_EQ(slots.count(), 6u);
  // Filled out of order to show that iteration follows slot numbers, not the order of building.
  for (const uint32_t i : {4u, 1u, 5u}) slots.at(i) = 10 * i;
  std::vector<uint32_t> seen;
  for (const uint32_t v : slots) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 40, 50}));
  // Comes after the loop because asking for slot 3 builds it, and it would then be visited too.
  EXPECT_EQ(slots.at(3), 0u);  // value-initialised on first use
}

TEST(ParallelSlots, GrowKeepsTheBuiltSlotsAndRefusesWithoutChange) {
  ParallelSlots<std::vector<int>> slots;
  // Growing works on a container that was never initialised.
  ASSERT_EQ(slots.grow(2), 1);
  slots.at(1) = {1, 2, 3};
  ASSERT_EQ(slots.grow(9), 1);
  EXPECT_EQ(slots.count(), 9u);
  EXPECT_FALSE(slots.built(0));
  ASSERT_TRUE(slots.built(1));
  // A vector owns heap memory, so this also shows that its contents survive the move to larger
  // room.
  EXPECT_EQ(slots[1], (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&slots[1]) % 64, 0u);
  ASSERT_EQ(slots.grow(4), 1);  // never shrinks
  EXPECT_EQ(slots.count(), 9u);
  (void)Parallel_thread_count();
  Heap_fail_nth(1);
  EXPECT_EQ(slots.grow(20), 0);
  Heap_fail_nth(0);
  // A refused growth must leave the old slots in place, both their count and their contents.
  EXPECT_EQ(slots.count(), 9u);
  EXPECT_EQ(slots[1], (std::vector<int>{1, 2, 3}));
}

TEST(ParallelSlots, RoomFromAScopeIsTheScopesToFree) {
  std::vector<int> log;
  struct Noted {
    std::vector<int>* log;
    int id;
    ~Noted() { log->push_back(id); }
  };
  // Declared before the container so that it outlives it; the slots' memory belongs to the scope.
  HeapScope scope;
  {
    ParallelSlots<Noted> slots;
    ASSERT_EQ(slots.init(scope, 3), 1);
    slots.at(2, [&] { return Noted{&log, 5}; });
    log.clear();
  }
  // The container still destroys its built objects, although the memory is not its own to free.
  EXPECT_EQ(log, std::vector<int>{5});
  (void)Parallel_thread_count();
  Heap_fail_nth(1);
  ParallelSlots<uint64_t> refused;
  EXPECT_EQ(refused.init(scope, 3), 0);
  Heap_fail_nth(0);
  EXPECT_EQ(refused.count(), 0u);
}

}  // namespace
}  // namespace brim

// Per-thread accumulators: which slots a loop builds, and joining lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "foundation/geometry/boolean/per_thread/per_thread.h"

namespace brim_boolean {
namespace {

TEST(PerThread, OneSlotPerPoolThreadAndTheCallersIsTheLast) {
  PerThread<Vec<uint64_t>> lists([] { return Vec<uint64_t>(); });
  // At least one slot must exist for the caller, even with a thread count of 0.
  EXPECT_EQ(lists.slot_count(), std::max<uint32_t>(brim::Parallel_thread_count(), 1));
  // A short range runs inline on this thread, outside the pool.
  brim_parallel::for_range({0, 100, 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) lists.local().push_back(i);
  });
  for (uint64_t s = 0; s + 1 < lists.slot_count(); ++s) EXPECT_FALSE(lists.constructed(s)) << s;
  EXPECT_TRUE(lists.constructed(lists.slot_count() - 1));
  EXPECT_EQ(lists.slot(lists.slot_count() - 1).size(), 100u);
}

TEST(PerThread, CombineOfUnbuiltSlotsIsEmpty) {
  PerThread<Vec<uint64_t>> lists([] { return Vec<uint64_t>(); });
  // No local() call has run, so the join has to cope with slots that hold no list.
  EXPECT_EQ(PerThread_combine(lists).size(), 0u);
}

TEST(PerThread, CombineCollectsEveryItemOfAPooledLoopWorkerCount) {
  const uint64_t n = 300000;
  PerThread<Vec<uint64_t>> lists([] { return Vec<uint64_t>(); });
  brim_parallel::for_range({0, n, 1}, [&](brim_parallel::IndexRange r) {
    Vec<uint64_t>& mine = lists.local();
    for (uint64_t i = r.begin; i < r.end; ++i)
      if (i % 3 == 0) mine.push_back(i);
  });
  Vec<uint64_t> all = PerThread_combine(lists);
  // Which thread runs which range can vary, and the joined order with it, so sort before
  // comparing.
  std::sort(all.begin(), all.end());
  // As 3 divides n, n / 3 = 100000 counts 0, 3, ..., 299997 exactly; with n = 300001 it would be
  // one short.
  ASSERT_EQ(all.size(), n / 3);
  for (uint64_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k], 3 * k);
}

TEST(PerThread, SlotsStartOnACacheLine) {
  struct Small {
    char c;
  };
  PerThread<Small> cells([] { return Small{'x'}; });
  Small& mine = cells.local();
  EXPECT_EQ(mine.c, 'x');
  // Small itself has an alignment of 1, so the 64-byte boundary has to come from the slot.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&mine) % 64, 0u);
}

TEST(PerThread, AnEmptyFactoryThrows) {
  PerThread<int> none{std::function<int()>()};
  // Construction with an empty std::function must succeed; the throw is expected from local(),
  // which needs the factory to build the value.
  EXPECT_THROW(none.local(), std::bad_function_call);
}

}  // namespace
}  // namespace brim_boolean

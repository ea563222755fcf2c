// Item loops: run order, sequential fallbacks and dynamic hand-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "parallel_test_util.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using parallel_test::Mix;
using parallel_test::VisitCounts;

struct ItemCall {
  uint32_t worker;
  uint64_t item;
  bool on_issuer;
};

// issuer is taken from the thread that constructs the log, so the log must be built on the thread
// that issues the loop. counts is optional and not owned.
struct ItemLog {
  std::mutex lock;
  std::vector<ItemCall> calls;
  std::thread::id issuer = std::this_thread::get_id();
  VisitCounts* counts = nullptr;
  bool bad_range = false;
};

void LogItem(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  auto* log = static_cast<ItemLog*>(ctx);
  if (log->counts) log->counts->Visit(lo, hi);
  // The lock makes appends from different workers take turns. A worker finishes one append before
  // its next call, so its own calls appear in the log in the order it made them.
  std::lock_guard<std::mutex> g(log->lock);
  // An item body must get exactly one index per call. The flag stays set once a wider range has
  // been seen.
  log->bad_range |= hi != lo + 1;
  log->calls.push_back(ItemCall{worker, lo, std::this_thread::get_id() == log->issuer});
}

std::vector<uint64_t> Items(const ItemLog& log) {
  std::vector<uint64_t> items;
  for (const ItemCall& c : log.calls) items.push_back(c.item);
  return items;
}

TEST(ParallelItemOrder, SortsByDescendingCostWithTiesByIndex) {
  const uint64_t costs[] = {5, 1, 5};
  // The values stand for costs, explicit order, sort flag, minimum work and most threads, in that
  // order; zero sets no limit in the last two.
  ParallelItemOptions o{costs, nullptr, 1, 0, 0};
  // Items 0 and 2 tie at cost 5 and keep their index order, and item 1 with cost 1 comes last.
  const uint32_t* order = Parallel_item_order(3, &o);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 3), (std::vector<uint32_t>{0, 2, 1}));
  // An order made by sorting is allocated for the caller, who has to release it. The cast is
  // needed because the function returns a pointer to const.
  Heap_free(const_cast<uint32_t*>(order));

  const uint64_t flat[] = {3, 3, 3, 3};
  o.costs = flat;
  // Equal costs still produce an allocated array, even though it lists the items in natural order.
  order = Parallel_item_order(4, &o);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
  Heap_free(const_cast<uint32_t*>(order));

  // Natural order unless costs are to be sorted over at least 2 items;
  // an explicit order wins even over sorting.
  const uint32_t given[] = {2, 0, 1};
  ParallelItemOptions explicit_order{costs, given, 1, 0, 0};
  // The caller's own array comes back, not a copy, so it must not be passed to Heap_free.
  EXPECT_EQ(Parallel_item_order(3, &explicit_order), given);
  EXPECT_EQ(Parallel_item_order(3, nullptr), nullptr);
  ParallelItemOptions unsorted{costs, nullptr, 0, 0, 0};
  EXPECT_EQ(Parallel_item_order(3, &unsorted), nullptr);
  ParallelItemOptions one{costs, nullptr, 1, 0, 0};
  EXPECT_EQ(Parallel_item_order(1, &one), nullptr);
  ParallelItemOptions no_costs{nullptr, nullptr, 1, 0, 0};
  EXPECT_EQ(Parallel_item_order(3, &no_costs), nullptr);
}

TEST(ParallelForEach, SequentialRunsFollowTheRunOrder) {
  const uint64_t costs[] = {5, 1, 5};
  const uint32_t given[] = {2, 0, 1};
  struct Case {
    ParallelItemOptions options;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {{costs, nullptr, 1, 0, 0}, {0, 2, 1}},
      {{costs, given, 1, 0, 0}, {2, 0, 1}},
      {{costs, nullptr, 0, 0, 0}, {0, 1, 2}},
  };
  // With the serial switch on, all calls come from this thread in sequence, so the log shows the
  // run order itself.
  const int32_t before = Parallel_set_serial(1);
  for (const Case& c : cases) {
    ItemLog log;
    Parallel_for_each_weighted(3, &c.options, LogItem, &log);
    EXPECT_EQ(Items(log), c.expected);
    for (const ItemCall& call : log.calls) {
      EXPECT_EQ(call.worker, 0u);
      EXPECT_TRUE(call.on_issuer);
    }
    EXPECT_FALSE(log.bad_range);
  }
  Parallel_set_serial(before);
}

TEST(ParallelForEach, WorkBelowTheMinimumRunsOnTheCallingThread) {
  std::vector<uint64_t> costs(1000, 0);
  // The loop below runs 999 items, so index 999 lies just past its range. Adding it would lift the
  // total work from 0 to 1000, above the minimum of 100.
  costs[999] = 1000;  // counted only in index order, after the rest
  ParallelItemOptions with_costs{costs.data(), nullptr, 1, 100, 0};
  ParallelItemOptions without_costs{nullptr, nullptr, 0, 51, 0};
  // Without costs an item counts as one unit, so 50 items stay below the minimum of 51.
  for (auto [count, options] : {std::pair<uint64_t, ParallelItemOptions*>{999, &with_costs}, {50, &without_costs}}) {
    ItemLog log;
    Parallel_for_each_weighted(count, options, LogItem, &log);
    std::vector<uint64_t> natural(count);
    std::iota(natural.begin(), natural.end(), 0);
    // Natural order holds for the first case although it asks for sorting, because its 999 costs
    // are all zero and ties keep index order.
    EXPECT_EQ(Items(log), natural);
    for (const ItemCall& call : log.calls) {
      EXPECT_EQ(call.worker, 0u);
      EXPECT_TRUE(call.on_issuer);
    }
  }
}

// Items reach fn once each, and every participant meets its items in run
// order, since claims only move forward.
TEST(ParallelForEach, EveryItemOnceAndClaimsMoveForwardWorkerCount) {
  const uint64_t n = 20000;
  std::vector<uint64_t> costs(n);
  for (uint64_t i = 0; i < n; ++i) costs[i] = 1 + Mix(i) % 1000;
  std::vector<uint32_t> permutation(n);
  std::iota(permutation.begin(), permutation.end(), 0u);
  // In the reversed order each item runs at a position different from its index, so a loop that
  // ignored the order would fail the check on positions.
  std::reverse(permutation.begin(), permutation.end());
  struct Case {
    const char* what;
    uint64_t count;
    ParallelItemOptions options;
    bool use_options;
  };
  const Case cases[] = {
      {"no options", n, {}, false},
      {"sorted costs, blocks", n, {costs.data(), nullptr, 1, 0, 0}, true},
      {"costs in index order, blocks", n, {costs.data(), nullptr, 0, 0, 0}, true},
      {"few items with costs, single claims", 20, {costs.data(), nullptr, 1, 0, 0}, true},
      {"explicit order", n, {costs.data(), permutation.data(), 1, 0, 0}, true},
      {"two tasks at most", n, {costs.data(), nullptr, 1, 0, 2}, true},
      {"minimum reached", n, {nullptr, nullptr, 0, 100, 0}, true},
  };
  const uint32_t threads = Parallel_thread_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitCounts counts(0, c.count);
    ItemLog log;
    log.counts = &counts;
    const ParallelItemOptions* options = c.use_options ? &c.options : nullptr;
    Parallel_for_each_weighted(c.count, options, LogItem, &log);
    EXPECT_EQ(counts.Wrong(), 0u);
    EXPECT_FALSE(log.bad_range);

    // The run order is worked out again from the same options, since the loop does not hand back
    // the one it used. Null means natural order.
    const uint32_t* order = Parallel_item_order(c.count, options);
    std::vector<uint64_t> position(c.count);
    // This inverts the order: with 0, 2, 1, item 2 gets position 1.
    for (uint64_t k = 0; k < c.count; ++k) position[order ? order[k] : k] = k;
    // A sorted order was allocated by the call, but an explicit one points into permutation, which
    // the vector owns.
    if (order && order != c.options.order) Heap_free(const_cast<uint32_t*>(order));
    // Starting at -1 lets position 0 pass as a first item.
    std::vector<int64_t> last(threads, -1);
    std::vector<bool> used(threads, false);
    for (const ItemCall& call : log.calls) {
      ASSERT_LT(call.worker, threads);
      used[call.worker] = true;
      // A worker may skip positions that others claimed but must not go back. The check relies on
      // the log keeping each worker's calls in sequence.
      EXPECT_GT(static_cast<int64_t>(position[call.item]), last[call.worker]);
      last[call.worker] = static_cast<int64_t>(position[call.item]);
    }
    // Zero means no limit, so the number of participants is checked for the capped case alone.
    if (c.options.max_threads) {
      EXPECT_LE(std::count(used.begin(), used.end(), true), static_cast<int64_t>(c.options.max_threads));
    }
  }
}

TEST(ParallelForEach, ShiftedRangesVisitEachIndexOnceWorkerCount) {
  ItemLog one;
  Parallel_for_each(3, 4, LogItem, &one);
  ASSERT_EQ(one.calls.size(), 1u);
  EXPECT_EQ(one.calls[0].worker, 0u);
  EXPECT_EQ(one.calls[0].item, 3u);

  // VisitCounts takes a first index and a length, so the ranges that start at 5 and 1000 also
  // check that items keep their real index and are not shifted to zero.
  for (auto [first, end] : {std::pair<uint64_t, uint64_t>{5, 10005}, {0, 1}, {0, 7777}, {1000, 1002}}) {
    VisitCounts counts(first, end - first);
    ItemLog log;
    log.counts = &counts;
    Parallel_for_each(first, end, LogItem, &log);
    EXPECT_EQ(counts.Wrong(), 0u) << first << " " << end;
    EXPECT_FALSE(log.bad_range);
  }

  // One log serves all five calls: an empty range, a reversed range, a missing body, a count of
  // zero and a missing body again. None may reach LogItem.
  ItemLog none;
  Parallel_for_each(9, 9, LogItem, &none);
  Parallel_for_each(9, 2, LogItem, &none);
  Parallel_for_each(0, 100, nullptr, &none);
  Parallel_for_each_weighted(0, nullptr, LogItem, &none);
  Parallel_for_each_weighted(100, nullptr, nullptr, &none);
  EXPECT_TRUE(none.calls.empty());
}

void NestedItems(void* ctx, uint32_t, uint64_t lo, uint64_t) {
  auto* counts = static_cast<std::vector<std::unique_ptr<VisitCounts>>*>(ctx);
  // The log is built on whichever thread runs the outer item, and that thread issues the inner
  // loop. The loop returns after its items are done, so a local log lives long enough.
  ItemLog log;
  log.counts = (*counts)[lo].get();
  Parallel_for_each(0, 300, LogItem, &log);
}

TEST(ParallelForEach, ItemLoopsInsideItemLoopsWorkerCount) {
  std::vector<std::unique_ptr<VisitCounts>> counts;
  // Each outer item has its own counters, so an inner item delivered to the wrong loop shows as an
  // extra visit in one and a gap in another.
  for (int i = 0; i < 40; ++i) counts.push_back(std::make_unique<VisitCounts>(0, 300));
  Parallel_for_each(0, 40, NestedItems, &counts);
  for (const auto& c : counts) EXPECT_EQ(c->Wrong(), 0u);
}

}  // namespace
}  // namespace brim

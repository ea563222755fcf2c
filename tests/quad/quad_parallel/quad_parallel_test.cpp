// The remesher's loop layer: chunk bounds from the closed formula, poll
// blocks, the first failure after the join, cancellation and the width.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "quad/quad_parallel/quad_parallel.h"
#include "runtime/parallel/parallel.h"

namespace {

using quad_parallel::blocked_range;
using Bounds = std::vector<std::pair<uint32_t, uint32_t>>;

// Sub-ranges a range-form body sees, sorted.
Bounds SubRanges(uint32_t n, uint64_t grain, uint32_t width) {
  // The width applies to the calling thread until this function returns, so one case does not leak
  // into the next.
  quad_parallel::WidthScope scope(width);
  // Chunks may run on several threads at once, and they all append to the same vector.
  std::mutex lock;
  Bounds seen;
  quad_parallel::parallel_for(blocked_range(0, n, grain), [&](const blocked_range& r) {
    std::lock_guard<std::mutex> hold(lock);
    seen.emplace_back(r.begin(), r.end());
  });
  // Chunks finish in no fixed order, so the bounds are sorted by their begin before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  return seen;
}

struct ChunkCase {
  uint32_t n;
  uint64_t grain;
  uint32_t width;
  Bounds expected;
};

// The expected lists follow one rule. The chunk count is the smaller of the width and n / grain
// rounded up, and chunk i runs from i * n / count to (i + 1) * n / count, rounded down. For n = 10
// and width 3 the bounds are 0, 3, 6, 10. Each chunk is then walked in blocks of max(grain, 1024).
TEST(QuadParallelFor, ChunksFollowTheClosedFormulaWorkerCount) {
  const ChunkCase cases[] = {
      {0, 1, 8, {}},
      {10, 1, 3, {{0, 3}, {3, 6}, {6, 10}}},
      {5000, 1024, 8, {{0, 1000}, {1000, 2000}, {2000, 3000}, {3000, 4000}, {4000, 5000}}},
      // Width 1: one walk in blocks of max(grain, 1024).
      {3000, 1, 1, {{0, 1024}, {1024, 2048}, {2048, 3000}}},
      {3000, 2000, 1, {{0, 2000}, {2000, 3000}}},
      // A chunk longer than a block is walked in blocks of its own.
      {5000, 2500, 2, {{0, 2500}, {2500, 5000}}},
      {5000, 1, 2, {{0, 1024}, {1024, 2048}, {2048, 2500}, {2500, 3524}, {3524, 4548}, {4548, 5000}}},
      // Grain 0 counts as 1; a huge grain leaves one chunk.
      {7, 0, 4, {{0, 1}, {1, 3}, {3, 5}, {5, 7}}},
      {7, ~uint64_t{0}, 4, {{0, 7}}},
  };
  for (const ChunkCase& c : cases) {
    EXPECT_EQ(SubRanges(c.n, c.grain, c.width), c.expected) << c.n << " grain " << c.grain << " width " << c.width;
  }
}

TEST(QuadParallelFor, WidthOneRunsOnTheCallingThreadInOrder) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<uint32_t> order;
  bool elsewhere = false;
  // No WidthScope is set here, so the loop runs at the default width of 1.
  quad_parallel::parallel_for(blocked_range(0, 2500, 1024), [&](uint32_t i) {
    elsewhere |= std::this_thread::get_id() != self;
    // The plain vector needs no lock because every call comes from the same thread, which the flag
    // above checks.
    order.push_back(i);
  });
  EXPECT_FALSE(elsewhere);
  ASSERT_EQ(order.size(), 2500u);
  for (uint32_t i = 0; i < 2500; ++i) ASSERT_EQ(order[i], i);
}

TEST(QuadParallelFor, ItemFormVisitsEveryIndexOnceWorkerCount) {
  quad_parallel::WidthScope scope(8);
  std::vector<std::atomic<uint32_t>> hits(100000);
  quad_parallel::parallel_for(blocked_range(0, 100000, 1024), [&](uint32_t i) { hits[i].fetch_add(1); });
  // A count per index catches both a skipped item and one visited twice, for instance at a chunk
  // border.
  for (auto& h : hits) ASSERT_EQ(h.load(), 1u);
}

TEST(QuadParallelFor, TwoThrowingChunksGiveOneExceptionAfterAllEnd) {
  quad_parallel::WidthScope scope(4);
  std::atomic<uint32_t> ended{0};
  std::string caught;
  try {
    // Four items at grain 1 and width 4 give four chunks of one item, so r.begin() is also the
    // chunk number.
    quad_parallel::parallel_for(blocked_range(0, 4, 1), [&](const blocked_range& r) {
      ended.fetch_add(1);
      if (r.begin() == 1) throw std::runtime_error("one");
      if (r.begin() == 3) throw std::runtime_error("three");
    });
  } catch (const std::runtime_error& e) {
    caught = e.what();
    // Every chunk ran (or failed) before the rethrow, unless one run of
    // consecutive chunks stopped at its own failure.
    EXPECT_GE(ended.load(), 2u);
  }
  // Which failure is kept depends on timing, so either text is accepted, but just one exception
  // comes out.
  EXPECT_TRUE(caught == "one" || caught == "three") << caught;
  EXPECT_EQ(quad_parallel::thread_width(), 4u);
}

TEST(QuadParallelFor, FailureAtOnePoolTaskLeavesTheOthersRunning) {
  // On the pool each task is one chunk, so every chunk ends.
  if (brim::Parallel_thread_count() < 2) GTEST_SKIP() << "no pool workers";
  quad_parallel::WidthScope scope(8);
  std::atomic<uint32_t> ended{0};
  EXPECT_THROW(quad_parallel::parallel_for(blocked_range(0, 8, 1),
                                           [&](const blocked_range& r) {
                                             ended.fetch_add(1);
                                             if (r.begin() == 0) throw std::runtime_error("first");
                                           }),
               std::runtime_error);
  // Chunk 0 counts itself before it throws, so all 8 are expected even though one failed.
  EXPECT_EQ(ended.load(), 8u);
}

TEST(QuadParallelCancel, PresetFlagThrowsOnBothPathsBeforeTheBody) {
  std::atomic<uint32_t> flag{1};
  // The flag is shared beyond this test, so the old pointer is kept and put back at the end.
  // Otherwise later loops would be cancelled too.
  const std::atomic<uint32_t>* old = brim::Parallel_set_cancel_flag(&flag);
  // Width 1 takes the path on the calling thread and width 4 the one that splits into chunks. Both
  // have to poll.
  for (uint32_t width : {1u, 4u}) {
    quad_parallel::WidthScope scope(width);
    std::atomic<uint32_t> calls{0};
    bool ours = false;
    try {
      // The inner handler would catch the exception if it were, or derived from, the other
      // kernel's type. Only an exception that passes it reaches the outer handler.
      try {
        quad_parallel::parallel_for(blocked_range(0, 5000, 1024), [&](uint32_t) { calls.fetch_add(1); });
      } catch (const brim_parallel::operation_cancelled&) {
        ADD_FAILURE() << "caught as the solid kernel's type";
      }
    } catch (const quad_parallel::operation_cancelled& e) {
      ours = std::string(e.what()) == "operation cancelled";
    }
    EXPECT_TRUE(ours) << width;
    // The poll comes before the first block, so with the flag already set the body does not run
    // even once.
    EXPECT_EQ(calls.load(), 0u) << width;
    // The reduce form has to stop in the same way, though here any standard exception is accepted.
    EXPECT_THROW(quad_parallel::parallel_reduce(
                     blocked_range(0, 5000, 1024), 0, [&](const blocked_range&, int) { return 1; },
                     [](int a, int b) { return a + b; }),
                 std::exception);
    EXPECT_EQ(quad_parallel::thread_width(), width);
  }
  brim::Parallel_set_cancel_flag(old);
  // An empty range polls nothing even with the flag set.
  flag.store(1);
  brim::Parallel_set_cancel_flag(&flag);
  EXPECT_NO_THROW(quad_parallel::parallel_for(blocked_range(0, 0, 1), [](uint32_t) {}));
  // The pointer is put back before `flag` goes out of scope, so that no later poll reads a dead
  // variable.
  brim::Parallel_set_cancel_flag(old);
}

TEST(QuadParallelWidth, ChunksRunUnderTheLaunchingWidthAndNestedLoopsKeepIt) {
  EXPECT_EQ(quad_parallel::thread_width(), 1u);
  {
    quad_parallel::WidthScope scope(3);
    std::mutex lock;
    std::vector<uint32_t> widths;
    Bounds nested;
    quad_parallel::parallel_for(blocked_range(0, 3, 1), [&](const blocked_range& r) {
      // The nested loop takes its width from the chunk it runs in. Bounds of 3, 6 and 10 can only
      // come from a width of 3. It runs before the lock is taken, so chunks do not wait for each
      // other's nested loops.
      Bounds inner = SubRanges(10, 1, quad_parallel::thread_width());
      std::lock_guard<std::mutex> hold(lock);
      // Read after the nested loop has ended, so this also shows that its scope gave the width
      // back.
      widths.push_back(quad_parallel::thread_width());
      // One chunk stores its result, which is enough because the nested loop is the same in each.
      if (r.begin() == 0) nested = inner;
    });
    EXPECT_EQ(widths, (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(nested, (Bounds{{0, 3}, {3, 6}, {6, 10}}));
    EXPECT_EQ(quad_parallel::thread_width(), 3u);
  }
  EXPECT_EQ(quad_parallel::thread_width(), 1u);
  // A pool task outside any loop of this layer sees width 1.
  std::atomic<uint32_t> wide{0};
  brim::Parallel_tasks(4, [&](uint32_t, uint64_t, uint64_t) {
    if (quad_parallel::thread_width() != 1) wide.fetch_add(1);
  });
  EXPECT_EQ(wide.load(), 0u);
}

TEST(QuadParallelWidth, RestoredWhenAChunkThrows) {
  quad_parallel::WidthScope scope(5);
  EXPECT_THROW(quad_parallel::parallel_for(blocked_range(0, 10, 1),
                                           [](uint32_t i) {
                                             // Width 5 cuts 10 items into chunks of 2, so index 9
                                             // is the second item of the last chunk.
                                             if (i == 9) throw std::logic_error("x");
                                           }),
               std::logic_error);
  EXPECT_EQ(quad_parallel::thread_width(), 5u);
  std::atomic<uint32_t> wide{0};
  brim::Parallel_tasks(8, [&](uint32_t, uint64_t, uint64_t) {
    // The calling thread still has width 5 from the scope above, so only threads with a worker
    // index are checked. A worker left at 5 by the failed loop would be counted here.
    if (brim::Parallel_worker_index() >= 0 && quad_parallel::thread_width() != 1) wide.fetch_add(1);
  });
  EXPECT_EQ(wide.load(), 0u);
}

TEST(QuadParallelReduce, FoldsPartialsInRangeOrderWorkerCount) {
  // A non-commutative fold shows the order: the begins of the sub-ranges.
  auto body = [](const blocked_range& r, std::vector<uint32_t> acc) {
    acc.push_back(r.begin());
    return acc;
  };
  auto combine = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  for (uint32_t width : {1u, 3u, 8u}) {
    quad_parallel::WidthScope scope(width);
    const std::vector<uint32_t> seq = quad_parallel::parallel_reduce(blocked_range(0, 5000, 1024),
                                                                     std::vector<uint32_t>{}, body, combine);
    std::vector<uint32_t> sorted = seq;
    std::sort(sorted.begin(), sorted.end());
    // The begins rise along the range, so the list equals its sorted copy only if partial results
    // were joined in range order and not as they finished.
    EXPECT_EQ(seq, sorted) << width;
    EXPECT_EQ(seq.front(), 0u);
  }
  quad_parallel::WidthScope scope(1);
  // One chunk of 3000 is still folded in blocks of 1024, so the body is called three times, at 0,
  // 1024 and 2048.
  EXPECT_EQ(quad_parallel::parallel_reduce(blocked_range(0, 3000, 1), std::vector<uint32_t>{}, body, combine),
            (std::vector<uint32_t>{0, 1024, 2048}));
  // Width 5 over 5000 at 1024: five chunks of 1000, each one block.
  quad_parallel::WidthScope five(5);
  EXPECT_EQ(quad_parallel::parallel_reduce(blocked_range(0, 5000, 1024), std::vector<uint32_t>{}, body, combine),
            (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000}));
  // The empty range gives the identity.
  EXPECT_EQ(quad_parallel::parallel_reduce(blocked_range(4, 4, 1), std::vector<uint32_t>{7}, body, combine),
            (std::vector<uint32_t>{7}));
}

TEST(QuadParallelReduce, FloatSumIsTheSameAtEveryWidthAndWorkerCount) {
  std::vector<float> v(70000);
  // Terms of very different size make the rounding depend on how the sum is grouped, so a change
  // in the folding would show in the last bits.
  for (size_t i = 0; i < v.size(); ++i) v[i] = 1.0f / static_cast<float>(i + 1);
  auto body = [&](const blocked_range& r, float acc) {
    for (uint32_t i = r.begin(); i < r.end(); ++i) acc += v[i];
    return acc;
  };
  auto plus = [](float a, float b) { return a + b; };
  quad_parallel::WidthScope scope(8);
  const float wide = quad_parallel::parallel_reduce(blocked_range(0, 70000, 1024), 0.0f, body, plus);
  // The same fold by hand: chunks of 8750, blocks of 1024 inside.
  float expected = 0.0f;
  for (uint32_t a = 0; a < 8; ++a) {
    float chunk = 0.0f;
    // Each block starts from zero and is added to its chunk, and each chunk is then added to the
    // total. One running sum over all items would round differently.
    for (uint32_t s = a * 8750; s < (a + 1) * 8750; s += 1024) {
      float part = 0.0f;
      // A chunk of 8750 has eight full blocks and a last one of 558, which the minimum cuts off at
      // the chunk's end.
      for (uint32_t i = s; i < std::min(s + 1024, (a + 1) * 8750); ++i) part += v[i];
      chunk += part;
    }
    expected += chunk;
  }
  // Exact equality is meant: the grouping depends on the range, grain and width, and not on which
  // thread ran what.
  EXPECT_EQ(wide, expected);
}

// A bool answer per chunk: every chunk must keep its own, however many
// finish at once. The chunks wait for each other before they answer, so
// their answers land together; one chunk says false, and it moves through
// them round by round.
TEST(QuadParallelReduce, BoolAnswersOfChunksFinishingTogetherAreAllKept) {
  const uint32_t width = std::min<uint32_t>(brim::Parallel_thread_count(), 4);
  if (width < 2) GTEST_SKIP() << "no pool workers";
  quad_parallel::WidthScope scope(width);
  // With a grain of 1024 this gives one chunk per unit of width, each a single block, so the body
  // runs exactly once per chunk.
  const uint32_t n = width * 1024;
  for (uint32_t round = 0; round < 1500; ++round) {
    // The begin of the chunk that answers false. At width 4 it goes 0, 1024, 2048, 3072 and then
    // starts again.
    const uint32_t odd = (round % width) * 1024;
    std::atomic<uint32_t> arrived{0};
    auto body = [&](const blocked_range& r, bool acc) {
      arrived.fetch_add(1);
      // The wait ends after a millisecond, so the test still finishes if one thread has to run
      // several chunks in turn and they can never all be present.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      while (arrived.load() < width && std::chrono::steady_clock::now() < until) {
      }
      // The identity is true, so a chunk answers false only when it starts at `odd`.
      return acc && r.begin() != odd;
    };
    // A single false must make the whole answer false. If one chunk's result were overwritten by a
    // neighbour's, the fold could come out true.
    const bool all = quad_parallel::parallel_reduce(blocked_range(0, n, 1024), true, body,
                                                    [](bool a, bool b) { return a && b; });
    ASSERT_FALSE(all) << "the false of the chunk at " << odd << " was lost in round " << round;
  }
}

}  // namespace

// Cooperative cancellation: the issuing thread's flag reaches every body of
// its loops and of loops nested in them, and no other thread's.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "parallel_test_util.h"

namespace brim {
namespace {

// Counts body calls, not indices. Both counters are atomic because bodies of one loop can run on
// several threads at once.
struct Seen {
  std::atomic<uint64_t> cancelled{0};
  std::atomic<uint64_t> not_cancelled{0};
};

void NoteBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  auto* s = static_cast<Seen*>(ctx);
  (Parallel_is_cancelled() ? s->cancelled : s->not_cancelled).fetch_add(1);
}

struct NestCtx {
  Seen outer;
  Seen nested;
};

void OuterBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  auto* c = static_cast<NestCtx*>(ctx);
  (Parallel_is_cancelled() ? c->outer.cancelled : c->outer.not_cancelled).fetch_add(1);
  // A raised flag does not keep these loops from running their bodies. Stopping is left to the
  // body, and this one goes on so that the nested calls can report what they see.
  for (uint64_t i = lo; i < hi; ++i) Parallel_for(0, 4096, 64, NoteBody, &c->nested);
}

TEST(ParallelCancel, ArmedFlagReachesEveryBodyAndNestedLoopsWorkerCount) {
  // The flag is already up when the loop starts, so a single body that reads zero is an error.
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* prev = Parallel_set_cancel_flag(&flag);
  EXPECT_EQ(Parallel_is_cancelled(), 1);
  NestCtx c;
  Parallel_for(0, 64, 1, OuterBody, &c);
  EXPECT_GT(c.outer.cancelled.load(), 0u);
  EXPECT_EQ(c.outer.not_cancelled.load(), 0u);
  EXPECT_GT(c.nested.cancelled.load(), 0u);
  EXPECT_EQ(c.nested.not_cancelled.load(), 0u);
  // The loops leave the issuing thread's own pointer in place.
  EXPECT_EQ(Parallel_set_cancel_flag(prev), &flag);
  EXPECT_EQ(Parallel_is_cancelled(), 0);
}

struct Work {
  std::atomic<uint32_t>* flag;
  std::atomic<uint64_t> done{0};
  uint64_t stop_after;
};

// Processes elements until cancelled; raises the flag after stop_after.
void WorkBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  auto* w = static_cast<Work*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    if (Parallel_is_cancelled()) return;
    // fetch_add returns the old value, so the sum is this element's number. Just one element can
    // match stop_after, whichever thread takes it, and the flag is raised once.
    if (w->done.fetch_add(1) + 1 == w->stop_after) w->flag->store(1);
  }
}

TEST(ParallelCancel, BodiesStopEarlyOnceTheFlagIsRaisedWorkerCount) {
  std::atomic<uint32_t> flag{0};
  const std::atomic<uint32_t>* prev = Parallel_set_cancel_flag(&flag);
  // There are 4194304 elements and the flag rises at the 1000th, so the bound of a quarter,
  // 1048576, leaves ample room for participants that notice late.
  const uint64_t count = uint64_t{1} << 22;
  Work w{&flag, {0}, 1000};
  Parallel_for(0, count, 1024, WorkBody, &w);
  Parallel_set_cancel_flag(prev);
  EXPECT_EQ(flag.load(), 1u);
  EXPECT_GE(w.done.load(), 1000u);
  // Participants stop within a few elements of seeing the flag.
  EXPECT_LT(w.done.load(), count / 4);
}

TEST(ParallelCancel, ThreadWithoutAFlagReadsZeroWhileAnotherCancelsWorkerCount) {
  std::atomic<uint32_t> stop{0};
  std::atomic<uint64_t> wrong_in_armed{0};
  // Both threads issue loops at the same time, so a pool thread may run bodies for either. A flag
  // carried over from one loop to another shows up in one of the two counters.
  std::thread armed([&] {
    std::atomic<uint32_t> flag{1};
    Parallel_set_cancel_flag(&flag);
    while (!stop.load()) {
      NestCtx c;
      Parallel_for(0, 16, 1, OuterBody, &c);
      wrong_in_armed.fetch_add(c.outer.not_cancelled.load() + c.nested.not_cancelled.load());
    }
    // The flag is local to this thread function, so the pointer is cleared before the flag goes
    // out of scope.
    Parallel_set_cancel_flag(nullptr);
  });
  EXPECT_EQ(Parallel_is_cancelled(), 0);
  uint64_t wrong = 0;
  for (int round = 0; round < 40; ++round) {
    NestCtx c;
    Parallel_for(0, 16, 1, OuterBody, &c);
    Seen flat;
    Parallel_for(0, 1 << 18, 256, NoteBody, &flat);
    wrong += c.outer.cancelled.load() + c.nested.cancelled.load() + flat.cancelled.load();
  }
  // The armed thread loops until this store. Its counter is read after the join, when it can no
  // longer change.
  stop.store(1);
  armed.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wrong_in_armed.load(), 0u);
  std::thread fresh([] { EXPECT_EQ(Parallel_is_cancelled(), 0); });
  fresh.join();
}

}  // namespace
}  // namespace brim

// The stand-in's ParallelFor on its persistent pool: every index once, for
// any worker count and batch size, including calls made while the pool is
// busy (from a loop body or from another thread).
#include "Async/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct FWorkerGuard {
  int32 Saved = StandIn_worker_count();
  ~FWorkerGuard() { StandIn_set_worker_count(Saved); }
};

std::vector<int> Visits(int32 Num, int32 Batch) {
  std::vector<std::atomic<int>> Count(static_cast<size_t>(Num > 0 ? Num : 0));
  ParallelFor("ParallelFor Task", Num, Batch, [&](int32 I) { Count[static_cast<size_t>(I)].fetch_add(1); });
  std::vector<int> Out;
  for (auto& C : Count) Out.push_back(C.load());
  return Out;
}

TEST(OceanStandInPool, EveryIndexRunsOnceWorkerCount) {
  FWorkerGuard Guard;
  struct FCase { int32 Workers, Num, Batch; };
  const FCase Cases[] = {{1, 100, 1}, {2, 1, 1},  {3, 769, 1}, {15, 768, 1},
                         {15, 768, 7}, {15, 5, 1}, {4, 0, 1},   {15, 100, 0}};
  // Twice over, so the second round runs on threads the first one left.
  for (int Round = 0; Round < 2; ++Round) {
    for (const FCase& C : Cases) {
      StandIn_set_worker_count(C.Workers);
      const std::vector<int> V = Visits(C.Num, C.Batch);
      for (int32 I = 0; I < C.Num; ++I)
        ASSERT_EQ(V[static_cast<size_t>(I)], 1) << C.Workers << " workers, index " << I << " of " << C.Num;
    }
  }
}

TEST(OceanStandInPool, LoopInsideALoopBodyCompletes) {
  FWorkerGuard Guard;
  StandIn_set_worker_count(8);
  std::atomic<int> Inner{0};
  ParallelFor("ParallelFor Task", 16, 1,
              [&](int32) { ParallelFor("ParallelFor Task", 10, 1, [&](int32) { Inner.fetch_add(1); }); });
  EXPECT_EQ(Inner.load(), 160);
}

TEST(OceanStandInPool, CallsFromTwoThreadsAtOnceComplete) {
  FWorkerGuard Guard;
  StandIn_set_worker_count(6);
  std::atomic<long> Sum{0};
  auto Work = [&] {
    for (int Rep = 0; Rep < 50; ++Rep)
      ParallelFor("ParallelFor Task", 200, 1, [&](int32 I) { Sum.fetch_add(I); });
  };
  std::thread Other(Work);
  Work();
  Other.join();
  EXPECT_EQ(Sum.load(), 2L * 50 * (199 * 200 / 2));
}

}  // namespace

// Loop planning for machines of every size, without a real pool.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/parallel/parallel_internal.h"

namespace brim {
namespace {

// Checks the arithmetic that splits a loop, a task set or a reduction into chunks and threads, by
// calling the planning functions directly with an invented worker count. A table pins exact plans
// for chosen inputs, and a sweep over many inputs then checks the rules that hold for every
// parallel plan. The last test covers how many chunks may be taken at once and how many helpers a
// listed job may have. No loop body runs here, so results do not depend on the machine.
struct PlanCase {
  const char* what;
  int32_t mode;
  uint64_t count;
  // The grain asked for; 0 leaves the choice to the planner.
  uint64_t grain;
  // Leaves out the calling thread, so 14 workers stand for 15 processors.
  int32_t workers;
  bool run_inline;
  uint64_t grain_used;  // checked only when the plan is not inline
  uint64_t chunks;
  // Counts the calling thread too: two tasks with 1 worker give 2 participants.
  int32_t participants;
};

constexpr int32_t L = kParallelModeLoop;
constexpr int32_t T = kParallelModeTasks;
constexpr int32_t R = kParallelModeReduce;

// Loops and reductions expect about one participant per two chunks: 100000 / 8192 rounds up to 13
// chunks, hence 7 participants, or 3 when only 3 threads exist. Fewer than 3 participants means
// inline, while tasks go parallel from 2. A raised grain is count / (8 x threads), rounded up and
// then up to a multiple of 8: 1000000 / 120 gives 8334, then 8336, which makes 120 chunks. The row
// near UINT64_MAX matters because rounding such a grain up would wrap.
const PlanCase kPlans[] = {
    {"10 elements, grain 0", L, 10, 0, 14, true, 0, 0, 0},
    {"below the 16384 loop cap", L, 16383, 0, 14, true, 0, 0, 0},
    {"16384 elements make 2 default chunks", L, 16384, 0, 14, true, 0, 0, 0},
    {"below 4 x grain", L, 39, 10, 14, true, 0, 0, 0},
    {"100k, grain 8192, 15 processors", L, 100000, 8192, 14, false, 8192, 13, 7},
    {"100k, grain 8192, 3 processors", L, 100000, 8192, 2, false, 8192, 13, 3},
    {"two processors never reach 3 participants", L, 100000, 8192, 1, true, 0, 0, 0},
    {"two processors, a huge loop", L, uint64_t{1} << 40, 0, 1, true, 0, 0, 0},
    {"no workers", L, 1 << 20, 0, 0, true, 0, 0, 0},
    {"grain above 256 raised to 8 chunks per thread", L, 1000000, 300, 14, false, 8336, 120, 15},
    {"default grain raised on a huge range", L, uint64_t{1} << 40, 0, 14, false, 9162596904, 120, 15},
    {"grain below 8 kept", L, 1000, 5, 14, false, 5, 200, 15},
    {"grain 9 rounded to 16", L, 1000, 9, 14, false, 16, 63, 15},
    {"4 chunks with 1 worker", L, 4 * 256, 256, 1, true, 0, 0, 0},
    {"memcpy of 4 MiB: 4 chunks, 2 participants", L, 4, 1, 14, true, 0, 0, 0},
    {"memcpy of 4 MiB + 1: 5 chunks, 3 participants", L, 5, 1, 14, false, 1, 5, 3},
    {"memcpy of 4 MiB + 1 with 1 worker", L, 5, 1, 1, true, 0, 0, 0},
    {"memcpy of 4 MiB + 1 with 2 workers", L, 5, 1, 2, false, 1, 5, 3},
    {"grain covering the range", L, 50000, 1000000, 14, true, 0, 0, 0},
    {"grain near the top of the range", L, UINT64_MAX, UINT64_MAX - 3, 14, true, 0, 0, 0},
    {"one task", T, 1, 0, 14, true, 0, 0, 0},
    {"two tasks with 1 worker use it", T, 2, 0, 1, false, 1, 2, 2},
    {"two tasks without workers", T, 2, 0, 0, true, 0, 0, 0},
    {"tasks ignore the grain", T, 3, 8192, 14, false, 1, 3, 3},
    {"100 tasks on 15 processors", T, 100, 0, 14, false, 1, 100, 15},
    {"reduction of 100 elements, grain 0", R, 100, 0, 14, true, 0, 0, 0},
    {"reduction below its 4096 cap", R, 4095, 1024, 14, true, 0, 0, 0},
    {"reduction of 40, grain 8: 3 participants", R, 40, 8, 14, false, 8, 5, 3},
    {"reduction of 40, grain 8, 1 worker", R, 40, 8, 1, true, 0, 0, 0},
    {"reduction of 1M, grain 0", R, 1 << 20, 0, 14, false, 8744, 120, 15},
};

TEST(ParallelPlan, DecidesInlineGrainChunksAndParticipants) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.what);
    const ParallelPlan plan = Parallel_plan(c.mode, c.count, c.grain, c.workers);
    EXPECT_EQ(plan.run_inline != 0, c.run_inline);
    // An inline plan has no expected grain, chunks or participants, so the remaining checks apply
    // only when both sides say parallel.
    if (plan.run_inline || c.run_inline) continue;
    EXPECT_EQ(plan.grain, c.grain_used);
    EXPECT_EQ(plan.chunks, c.chunks);
    EXPECT_EQ(plan.participants, c.participants);
  }
}

TEST(ParallelPlan, ParticipantsStayWithinThreadsAndChunksForEveryMachineSize) {
  for (int32_t workers : {1, 2, 3, 7, 14, 63}) {
    for (uint64_t count : {uint64_t{2}, uint64_t{5}, uint64_t{100}, uint64_t{20000}, uint64_t{1} << 30}) {
      for (uint64_t grain : {uint64_t{0}, uint64_t{1}, uint64_t{8}, uint64_t{257}, uint64_t{100000}}) {
        for (int32_t mode : {L, T, R}) {
          const ParallelPlan plan = Parallel_plan(mode, count, grain, workers);
          // Small loops and reductions drop out here; a count of 2 gets past only as tasks.
          if (plan.run_inline) continue;
          SCOPED_TRACE(testing::Message() << "workers " << workers << " count " << count << " grain " << grain
                                          << " mode " << mode);
          EXPECT_LE(plan.participants, workers + 1);
          EXPECT_LE(static_cast<uint64_t>(plan.participants), plan.chunks);
          // Waking helpers has to pay off: loops and reductions need 3 participants, tasks just 2.
          EXPECT_GT(plan.participants, mode == T ? 1 : 2);
          // The chunks tile the range exactly.
          EXPECT_GE(plan.chunks * plan.grain, count);
          // With the check above, this makes chunks the rounded-up quotient. For 100000 by 8192,
          // 13 chunks reach 106496 but 12 only 98304, so no chunk is empty.
          EXPECT_LT((plan.chunks - 1) * plan.grain, count);
          if (plan.grain >= 8) {
            EXPECT_EQ(plan.grain % 8, 0u);
          }
          // Grains up to 256 may exceed this bound, as in the table's 200 chunks of 5 for 15
          // threads.
          if (plan.grain > 256) {
            EXPECT_LE(plan.chunks, 8u * static_cast<uint64_t>(workers + 1));
          }
        }
      }
    }
  }
}

TEST(ParallelPlan, BatchCapsAndHelperLimits) {
  struct Cap {
    uint64_t grain, chunks;
    int32_t participants;
    uint64_t cap;
  };
  // Usually chunks / (4 x participants), at least 1 and at most 64: 13 / 28 gives 1, 120 / 60
  // gives 2 and 4096 / 60 is cut from 68 to 64. At grain 1 with more than 4096 chunks the divisor
  // halves and the limit becomes 256, so 4097 / 30 gives 136. Grain 8 stays at 64 however many
  // chunks there are.
  for (const Cap& c : {Cap{8192, 13, 7, 1}, Cap{8336, 120, 15, 2}, Cap{1, 4096, 15, 64}, Cap{1, 4097, 15, 136},
                       Cap{1, 100000, 3, 256}, Cap{1, 5000, 15, 166}, Cap{8, 100000, 3, 64}}) {
    SCOPED_TRACE(testing::Message() << c.grain << " " << c.chunks << " " << c.participants);
    EXPECT_EQ(Parallel_broadcast_batch_cap(c.grain, c.chunks, c.participants), c.cap);
  }
  // Listed jobs divide by every thread; tasks by 2 per thread, loops by 4.
  EXPECT_EQ(Parallel_listed_batch_cap(L, 1, 100, 14), 1u);
  // 100 / (2 x 15) gives 3, where the loop above gets 100 / 60, which is 1.
  EXPECT_EQ(Parallel_listed_batch_cap(T, 1, 100, 14), 3u);
  EXPECT_EQ(Parallel_listed_batch_cap(R, 16, 6000, 14), 64u);
  EXPECT_EQ(Parallel_listed_batch_cap(T, 1, 10000, 14), 256u);
  // Above 4096 chunks of grain 1 a loop also divides by 2 per thread: 5000 / 30 is 166.
  EXPECT_EQ(Parallel_listed_batch_cap(L, 1, 5000, 14), 166u);
  EXPECT_EQ(Parallel_listed_batch_cap(L, 1, 4097, 0), 256u);

  // The issuer is one of the participants, so helpers are participants less one, limited by the
  // workers and never below 1.
  EXPECT_EQ(Parallel_listed_helper_limit(7, 14), 6);
  EXPECT_EQ(Parallel_listed_helper_limit(15, 14), 14);
  EXPECT_EQ(Parallel_listed_helper_limit(3, 1), 1);
  EXPECT_EQ(Parallel_listed_helper_limit(2, 14), 1);
  EXPECT_EQ(Parallel_listed_helper_limit(1, 14), 1);
}

}  // namespace
}  // namespace brim

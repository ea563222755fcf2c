// BRIM_PARALLEL_SPIN is read once, when the pool is created. The ctest
// entry runtime.parallel_spin_off runs these with BRIM_PARALLEL_SPIN=0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "parallel_test_util.h"

namespace brim {
namespace {

using parallel_test::VisitCounts;

void Visit(void* ctx, uint32_t, uint64_t lo, uint64_t hi) { static_cast<VisitCounts*>(ctx)->Visit(lo, hi); }

TEST(ParallelSpinSwitch, ReadOnceWhenThePoolIsCreated) {
  const char* env = std::getenv("BRIM_PARALLEL_SPIN");
  const std::string saved = env ? env : "";
  const bool had_env = env != nullptr;
  const bool expect_spin = !(env && env[0] == '0');
  ThreadPool* pool = Parallel_pool_get();
  ASSERT_NE(pool, nullptr);
  if (pool->workers.load() == 0) GTEST_SKIP() << "no workers, no spin";
  EXPECT_EQ(pool->spin_enabled != 0, expect_spin);

  // Back-to-back loops work either way.
  for (int round = 0; round < 200; ++round) {
    VisitCounts counts(0, 100000);
    Parallel_for(0, 100000, 4096, Visit, &counts);
    ASSERT_EQ(counts.Wrong(), 0u) << round;
  }

  // Changing the variable later changes nothing.
  setenv("BRIM_PARALLEL_SPIN", expect_spin ? "0" : "1", 1);
  VisitCounts counts(0, 100000);
  Parallel_for(0, 100000, 4096, Visit, &counts);
  EXPECT_EQ(counts.Wrong(), 0u);
  EXPECT_EQ(pool->spin_enabled != 0, expect_spin);
  if (had_env)
    setenv("BRIM_PARALLEL_SPIN", saved.c_str(), 1);
  else
    unsetenv("BRIM_PARALLEL_SPIN");
}

}  // namespace
}  // namespace brim

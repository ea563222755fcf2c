// The monotonic and wall clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

TEST(Clock, NowNeverGoesBackAndAdvancesWithTime) {
  double last = Clock_now_ms();
  for (int i = 0; i < 100000; ++i) {
    const double now = Clock_now_ms();
    ASSERT_GE(now, last);
    last = now;
  }
  const double before = Clock_now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double slept = Clock_now_ms() - before;
  EXPECT_GE(slept, 19.0);
  EXPECT_LT(slept, 5000.0);
}

TEST(Clock, WallIsMillisecondsSinceTheEpoch) {
  const double system_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const double wall = Clock_wall_ms();
  EXPECT_LT(std::fabs(wall - system_ms), 1000.0);
}

// The thread clock counts this thread's work: it moves while the thread
// computes, hardly at all while it sleeps, and not for another thread's work.
TEST(Clock, ThreadMcyclesFollowTheCallingThreadsWork) {
  const double start = Clock_thread_mcycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double slept = Clock_thread_mcycles() - start;
  volatile double sink = 0;
  const double wall = Clock_now_ms();
  while (Clock_now_ms() - wall < 50.0) sink = sink + std::sqrt(sink + 1.0);
  const double busy = Clock_thread_mcycles() - start - slept;
  EXPECT_GE(slept, 0.0);
  EXPECT_GT(busy, 0.0);
  EXPECT_GT(busy, 4 * slept);
  double other = 0;
  std::thread([&] {
    const double t0 = Clock_thread_mcycles();
    const double w0 = Clock_now_ms();
    while (Clock_now_ms() - w0 < 30.0) sink = sink + std::sqrt(sink + 1.0);
    other = Clock_thread_mcycles() - t0;
  }).join();
  EXPECT_GT(other, 0.0);
}

}  // namespace
}  // namespace brim

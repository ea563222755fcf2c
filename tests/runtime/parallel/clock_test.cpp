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
// computes and hardly at all while it sleeps. Where it comes from thread
// times (Linux, Wine) it moves in steps of a scheduler tick, so each check
// spins until it moves rather than for a fixed time.
double Spin_until_moved(double from) {
  volatile double sink = 0;
  const double wall = Clock_now_ms();
  double now = Clock_thread_mcycles();
  while (now - from <= 0 && Clock_now_ms() - wall < 10000.0) {
    sink = sink + std::sqrt(sink + 1.0);
    now = Clock_thread_mcycles();
  }
  return now - from;
}

TEST(Clock, ThreadMcyclesFollowTheCallingThreadsWork) {
  const double start = Clock_thread_mcycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double slept = Clock_thread_mcycles() - start;
  EXPECT_GE(slept, 0.0);
  EXPECT_LT(slept, 25.0);  // a tick at most, not the 50 ms asleep
  EXPECT_GT(Spin_until_moved(start + slept), 0.0);
  double other = 0;
  std::thread([&] { other = Spin_until_moved(Clock_thread_mcycles()); }).join();
  EXPECT_GT(other, 0.0);
}

}  // namespace
}  // namespace brim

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

}  // namespace
}  // namespace brim

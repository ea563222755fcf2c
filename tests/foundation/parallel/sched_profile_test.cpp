// The GB_SCHED_PROF report. The switch is read once per process, so the
// switched-on case runs in a ctest entry of its own with an empty value.
#include <gtest/gtest.h>

#include <string>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/os/os.h"

namespace brim_parallel {
namespace {

TEST(SchedProfile, ReportFollowsTheSwitch) {
  const bool on = brim::Os_env_is_set("GB_SCHED_PROF") != 0;
  EXPECT_EQ(sched_profile_enabled(), on);
  const uint64_t before = sched_profile_calls(kSchedFor);
  // Counted even when it throws at once.
  std::atomic<uint32_t> flag{1};
  const auto* prev = brim::Parallel_set_cancel_flag(&flag);
  EXPECT_THROW(for_range({0, 10, 1}, [](IndexRange) {}), operation_cancelled);
  brim::Parallel_set_cancel_flag(prev);
  EXPECT_EQ(sched_profile_calls(kSchedFor), before + (on ? 1 : 0));

  testing::internal::CaptureStderr();
  sched_profile_report();
  const std::string text = testing::internal::GetCapturedStderr();
  if (!on) {
    EXPECT_EQ(text, "");
    return;
  }
  EXPECT_EQ(text.rfind("GB_SCHED_PROFILE (inclusive times)\n", 0), 0u) << text;
  for (const char* name : {"for", "invoke", "reduce", "scan", "sort"})
    EXPECT_NE(text.find(std::string("  ") + name + std::string(10 - std::string(name).size(), ' ') + " calls="),
              std::string::npos)
        << name << "\n" << text;
  EXPECT_NE(text.find("  task_group calls=0 total=0.000 ms avg=0.000 us\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace brim_parallel

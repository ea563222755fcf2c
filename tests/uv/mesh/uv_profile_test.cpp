// The UV stage profile: switched on by BRIM_UV_PROFILE with any value (the
// processes of uv_mesh.profile[...] set it differently), marks adding to
// their slot, nested spans leaving the stage clock alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "uv/mesh/uv_mesh.h"

namespace brim {
namespace {

TEST(UvProfileSwitch, FollowsTheEnvironment) {
  UvProfile_reset();
  const UvProfile* p = UvProfile_current();
  EXPECT_EQ(p->enabled, std::getenv("BRIM_UV_PROFILE") != nullptr ? 1u : 0u);
  // The processes that set the switch also say that they did.
  if (std::getenv("BRIM_TEST_EXPECT_UV_PROFILE")) EXPECT_EQ(p->enabled, 1u);
  if (!p->enabled) {
    UvProfile_mark(3, "feature_edges");
    EXPECT_EQ(p->names[3], nullptr);
    return;
  }
  UvProfile_mark(0, "copy");
  const double stage_clock = p->last_ms;
  const UvProfileStamp t0 = UvProfile_stamp();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  UvProfile_nested(32, "      segment.flood", t0);
  EXPECT_EQ(p->last_ms, stage_clock);
  EXPECT_GT(p->ms[32], 0.0);
  EXPECT_STREQ(p->names[32], "      segment.flood");
  UvProfile_mark(17, "uv_mesh");
  EXPECT_GE(p->ms[17], p->ms[32]);  // the stage saw the nested span too
  EXPECT_STREQ(p->names[0], "copy");
  // Another thread's record starts off and stays off.
  std::thread([] {
    UvProfile_mark(1, "seam_flags");
    EXPECT_EQ(UvProfile_current()->enabled, 0u);
    EXPECT_EQ(UvProfile_current()->names[1], nullptr);
  }).join();
}

}  // namespace
}  // namespace brim

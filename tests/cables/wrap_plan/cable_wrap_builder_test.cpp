// A wrap line through the exported builder: six parallel base cables and a
// stack line, then the wrap line plans and prints its statistics lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/shapeforge.h"

namespace brim {
namespace {

TEST(CableWrapBuilder, WrapLineAfterTheStackPlansWraps) {
  // Six 10 m base cables 0.03 apart, 21 points each.
  const int32_t curves = 6, per = 21;
  std::vector<float> x, y, z;
  std::vector<int32_t> counts(curves, per);
  for (int32_t c = 0; c < curves; ++c)
    for (int32_t i = 0; i < per; ++i) {
      x.push_back(0.5f * float(i));
      y.push_back(1.0f + 0.03f * float(c % 3));
      z.push_back(0.03f * float(c / 3));
    }
  ZwCurves d{uint64_t(curves), uint64_t(curves * per), 0, 0, x.data(), y.data(), z.data(), counts.data(), nullptr};
  ::Curves* base = Vevuvez_Curves_from_zw(&d);
  ASSERT_NE(base, nullptr);
  ::CableBuilder* b = Vevuvez_CableBuilder_create();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(b, base), 1);
  setenv("BRIM_CABLE_STATS", "1", 1);
  testing::internal::CaptureStderr();
  const int ok = Vevuvez_CableBuilder_run(b, "stack: sides=6 6; radius_scale=1\nwrap: on=2; seed=3", 0, 0, 0, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_CABLE_STATS");
  EXPECT_EQ(ok, 1) << Vevuvez_CableBuilder_log(b);
  EXPECT_NE(err.find("CABLE_WRAP_PLAN candidates "), std::string::npos) << err;
  const size_t at = err.find("CABLE_WRAP_STAGES plan ");
  ASSERT_NE(at, std::string::npos) << err;
  const size_t w = err.find("; wraps ", at);
  ASSERT_NE(w, std::string::npos) << err;
  EXPECT_GT(std::atoi(err.c_str() + w + 8), 0) << err;
  Vevuvez_release_cable_builder(b);
  Vevuvez_release_curves(base);
}

}  // namespace
}  // namespace brim

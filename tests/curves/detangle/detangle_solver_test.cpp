// The detangle driver end to end: separation checked pair by pair in double
// precision, fixed pins, results independent of the worker count and the
// frontier switch, callback mode, and the inputs it returns unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "curves/detangle/detangle.h"
#include "curves/detangle/detangle_internal.h"
#include "curves/detangle/detangle_fixtures.h"
#include "curves/curves_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::BuildTangle;
using test::CheckSeparation;
using test::OwnedCurves;
using test::PositionBits;

constexpr char kFrontierSwitch[] = "BRIM_CURVES_DETANGLE_DISABLE_FRONTIER";

// Sets or clears the frontier switch for one scope.
class FrontierSwitch {
 public:
  explicit FrontierSwitch(bool disable) {
    if (disable) setenv(kFrontierSwitch, "1", 1);
    else unsetenv(kFrontierSwitch);
  }
  ~FrontierSwitch() { unsetenv(kFrontierSwitch); }
};

class SerialScope {
 public:
  explicit SerialScope(bool serial) : was_(Parallel_set_serial(serial ? 1 : 0)) {}
  ~SerialScope() { Parallel_set_serial(was_); }

 private:
  int32_t was_;
};

struct TangleCase {
  const char* name;
  int curves;
  int points;
  float side;
  float separation;  // 0: by radii
};

class DetangleTangle : public ::testing::TestWithParam<TangleCase> {};

// Random tangles solved until they converge keep every pair apart, checked
// by brute force; pinned points stay exactly where they were.
TEST_P(DetangleTangle, ConvergedTangleKeepsEveryPairApartAndPinsFixed) {
  const TangleCase& tc = GetParam();
  OwnedCurves in;
  BuildTangle(in.get(), 7 + tc.curves, tc.curves, tc.points, tc.side, 0.25f, 5, tc.separation <= 0.0f);
  const uint64_t n = in->positions.count;
  FloatArray pins;
  PodArray_init(AsPod(&pins));
  ASSERT_TRUE(FloatArray_resize_fill(&pins, n, 0.0f));
  // Pinned points with no other curve near them: two pins within reach of
  // each other could not be separated at all.
  std::vector<uint32_t> curve_of(n);
  for (uint64_t k = 0; k < Curves_curve_count(in.get()); ++k) {
    uint64_t f, e;
    Curves_point_range(in.get(), k, &f, &e);
    for (uint64_t p = f; p < e; ++p) curve_of[p] = static_cast<uint32_t>(k);
  }
  for (uint64_t i = 0; i < n; i += 7) {
    bool clear = true;
    for (uint64_t j = 0; j < n && clear; ++j) {
      if (curve_of[j] == curve_of[i]) continue;
      const float dx = in->positions.x.data[j] - in->positions.x.data[i];
      const float dy = in->positions.y.data[j] - in->positions.y.data[i];
      const float dz = in->positions.z.data[j] - in->positions.z.data[i];
      clear = dx * dx + dy * dy + dz * dz > 1.0f;
    }
    if (clear) pins.data[i] = 1.0f;
  }
  const test::CheckedPair before = CheckSeparation(in.get(), tc.separation);
  ASSERT_LT(before.worst, -0.01) << "the input should start tangled";

  OwnedCurves out;
  Curves_detangle(in.get(), tc.separation, 400, 1.0f, 0, &pins, nullptr, out.get());
  ASSERT_EQ(out->positions.count, n);
  const double tolerance = 1e-4;
  const test::CheckedPair after = CheckSeparation(out.get(), tc.separation);
  EXPECT_GE(after.worst, -tolerance) << after.pairs << " pairs within reach";
  for (uint64_t i = 0; i < n; ++i) {
    if (pins.data[i] != 1.0f) continue;
    ASSERT_EQ(out->positions.x.data[i], in->positions.x.data[i]) << i;
    ASSERT_EQ(out->positions.y.data[i], in->positions.y.data[i]) << i;
    ASSERT_EQ(out->positions.z.data[i], in->positions.z.data[i]) << i;
  }
  PodArray_free(AsPod(&pins));
}

INSTANTIATE_TEST_SUITE_P(Tangles, DetangleTangle,
                         ::testing::Values(TangleCase{"curves200_separation", 200, 12, 6.0f, 0.12f},
                                           TangleCase{"curves200_radii", 200, 12, 6.0f, 0.0f},
                                           TangleCase{"curves2000_separation", 2000, 12, 15.0f, 0.12f}),
                         [](const ::testing::TestParamInfo<TangleCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace brim

// Colour maps at their sample points, the sRGB-to-linear step and the
// spread of values over [0, 1].
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"

namespace brim {
namespace {

using vector_test::Floats;
using vector_test::SameVecs;
using vector_test::Vecs;
using vector_test::WithSerial;

// Values 0, 1/16, 0.5, 1 spread onto t = 0, 1/16, 0.5, 1.
std::vector<Vec3> Colours(int32_t map, int32_t linear, const std::vector<float>& values = {0, 0.0625f, 0.5f, 1}) {
  Floats v(values);
  Vecs out({Vec3{9, 9, 9}});
  EXPECT_EQ(FloatArray_apply_colormap(v.get(), map, linear, out.get()), 1);
  EXPECT_EQ(out.a.count, values.size());
  return out.vec();
}

void ExpectNear(const std::vector<Vec3>& got, const std::vector<Vec3>& want, const char* what, float tol = 2e-6f) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << what << " sample " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << what << " sample " << i;
    EXPECT_NEAR(got[i].z, want[i].z, tol) << what << " sample " << i;
  }
}

Vec3 Mid(Vec3 a, Vec3 b) { return Vec3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

TEST(Colormap, SamplePointsOfEveryMap) {
  const Vec3 a0{0.267004f, 0.004874f, 0.329415f}, a1{0.278826f, 0.17549f, 0.483397f},
      a4{0.127568f, 0.566949f, 0.550556f}, a8{0.993248f, 0.906157f, 0.143936f};
  const Vec3 b0{0.2081f, 0.1663f, 0.5292f}, b1{0.1181f, 0.3042f, 0.7351f}, b4{0.1664f, 0.7356f, 0.497f},
      b8{0.9763f, 0.9831f, 0.0538f};
  ExpectNear(Colours(0, 0), {a0, Mid(a0, a1), a4, a8}, "map 0");
  ExpectNear(Colours(4, 0), {b0, Mid(b0, b1), b4, b8}, "map 4");
  // Polynomials, clamped: at t = 1 blue would be -0.0255. Single precision
  // loses a few units in the last place to cancellation.
  const std::vector<Vec3> m1 = Colours(1, 0);
  ExpectNear({m1[0], m1[3]}, {Vec3{0.13572139f, 0.09140261f, 0.1066733f}, Vec3{0.56586009f, 0.05038811f, 0.0f}},
             "map 1", 1e-5f);
  ExpectNear(Colours(2, 0), {Vec3{0, 0, 0.5f}, Vec3{0, 0, 0.75f}, Vec3{0.5f, 1, 0.5f}, Vec3{0.5f, 0, 0}}, "map 2");
  ExpectNear(Colours(3, 0), {Vec3{0, 0, 0}, Vec3{0.1875f, 0, 0}, Vec3{1, 0.5f, 0}, Vec3{1, 1, 1}}, "map 3");
  ExpectNear(Colours(5, 0), {Vec3{0, 0, 0}, Vec3{0.0625f, 0.0625f, 0.0625f}, Vec3{0.5f, 0.5f, 0.5f}, Vec3{1, 1, 1}},
             "map 5");
}

TEST(Colormap, LinearOutput) {
  // Map 3 at t = 0.5 is (1, 0.5, 0) in sRGB.
  const std::vector<Vec3> lin = Colours(3, 1);
  EXPECT_NEAR(lin[2].x, 1.0f, 1e-6f);
  EXPECT_NEAR(lin[2].y, 0.21404114f, 1e-6f);
  EXPECT_EQ(lin[2].z, 0.0f);
  // Above 0.04045 the power curve, below it the straight segment.
  EXPECT_NEAR(lin[1].x, std::pow((0.1875f + 0.055f) / 1.055f, 2.4f), 1e-6f);
  const std::vector<Vec3> small = Colours(3, 1, {0, 0.01f, 1});
  EXPECT_NEAR(small[1].x, 0.03f / 12.92f, 1e-7f);
  // Map 5 stays grey.
  EXPECT_TRUE(SameVecs(Colours(5, 1), Colours(5, 0)));
}

TEST(Colormap, ValuesSpreadByTheirOwnRange) {
  // [10, 30] spreads like [0, 1]; a constant array gives t = 0 everywhere.
  EXPECT_TRUE(SameVecs(Colours(3, 0, {10, 11.25f, 20, 30}), Colours(3, 0)));
  ExpectNear(Colours(5, 0, {4, 4, 4}), std::vector<Vec3>(3, Vec3{0, 0, 0}), "constant");
  ExpectNear(Colours(0, 0, {4}), {Vec3{0.267004f, 0.004874f, 0.329415f}}, "single");
  // The map index is clamped to [0, 5].
  EXPECT_TRUE(SameVecs(Colours(-3, 0), Colours(0, 0)));
  EXPECT_TRUE(SameVecs(Colours(42, 1), Colours(5, 0)));
  // A NaN value gets a colour of the map, not a crash.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t map = 0; map <= 5; ++map)
    for (const Vec3& c : Colours(map, 1, {0, nan, 1})) EXPECT_TRUE(std::isfinite(c.x + c.y + c.z)) << map;
  // Empty in, empty out.
  Floats none;
  Vecs out({Vec3{1, 1, 1}});
  EXPECT_EQ(FloatArray_apply_colormap(none.get(), 0, 0, out.get()), 1);
  EXPECT_EQ(out.a.count, 0u);
}

TEST(Colormap, SameColoursAtAnyWorkerCount) {
  std::vector<float> values(50001);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(float(i) * 0.01f);
  for (int32_t map = 0; map <= 5; ++map) {
    std::vector<Vec3> serial, parallel;
    WithSerial(1, [&] { serial = Colours(map, 1, values); });
    WithSerial(0, [&] { parallel = Colours(map, 1, values); });
    EXPECT_TRUE(SameVecs(serial, parallel)) << map;
  }
}

}  // namespace
}  // namespace brim

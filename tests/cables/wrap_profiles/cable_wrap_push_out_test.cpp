// Push-out from a profile: free cables inside or near it get one push hold
// clearing it; lanes, fixed and pinned cables and cables clear of it none.
#include <gtest/gtest.h>

#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Cables along x (100 points 0.01 apart, radius 0.002) through the section
// at x = 0.5 whose plane axes are y and z; the profile is the square of
// half side 0.02 about the axis. In-plane positions (y, z):
//   0 lane (0, 0.01); 1 free (0.01, 0); 2 free through the centroid;
//   3 pinned at x = 0.5 (-0.01, 0); 4 fixed (0, -0.01); 5 free (0.03, 0).
struct Section {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapGrid g{};
  CableWrapScratch sc{};
  CableWrapRings rings{};
  CableWrapHolds holds{};
  std::vector<uint32_t> point_curve;
  const float origin[3] = {0.5f, 0, 0}, U[3] = {0, 1, 0}, V[3] = {0, 0, 1}, A[3] = {1, 0, 0};
  const float square[8] = {-0.02f, -0.02f, 0.02f, -0.02f, 0.02f, 0.02f, -0.02f, 0.02f};
  const uint32_t lanes[1] = {0};
  Section() {
    const float yz[6][2] = {{0, 0.01f}, {0.01f, 0}, {0, 0}, {-0.01f, 0}, {0, -0.01f}, {0.03f, 0}};
    for (const auto& p : yz) s.line({0, p[0], p[1]}, 100, 0.01f, 0.002f);
    CableAttrView a = s.attrs();
    a.flags[4] = 4;  // a fixed host
    a.pin[300 + 50] = 1.0f;
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    EXPECT_EQ(CableWrap_grid_build(&g, &v, 0.05f, 0.0f, 255), 1);
    EXPECT_EQ(CableWrap_scratch_init(&sc, v.curve_count), 1);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
  }
  ~Section() {
    CableWrap_holds_free(&holds);
    CableWrap_scratch_free(&sc);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
  bool Push(uint32_t profile_count = 4) {
    return CableWrap_push_out_of_profile(&v, &g, point_curve.data(), &sc, &holds, lanes, 1, origin, U, V, A, square,
                                         profile_count, 0.01f, 0.001f, &rings);
  }
};

TEST(CableWrapPushOut, FreeCablesNearTheProfileGetOnePushHoldEach) {
  Section t;
  ASSERT_TRUE(t.Push());
  ASSERT_EQ(t.holds.count, 2u);
  // In-plane moves: cable 1 from (0.01, 0) to 0.002 + 0.001 outside the
  // square's edge at 0.02; cable 2 from the centroid along +x (U) likewise.
  const float move[2] = {0.013f, 0.023f};
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(t.holds.curve[k], k + 1);
    EXPECT_EQ(t.holds.kind[k], kCableWrapHoldPush);
    EXPECT_EQ(t.holds.samples[k], 3u);
    EXPECT_EQ(t.holds.falloff[k], 0.0f);
    const uint32_t f = t.holds.first[k];
    // Around the nearest arc length 0.5, 2r + half-length to each side.
    EXPECT_NEAR(t.holds.sample_arc[f], 0.486f, 1e-5);
    EXPECT_NEAR(t.holds.sample_arc[f + 1], 0.5f, 1e-5);
    EXPECT_NEAR(t.holds.sample_arc[f + 2], 0.514f, 1e-5);
    for (uint32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(t.holds.sample_offset[3 * (f + j)], 0.0f);
      EXPECT_NEAR(t.holds.sample_offset[3 * (f + j) + 1], move[k], 1e-5);
      EXPECT_EQ(t.holds.sample_offset[3 * (f + j) + 2], 0.0f);
    }
  }
}

TEST(CableWrapPushOut, DegenerateProfileMovesNothing) {
  Section t;
  EXPECT_TRUE(t.Push(2));
  EXPECT_EQ(t.holds.count, 0u);
}

TEST(CableWrapPushOut, AFailedHoldFails) {
  Section t;
  ASSERT_TRUE(t.Push());  // the query's stamps grow on first use
  CableWrap_holds_free(&t.holds);
  test::HeapFailScope fail(1);
  EXPECT_FALSE(t.Push());
  EXPECT_TRUE(fail.refused());
}

}  // namespace
}  // namespace brim

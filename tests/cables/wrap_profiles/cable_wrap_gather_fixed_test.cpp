// Fixed points near a section: fixed curves and pinned points within the
// slab are gathered, free ones and points past the slab are not.
#include <gtest/gtest.h>

#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Four cables along x, 100 points 0.01 apart, radius 0.005: a free lane at
// y = 0, a fixed one at y = 0.03, a free one pinned at x = 0.5 at y = -0.03
// and a free unpinned one at y = 0.05.
struct Section {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapGrid g{};
  CableWrapScratch sc{};
  CableWrapRings rings{};
  std::vector<uint32_t> point_curve;
  Section() {
    s.line({0, 0, 0}, 100, 0.01f, 0.005f);
    s.line({0, 0.03f, 0}, 100, 0.01f, 0.005f);
    s.line({0, -0.03f, 0}, 100, 0.01f, 0.005f);
    s.line({0, 0.05f, 0}, 100, 0.01f, 0.005f);
    CableAttrView a = s.attrs();
    a.flags[1] = 4;  // held fixed: a fixed host
    a.pin[200 + 50] = 1.0f;
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    EXPECT_EQ(CableWrap_grid_build(&g, &v, 0.05f, 0.0f, 255), 1);
    EXPECT_EQ(CableWrap_scratch_init(&sc, v.curve_count), 1);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
  }
  ~Section() {
    CableWrap_scratch_free(&sc);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
};

TEST(CableWrapGatherFixed, FixedCurvesAndPinnedPointsInTheSlab) {
  Section t;
  ASSERT_EQ(t.v.selection[1], kCableWrapFixedHost);
  const float centre[3] = {0.5f, 0, 0}, A[3] = {1, 0, 0};
  CableWrapFixedPoints out{};
  ASSERT_TRUE(CableWrap_gather_fixed(&t.v, &t.g, t.point_curve.data(), &t.sc, centre, A, 0.05f, 0.01f, &out, &t.rings));
  // The fixed cable's points at x 0.49, 0.50, 0.51 (|x - 0.5| <= r + 0.01),
  // then the one pinned point; the found curves ascend.
  ASSERT_EQ(out.count, 4u);
  const float xs[4] = {0.49f, 0.5f, 0.51f, 0.5f}, ys[4] = {0.03f, 0.03f, 0.03f, -0.03f};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(out.position[3 * i], xs[i], 1e-6) << i;
    EXPECT_FLOAT_EQ(out.position[3 * i + 1], ys[i]) << i;
    EXPECT_EQ(out.radius[i], 0.005f);
  }
  // A second call empties the list first: across the cables at the
  // pinned point the fixed cable is out of reach and the slab holds the
  // pinned point only; lifted 0.02 off the cables the slab holds nothing.
  const float across[3] = {0, 1, 0}, low[3] = {0.5f, -0.03f, 0};
  ASSERT_TRUE(CableWrap_gather_fixed(&t.v, &t.g, t.point_curve.data(), &t.sc, low, across, 0.01f, 0.001f, &out, &t.rings));
  ASSERT_EQ(out.count, 1u);
  EXPECT_FLOAT_EQ(out.position[1], -0.03f);
  const float along_z[3] = {0, 0, 1}, lifted[3] = {0.5f, -0.03f, 0.02f};
  ASSERT_TRUE(
      CableWrap_gather_fixed(&t.v, &t.g, t.point_curve.data(), &t.sc, lifted, along_z, 0.05f, 0.001f, &out, &t.rings));
  EXPECT_EQ(out.count, 0u);
  CableWrapFixedPoints_free(&out);
}

TEST(CableWrapGatherFixed, AFailedGrowthFails) {
  Section t;
  const float centre[3] = {0.5f, 0, 0}, A[3] = {1, 0, 0};
  CableWrapFixedPoints warm{};  // the query's own stamps grow on first use
  ASSERT_TRUE(CableWrap_gather_fixed(&t.v, &t.g, t.point_curve.data(), &t.sc, centre, A, 0.05f, 0.01f, &warm, &t.rings));
  CableWrapFixedPoints_free(&warm);
  for (uint64_t n : {1u, 2u}) {
    CableWrapFixedPoints out{};
    test::HeapFailScope fail(n);
    EXPECT_FALSE(
        CableWrap_gather_fixed(&t.v, &t.g, t.point_curve.data(), &t.sc, centre, A, 0.05f, 0.01f, &out, &t.rings));
    EXPECT_TRUE(fail.refused());
    CableWrapFixedPoints_free(&out);
  }
}

}  // namespace
}  // namespace brim

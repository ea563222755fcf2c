// The wind grid: its sizes, the rest height over a recorded piece against
// the closed form, wrapping of rows on closed sources and of angles, the
// 8-wide query equal to the scalar one, growth under refused memory, and
// unbounded query values that must convert cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "cables/wind_grid/cable_wind_grid.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// Sets just the four fields these tests rely on; the braces zero everything else.
CableSource Source(float length, float radius, uint32_t closed) {
  CableSource s{};
  s.count = 2;
  s.length = length;
  s.max_radius = radius;
  s.closed = closed;
  return s;
}

// Ties init and free to scope, so a failed check still releases the grid. A refused init is
// reported, yet the test body goes on.
struct Grid {
  CableWindGrid g{};
  Grid(float length, float radius, uint32_t closed, float cell, float mean) {
    const CableSource s = Source(length, radius, closed);
    EXPECT_EQ(CableWindGrid_init(&g, &s, cell, mean), 1);
  }
  ~Grid() { CableWindGrid_free(&g); }
};

TEST(CableWindGrid, SizesAreCappedAtSixHundredThousandCells) {
  // 100 columns: (mean + Rs) 2 pi / 0.015 just above 100.
  const float around = 100.5f * 0.015f / 6.2831853f;
  // The mean is taken off here because init adds it back. Cells of 0.015 would need about 66,667
  // rows by 100 columns, so both counts must shrink; 14021 x 42 is 588,882.
  Grid big(1000.0f, around - 0.05f, 0, 0.015f, 0.05f);
  EXPECT_EQ(big.g.rows, 14021u);
  EXPECT_EQ(big.g.columns, 42u);
  // Cells far larger than the source show the lower bounds, 8 rows and 12 columns.
  Grid small(0.01f, 0.001f, 0, 0.5f, 0.001f);
  EXPECT_EQ(small.g.rows, 8u);
  EXPECT_EQ(small.g.columns, 12u);
  // Unbounded lengths and a NaN cell take the bounds.
  Grid huge(1e30f, 1e30f, 0, 1e-30f, 1.0f);
  // Widened before multiplying, so a 32-bit wrap cannot fake a small product.
  EXPECT_EQ(huge.g.rows * uint64_t(huge.g.columns) <= 600000u, true);
  Grid nan(10.0f, 0.1f, 0, NAN, 0.1f);
  EXPECT_EQ(nan.g.rows, 8u);
  EXPECT_EQ(nan.g.columns, 12u);
}

TEST(CableWindGrid, LiftCases) {
  const float r = 0.05f, q = 0.03f, h = 0.2f;
  Grid open(10.0f, 0.3f, 0, 0.06f, 0.05f);
  EXPECT_EQ(CableWindGrid_lift(&open.g, 5.0f, 1.0f, q), 0.0f);  // empty
  // Equal ends make the piece a single point, so d is simply the distance to it.
  ASSERT_EQ(CableWindGrid_insert(&open.g, 5.0f, 1.0f, h, 5.0f, 1.0f, h, r, 3), 1);
  EXPECT_NEAR(CableWindGrid_lift(&open.g, 5.0f, 1.0f, q), h + 2 * r, 1e-6);  // resting on top
  // Off the axis by d in distance: h + r - q + sqrt((r + q)^2 - d^2).
  const float d = 0.05f;
  // Here 0.2 + 0.05 - 0.03 + sqrt(0.0064 - 0.0025) is about 0.282. At d = 0 the root is r + q, q
  // cancels and h + 2r remains.
  EXPECT_NEAR(CableWindGrid_lift(&open.g, 5.0f + d, 1.0f, q), h + r - q + std::sqrt((r + q) * (r + q) - d * d), 1e-6);
  EXPECT_EQ(CableWindGrid_lift(&open.g, 5.0f + r + q + 0.001f, 1.0f, q), 0.0f);  // beyond r + q
  // Multiplying an angle by the layer radius gives arc length, so the reach r + q applies around
  // the cable as it does along it.
  const float RL = open.g.layer_radius;
  EXPECT_EQ(CableWindGrid_lift(&open.g, 5.0f, 1.0f + (r + q + 0.001f) / RL, q), 0.0f);

  // A piece near distance 0 is found near L only on a closed source.
  for (uint32_t closed : {0u, 1u}) {
    Grid g(10.0f, 0.3f, closed, 0.06f, 0.05f);
    // Across the seam 0.01 and 9.99 are 0.02 apart, well inside the reach of 0.08; without
    // wrapping they are 9.98 apart.
    ASSERT_EQ(CableWindGrid_insert(&g.g, 0.01f, 1.0f, h, 0.01f, 1.0f, h, r, 3), 1);
    const float lift = CableWindGrid_lift(&g.g, 9.99f, 1.0f, q);
    if (closed)
      EXPECT_NEAR(lift, h + r - q + std::sqrt((r + q) * (r + q) - 0.02f * 0.02f), 1e-5);
    else
      EXPECT_EQ(lift, 0.0f);
  }
  // Angles near pi and -pi are neighbours.
  Grid a(10.0f, 0.3f, 0, 0.06f, 0.05f);
  ASSERT_EQ(CableWindGrid_insert(&a.g, 5.0f, 3.1f, h, 5.0f, 3.1f, h, r, 3), 1);
  const float gap = (2 * 3.14159265f - 6.2f) * a.g.layer_radius;
  EXPECT_NEAR(CableWindGrid_lift(&a.g, 5.0f, -3.1f, q), h + r - q + std::sqrt((r + q) * (r + q) - gap * gap), 1e-5);
}

TEST(CableWindGrid, OnePieceGivesTheClosedFormWhereItOwnsTheCells) {
  Grid grid(10.0f, 0.3f, 0, 0.04f, 0.05f);
  const float r = 0.05f, q = 0.04f, h0 = 0.1f, h1 = 0.3f;
  ASSERT_EQ(CableWindGrid_insert(&grid.g, 2.0f, 1.0f, h0, 8.0f, 1.2f, h1, r, 3), 1);
  const float RL = grid.g.layer_radius;
  const float ds = 6.0f, da = 0.2f * RL;
  std::mt19937 rng(5);
  // Samples stay clear of both ends and at most 0.06 off the centre line, inside r + q = 0.09, so
  // each one must be lifted.
  std::uniform_real_distribution<float> along(2.2f, 7.8f), off(-0.06f, 0.06f);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    const float s = along(rng);
    const float t0 = (s - 2.0f) / ds;
    const float phi = 1.0f + 0.2f * t0 + off(rng) / RL;
    // Closed form in double.
    const double b = (double(phi) - 1.0) * RL, e = double(s) - 2.0;
    // Projects the query onto the piece; the clamp holds it between the ends. At s = 5 on the
    // centre line t is 0.5, the height 0.2 and the lift 0.3.
    const double t = std::clamp((b * da + e * ds) / (double(ds) * ds + double(da) * da), 0.0, 1.0);
    const double d2 = (b - t * da) * (b - t * da) + (e - t * ds) * (e - t * ds);
    const double w = r + q;
    const double want = d2 < w * w ? h0 + t * (h1 - h0) + r - q + std::sqrt(w * w - d2) : 0.0;
    EXPECT_NEAR(CableWindGrid_lift(&grid.g, s, phi, q), want, 2e-5) << s << " " << phi;
    ++checked;
  }
  EXPECT_EQ(checked, 2000);
}

TEST(CableWindGrid, EightWideEqualsScalarAndUnboundedQueriesConvert) {
  Grid grid(20.0f, 0.2f, 1, 0.05f, 0.04f);
  std::mt19937 rng(9);
  // Both ranges overrun the closed source, of length 20 and one turn, so inserts and queries wrap
  // too.
  std::uniform_real_distribution<float> s(-1.0f, 21.0f), phi(-7.0f, 7.0f), h(0.0f, 0.3f);
  for (int i = 0; i < 300; ++i) {
    const float a = s(rng), b = phi(rng);
    ASSERT_EQ(CableWindGrid_insert(&grid.g, a, b, h(rng), a + 0.3f, b + 0.2f, h(rng), 0.04f, uint32_t(i % 4)), 1);
  }
  EXPECT_GT(grid.g.item_capacity, 256u);  // grown past the first block
  std::vector<float> qs(1 << 20), qp(1 << 20), out(1 << 20);
  for (size_t i = 0; i < qs.size(); ++i) qs[i] = s(rng), qp[i] = phi(rng);
  qs[0] = 1e30f, qp[1] = 1e30f, qs[2] = NAN, qp[3] = -INFINITY, qs[4] = -1e30f, qp[5] = NAN;
  CableWindGrid_lift_x8(&grid.g, qs.data(), qp.data(), uint32_t(qs.size()), 0.03f, out.data());
  uint64_t differ = 0, lifted = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const float one = CableWindGrid_lift(&grid.g, qs[i], qp[i], 0.03f);
    // Comparing bits is stricter than ==: it tells 0 from -0 and accepts a NaN only if its bits
    // match.
    differ += std::memcmp(&one, &out[i], 4) != 0;
    lifted += one > 0.0f;
  }
  EXPECT_EQ(differ, 0u);
  // Guards against the two queries agreeing merely because nearly all results are zero.
  EXPECT_GT(lifted, 10000u);
  // Length over cell is about 6.7e11, more than 32 bits hold, so it must be bounded before
  // conversion.
  Grid open(1e7f, 1e-5f, 0, 1.5e-5f, 1e-5f);
  // A NaN fails this comparison as well as a negative lift.
  EXPECT_GE(CableWindGrid_lift(&open.g, 1e30f, 1e30f, 1e-5f), 0.0f);
  ASSERT_EQ(CableWindGrid_insert(&open.g, 5e6f, 1e30f, 0.0f, 1e30f, -1e30f, 0.0f, 1e-5f, 3), 1);
  EXPECT_GE(CableWindGrid_lift(&open.g, 5e6f, 0.0f, 1e-5f), 0.0f);
}

TEST(CableWindGrid, RefusedGrowthRecordsNothing) {
  Grid grid(10.0f, 0.3f, 0, 0.06f, 0.05f);
  // These 255 inserts bring the count to 256, as it runs one ahead of them. That fills the first
  // block, so the next insert has to allocate.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(CableWindGrid_insert(&grid.g, 0.03f * i, 1.0f, 0, 0.03f * i, 1.0f, 0, 0.02f, 3), 1);
  ASSERT_EQ(grid.g.item_count, 256u);
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableWindGrid_insert(&grid.g, 9.0f, 2.0f, 0, 9.0f, 2.0f, 0, 0.02f, 3), 0);
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_EQ(grid.g.item_count, 256u);
  // The recorded pieces end at distance 7.65, so any lift here could come only from the refused
  // one.
  EXPECT_EQ(CableWindGrid_lift(&grid.g, 9.0f, 2.0f, 0.02f), 0.0f);
  const CableSource s = Source(10.0f, 0.3f, 0);
  CableWindGrid g;
  // Refuses each of the first four allocations in turn. As g starts uninitialised, init itself
  // must null the height when it fails.
  for (uint64_t n = 1; n <= 4; ++n) {
    test::HeapFailScope fail(n);
    EXPECT_EQ(CableWindGrid_init(&g, &s, 0.06f, 0.05f), 0) << n;
    EXPECT_EQ(g.height, nullptr);
  }
}

}  // namespace
}  // namespace brim

// Bend and length limits by closed forms: the right-angle corner opened
// with its ends held and with a free end, the bend measure's marks, the
// segment fit leaving valid polylines alone and pinning doubled ones, and
// the rotation about a centre.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/polyline_limits/cable_polyline_limits.h"

namespace brim {
namespace {

const float kUp[3] = {0, 1, 0};

TEST(CableLimitBend, RightAngleCornerClosedForms) {
  struct Case {
    const char* name;
    int32_t free_end;
    float p1[2], p2[2];
  };
  // f = (1 - w/t) / (0.25 c + 1) with t = |(e1 - e2) / 2| = 0.7071, w = 1/20.
  const Case cases[] = {
      {"ends held", 0, {0.535355f, 0.464645f}, {1, 1}},
      {"free end", 1, {0.628284f, 0.371716f}, {1.185858f, 0.814142f}},
  };
  for (const Case& c : cases) {
    float x[3] = {0, 1, 1}, y[3] = {0, 0, 1}, z[3] = {0, 0, 0};
    CableBuilder_limit_bend(x, y, z, 3, 10.0f, c.free_end, nullptr, kUp);
    EXPECT_EQ(x[0], 0.0f) << c.name;
    EXPECT_EQ(y[0], 0.0f) << c.name;
    EXPECT_NEAR(x[1], c.p1[0], 1e-6) << c.name;
    EXPECT_NEAR(y[1], c.p1[1], 1e-6) << c.name;
    EXPECT_NEAR(x[2], c.p2[0], 1e-6) << c.name;
    EXPECT_NEAR(y[2], c.p2[1], 1e-6) << c.name;
    EXPECT_EQ(z[1], 0.0f);
  }
}

TEST(CableLimitBend, NothingToDo) {
  float x[4] = {0, 1, 2, 3}, y[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
  CableBuilder_limit_bend(x, y, z, 4, 10.0f, 1, nullptr, kUp);  // collinear: t = 0
  for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], float(i));
  float cx[3] = {0, 1, 1}, cy[3] = {0, 0, 1}, cz[3] = {0, 0, 0};
  CableBuilder_limit_bend(cx, cy, cz, 3, 0.0f, 0, nullptr, kUp);  // no radius
  CableBuilder_limit_bend(cx, cy, cz, 2, 10.0f, 0, nullptr, kUp);  // too short
  EXPECT_EQ(cx[1], 1.0f);
  CableBuilder_limit_bend(cx, cy, cz, 3, 0.1f, 0, nullptr, kUp);  // wide enough already
  EXPECT_EQ(cx[1], 1.0f);
  EXPECT_EQ(cy[1], 0.0f);
}

TEST(CableLimitBend, MarkedCrestStaysAndItsFreeEndTurns) {
  // A right-angle crest over a contact at point 1, bent toward up; with a
  // free end only point 2 can turn: about point 1, toward e1, by the excess
  // of the 90 degree turn over 2 asin(u / 2R).
  float x[3] = {-1, 0, 1}, y[3] = {0, 1, 0}, z[3] = {0, 0, 0};
  const uint8_t marks[3] = {0, 1, 0};
  CableBuilder_limit_bend(x, y, z, 3, 10.0f, 1, marks, kUp);
  EXPECT_EQ(x[1], 0.0f);
  EXPECT_EQ(y[1], 1.0f);
  EXPECT_EQ(x[0], -1.0f);
  const double excess = M_PI / 2 - 2 * std::asin(std::sqrt(2.0) / 20);
  EXPECT_NEAR(x[2], std::cos(excess) + std::sin(excess), 1e-5);
  EXPECT_NEAR(y[2], 1 - std::cos(excess) + std::sin(excess), 1e-5);
  // The same corner bent the other way (a trough) takes the ordinary rule.
  float tx[3] = {-1, 0, 1}, ty[3] = {0, -1, 0}, tz[3] = {0, 0, 0};
  CableBuilder_limit_bend(tx, ty, tz, 3, 10.0f, 1, marks, kUp);
  EXPECT_GT(ty[1], -1.0f);
  // Held at both ends nothing can turn, and the contact stays.
  float hx[3] = {-1, 0, 1}, hy[3] = {0, 1, 0}, hz[3] = {0, 0, 0};
  CableBuilder_limit_bend(hx, hy, hz, 3, 10.0f, 0, marks, kUp);
  EXPECT_EQ(hx[2], 1.0f);
  EXPECT_EQ(hy[1], 1.0f);
}

TEST(CableBendExcess, StraightIsZeroAndACornerMarksItsNeighbourhood) {
  std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7}, y(8, 0.0f), z(8, 0.0f);
  std::vector<uint8_t> marks(8, 9);
  EXPECT_EQ(CableBuilder_bend_excess(x.data(), y.data(), z.data(), 8, 1.0f, marks.data(), 1.15f), 0.0f);
  for (uint8_t m : marks) EXPECT_EQ(m, 0);
  // A sharp corner at point 1: (0,0) (1,0) (1,1) then straight on up.
  std::vector<float> cx = {0, 1, 1, 1, 1, 1, 1, 1}, cy = {0, 0, 1, 2, 3, 4, 5, 6};
  const float r = CableBuilder_bend_excess(cx.data(), cy.data(), z.data(), 8, 10.0f, marks.data(), 1.15f);
  EXPECT_NEAR(r, std::sqrt(0.5f) / 0.05f, 1e-4);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(marks[i], i <= 4 ? 1 : 0) << i;
}

TEST(CableFitSegmentLengths, ValidIsUntouchedAndDoubledEndsPinned) {
  // Segments of lengths 1, 0.5, 0.4 against rests 1.2, 1, 1: all within.
  float x[4] = {0, 1, 1.5f, 1.5f}, y[4] = {0, 0, 0, 0.4f}, z[4] = {0, 0, 0, 0};
  const float rest[4] = {0, 1.2f, 1, 1}, s[4] = {0, 1.2f, 2.2f, 3.2f};
  const float start[3] = {0, 0, 0}, end[3] = {1.5f, 0.4f, 0};
  float bx[4], by[4], bz[4];
  memcpy(bx, x, sizeof(x)), memcpy(by, y, sizeof(y)), memcpy(bz, z, sizeof(z));
  CableBuilder_fit_segment_lengths(x, y, z, 4, rest, s, 0, start, end);
  EXPECT_EQ(memcmp(bx, x, sizeof(x)), 0);
  EXPECT_EQ(memcmp(by, y, sizeof(y)), 0);
  EXPECT_EQ(memcmp(bz, z, sizeof(z)), 0);

  // A straight polyline twice its rest length between pinned ends.
  const int n = 9;
  std::vector<float> px(n), py(n, 0.0f), pz(n, 0.0f), pr(n, 0.5f), ps(n);
  for (int i = 0; i < n; ++i) px[i] = float(i), ps[i] = 0.5f * i;
  pr[0] = 0;
  const float a[3] = {0, 0, 0}, b[3] = {8, 0, 0};
  CableBuilder_fit_segment_lengths(px.data(), py.data(), pz.data(), n, pr.data(), ps.data(), 0, a, b);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_EQ(py[0], 0.0f);
  EXPECT_EQ(px[n - 1], 8.0f);
  EXPECT_EQ(py[n - 1], 0.0f);
  // With a free end the front pass alone runs: every segment at its rest.
  std::vector<float> fx(n);
  for (int i = 0; i < n; ++i) fx[i] = float(i);
  CableBuilder_fit_segment_lengths(fx.data(), py.data(), pz.data(), n, pr.data(), ps.data(), 1, a, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(fx[i], 0.5f * i, 1e-6) << i;
  // A collapsed segment is opened to 0.3 of its rest.
  float qx[3] = {0, 0.1f, 2}, qy[3] = {0, 0, 0}, qz[3] = {0, 0, 0};
  const float qr[3] = {0, 1, 10}, qs[3] = {0, 1, 11}, qa[3] = {0, 0, 0};
  CableBuilder_fit_segment_lengths(qx, qy, qz, 3, qr, qs, 1, qa, qa);
  EXPECT_NEAR(qx[1], 0.3f, 1e-6);
}

TEST(CableRotateAbout, QuarterTurnAndParallelDirection) {
  float x[1] = {2}, y[1] = {0}, z[1] = {0};
  const float centre[3] = {1, 0, 0}, toward[3] = {0, 1, 0}, along[3] = {1, 0, 0};
  CableBuilder_rotate_about(x, y, z, 0, centre, along, 1.0f);
  EXPECT_EQ(x[0], 2.0f);
  EXPECT_EQ(y[0], 0.0f);
  CableBuilder_rotate_about(x, y, z, 0, centre, toward, float(M_PI / 2));
  EXPECT_NEAR(x[0], 1.0f, 1e-6);
  EXPECT_NEAR(y[0], 1.0f, 1e-6);
  CableBuilder_rotate_about(x, y, z, 0, centre, toward, float(M_PI / 6));  // toward r itself: nothing
  EXPECT_NEAR(std::hypot(x[0] - 1.0f, y[0]), 1.0f, 1e-6);
}

}  // namespace
}  // namespace brim

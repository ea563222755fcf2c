// The fittings line: placement along and at the ends, the line's cap,
// bands round their guide's children, bulbs hanging clear of the ground and
// of a box (against a brute-force box distance), frame fittings with their
// sources and six axis arrangements, and guides whose lengths would
// overflow the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cables/fittings/cable_fittings.h"
#include "cables/sources/cable_sources.h"
#include "cables/support/cable_scene_fixture.h"
#include "cables/support/cable_section_strands.h"
#include "curves/attributes/curve_attributes.h"

namespace brim {
namespace {

using test::CableLine;
using test::CableSectionRecord;
using test::CableStrands;

FittingsSectionSettings Fittings(const std::string& keys) {
  return CableSectionRecord<FittingsSectionSettings>("fittings: " + keys);
}

CableScene Open(bool ground, float height = 0.0f) {
  CableScene s;
  CableScene_init(&s);
  s.up[0] = 0, s.up[1] = 1, s.up[2] = 0;
  s.ground_on = ground ? 1 : 0;
  s.ground_height = height;
  return s;
}

TEST(CableFittings, PlacementAlongAndAtTheEnds) {
  struct Case {
    const char* keys;
    bool closed;
    float length;
    uint64_t fittings;
  };
  const Case cases[] = {
      {"where=0; spacing=1; spacing_random=0", false, 4, 4},
      {"where=0; spacing=5", false, 4, 0},  // shorter than the spacing
      {"where=0; spacing=1; chance=0", false, 4, 0},
      {"where=1", false, 4, 2},
      {"where=2", false, 4, 1},
      {"where=3", false, 4, 1},
      {"where=1", true, 4, 0},
      {"where=2", true, 4, 0},
      {"where=3", true, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    CableStrands s;
    if (c.closed) {
      s.add({{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, true);
    } else {
      s.add(CableLine({0, 1, 0}, {c.length, 1, 0}, 8));
    }
    s.prepare(0.02f);
    const FittingsSectionSettings st = Fittings(std::string("type=1; ") + c.keys);
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
    ASSERT_EQ(s.curves(), 1 + c.fittings);
    const CableAttrView v = s.view();
    for (uint64_t i = 1; i < s.curves(); ++i) {
      EXPECT_EQ(v.flags[i], kCableFlagRigid | kCableFlagNoLayer);
      EXPECT_EQ(v.parent[i], v.id[0]);
      EXPECT_EQ(v.layer[i], 0);  // the highest layer, not a new one
      EXPECT_EQ(v.slot[i], 1);
      EXPECT_EQ(s.count(i), 5u);
    }
  }
  // Even placement without jitter: the coupling's middle station sits at
  // (j + 0.5) spacings.
  CableStrands s;
  s.add(CableLine({0, 1, 0}, {4, 1, 0}, 8));
  s.prepare(0.02f);
  const FittingsSectionSettings st = Fittings("type=1; spacing=1; spacing_random=0");
  ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
  for (uint64_t i = 1; i <= 4; ++i) EXPECT_NEAR(s.point(s.first(i) + 2)[0], float(i) - 0.5f, 1e-4) << i;
}

TEST(CableFittings, TheLineStopsAtSixtyThousand) {
  CableStrands s;
  for (int i = 0; i < 16; ++i) s.add(CableLine({0, 1, float(i)}, {10, 1, float(i)}, 4));
  s.prepare(0.01f);
  // 16 guides of 4096 candidates: 65536 asked, 60000 made.
  const FittingsSectionSettings st = Fittings("type=1; spacing=0.001");
  ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
  EXPECT_EQ(s.curves(), 16 + kCableFittingsMax);
}

TEST(CableFittings, BandsHugTheChildrenOrTheGuide) {
  // A hidden guide with two children 0.1 to either side of it: the band's
  // ring clears both.
  CableStrands s;
  s.add(CableLine({0, 1, 0}, {2, 1, 0}, 20));
  s.add(CableLine({0, 1, 0.1f}, {2, 1, 0.1f}, 20));
  s.add(CableLine({0, 1, -0.1f}, {2, 1, -0.1f}, 20));
  s.prepare(0.01f);
  {
    CableAttrView v = s.view();
    v.flags[0] |= kCableFlagHidden;
    v.parent[1] = v.parent[2] = v.id[0];
    v.layer[1] = v.layer[2] = 1;
    v.flags[1] = v.flags[2] = 0;
  }
  const FittingsSectionSettings st = Fittings("type=0; where=2; on=0");
  ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
  ASSERT_EQ(s.curves(), 4u);
  const float r = 0.1f + 0.01f;  // in-plane distance plus the child's radius
  const float a = std::clamp(0.08f * r, 0.002f, 0.006f);
  for (uint64_t p = s.first(3); p < s.first(3) + 16; ++p) {
    const auto q = s.point(p);
    EXPECT_NEAR(std::hypot(q[1] - 1.0f, q[2]), r + 0.3f * a, 1e-5);
    EXPECT_NEAR(s.c.radius.data[p], a, 1e-7);
  }
  EXPECT_EQ(s.c.closed.data[3], 1);
  EXPECT_FLOAT_EQ(s.view().flat[3], 0.3f);

  // A hidden guide without children: a ring of the guide's radius round
  // its centre line.
  CableStrands lone;
  lone.add(CableLine({0, 1, 0}, {2, 1, 0}, 20));
  lone.prepare(0.02f);
  lone.view().flags[0] |= kCableFlagHidden;
  const FittingsSectionSettings at_end = Fittings("type=0; where=3; on=2");
  ASSERT_EQ(CableFittings_run_section(&lone.c, &at_end, nullptr), 1);
  ASSERT_EQ(lone.curves(), 2u);
  const float a2 = std::clamp(0.08f * 0.02f, 0.002f, 0.006f);
  for (uint64_t p = lone.first(1); p < lone.first(1) + 16; ++p) {
    const auto q = lone.point(p);
    EXPECT_NEAR(q[0], 2.0f, 1e-5);
    EXPECT_NEAR(std::hypot(q[1] - 1.0f, q[2]), 0.02f + 0.3f * a2, 1e-5);
  }
}

// Distance from p to the box [lo, hi] (0 inside).
double BoxDistance(const std::array<float, 3>& lo, const std::array<float, 3>& hi, const double p[3]) {
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double e = std::max({lo[k] - p[k], 0.0, p[k] - hi[k]});
    d2 += e * e;
  }
  return std::sqrt(d2);
}

TEST(CableFittings, BulbsHangDownOrTurnClearOfABox) {
  const float R = 0.01f, y = 1.0f;
  const double a0 = 4.5 * R, a1 = 3.0 * R, reach = 0.5 * R + a1 + 0.85 * a0;
  // Over open ground far below: straight down, the glass one slot above.
  {
    CableStrands s;
    s.add(CableLine({0, y, 0}, {1, y, 0}, 10));
    s.prepare(R);
    const CableScene scene = Open(true, -5.0f);
    const FittingsSectionSettings st = Fittings("type=4; where=2; slot=63");  // the line keeps 62
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, &scene), 1);
    ASSERT_EQ(s.curves(), 3u);
    EXPECT_EQ(s.count(1), 2u);
    EXPECT_EQ(s.count(2), 9u);
    const auto a = s.point(s.first(1)), b = s.point(s.first(1) + 1);
    EXPECT_NEAR(a[1], y - 0.5f * R, 1e-6);
    EXPECT_NEAR(b[1], y - 0.5f * R - float(a1), 1e-6);
    EXPECT_NEAR(b[0], a[0], 1e-6);
    EXPECT_EQ(s.view().slot[1], 62);
    EXPECT_EQ(s.view().slot[2], 63);  // slot + 1
    EXPECT_EQ(s.view().style[2], 0);
  }
  // A box right below the cable: the first 15 degree turn about the cable
  // whose far and half points clear it, by the box's own distance.
  test::CableTestMesh box;
  const std::array<float, 3> lo{-1, 0, -0.04f}, hi{2, 0.97f, 0.04f};
  box.box(lo, hi);
  test::CableTestScene scene({&box});
  std::set<int> senses;
  for (int guide = 0; guide < 12; ++guide) {
    CableStrands s;
    s.add(CableLine({0, y, 0}, {1, y, 0}, 10));
    s.prepare(R);
    s.view().id[0] = 1001 + 2 * guide;
    const FittingsSectionSettings st = Fittings("type=4; where=2");
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, &scene.scene), 1);
    const auto a = s.point(s.first(1)), b = s.point(s.first(1) + 1);
    double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& e : d) e /= l;
    // The turn about the tangent (x) in steps of 15 degrees from straight down.
    auto clear = [&](double angle) {
      const double dir[3] = {0, -std::cos(angle), std::sin(angle)};
      const double start[3] = {a[0], y, 0.0};  // the guide's point
      const double far[3] = {start[0] + reach * dir[0], start[1] + reach * dir[1], start[2] + reach * dir[2]};
      const double half[3] = {start[0] + 0.5 * reach * dir[0], start[1] + 0.5 * reach * dir[1],
                              start[2] + 0.5 * reach * dir[2]};
      return BoxDistance(lo, hi, far) >= 0.95 * a0 + 1e-4 && BoxDistance(lo, hi, half) >= 0.45 * a0 + 1e-4;
    };
    int step = 1;
    while (step <= 12 && !clear(step * M_PI / 12)) ++step;
    ASSERT_LE(step, 12);
    const double angle = std::atan2(d[2], -d[1]);
    EXPECT_NEAR(std::fabs(angle), step * M_PI / 12, 1e-4) << guide;
    EXPECT_NEAR(d[0], 0.0, 1e-5);
    senses.insert(angle > 0 ? 1 : -1);
  }
  EXPECT_EQ(senses.size(), 2u);  // the random side comes first either way
}

TEST(CableFittings, FramesCarryTheirSourceAndSixAxisArrangements) {
  for (int forward = 0; forward < 6; ++forward) {
    SCOPED_TRACE(forward);
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {3, 1, 0.5f}, 12));
    s.prepare(0.02f);
    const float up[3] = {0, 1, 0};
    CableSources src{};
    ASSERT_EQ(CableBuilder_sources_build(&s.c, 2, up, &src), 1);
    CableSample smp;
    CableBuilder_sources_sample(&src, 0, src.cables[0].length, &smp);
    CableBuilder_sources_free(&src);
    const FittingsSectionSettings st = Fittings("type=1; where=3; size_random=0; sources=5 9 13; mesh_forward=" +
                                                std::to_string(forward));
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
    ASSERT_EQ(s.curves(), 2u);
    ASSERT_EQ(s.count(1), 3u);
    EXPECT_EQ(s.view().flags[1], 30);
    const AttributeEntry* source = Curves_find_attribute(&s.c, "cable_source", kCurvesDomainCurve);
    ASSERT_NE(source, nullptr);
    const int64_t picked = static_cast<const int64_t*>(source->data)[1];
    EXPECT_TRUE(picked == 5 || picked == 9 || picked == 13) << picked;
    EXPECT_EQ(static_cast<const int64_t*>(source->data)[0], 0);
    // Forward F is the tangent at the end, up W the normal made across it.
    const double F[3] = {smp.tangent[0], smp.tangent[1], smp.tangent[2]};
    double W[3] = {smp.normal[0], smp.normal[1], smp.normal[2]};
    const double fw = F[0] * W[0] + F[1] * W[1] + F[2] * W[2];
    for (int k = 0; k < 3; ++k) W[k] -= fw * F[k];
    const double wl = std::sqrt(W[0] * W[0] + W[1] * W[1] + W[2] * W[2]);
    for (double& e : W) e /= wl;
    auto cross = [](const double* a, const double* b, double* o) {
      o[0] = a[1] * b[2] - a[2] * b[1], o[1] = a[2] * b[0] - a[0] * b[2], o[2] = a[0] * b[1] - a[1] * b[0];
    };
    double X[3], Y[3], FxW[3], WxF[3];
    cross(F, W, FxW);
    cross(W, F, WxF);
    for (int k = 0; k < 3; ++k) {
      const double pairs[6][2] = {{F[k], W[k]}, {W[k], F[k]}, {FxW[k], W[k]},
                                  {-F[k], W[k]}, {W[k], -F[k]}, {WxF[k], W[k]}};
      X[k] = pairs[forward][0];
      Y[k] = pairs[forward][1];
    }
    const auto O = s.point(s.first(1)), A = s.point(s.first(1) + 1), B = s.point(s.first(1) + 2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(O[k], smp.position[k], 1e-5);
      EXPECT_NEAR(A[k] - O[k], X[k], 1e-4) << k;  // scale 1: size 1, no variation
      EXPECT_NEAR(B[k] - O[k], Y[k], 1e-4) << k;
    }
    EXPECT_FLOAT_EQ(s.c.radius.data[s.first(1)], smp.radius);
  }
}

TEST(CableFittings, HugeAndEmptyGuidesStayBounded) {
  // A 3e6 m guide at the finest spacing asks for 3e9 candidates (4096
  // made); a band at the ends of a guide of two equal points sits on it.
  {
    CableStrands s;
    s.add({{0, 0, 0}, {3e6f, 0, 0}});
    s.prepare(0.01f);
    const FittingsSectionSettings st = Fittings("type=1; spacing=0.001");
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
    EXPECT_EQ(s.curves(), 1u + 4096u);
  }
  {
    CableStrands s;
    s.add({{1, 2, 3}, {1, 2, 3}});
    s.add({{1, 2, 3.1f}, {1, 2, 3.1f}});
    s.prepare(0.01f);
    CableAttrView v = s.view();
    v.parent[1] = v.id[0];
    v.layer[1] = 1;
    const FittingsSectionSettings st = Fittings("type=0; where=1; on=0");
    ASSERT_EQ(CableFittings_run_section(&s.c, &st, nullptr), 1);
    for (uint64_t i = 2; i < s.curves(); ++i)
      for (uint64_t p = s.first(i); p < s.first(i) + s.count(i); ++p)
        for (float e : s.point(p)) EXPECT_TRUE(std::isfinite(e));
  }
}

}  // namespace
}  // namespace brim

// The bundle line: the circle pack against a numpy port, the named
// cases over one guide, rings, a frayed end sliding off a held capsule and
// staying above the ground, and the counts a huge guide would overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cables/bundle/cable_bundle.h"
#include "cables/route/cable_route.h"
#include "cables/run/cable_run.h"
#include "cables/support/cable_section_strands.h"

namespace brim {
namespace {

using test::CableLine;
using test::CableSectionRecord;
using test::CableStrands;

BundleSectionSettings Bundle(const std::string& keys) {
  return CableSectionRecord<BundleSectionSettings>("bundle: " + keys);
}

TEST(CableBundle, PackCircleEqualsTheNumpyPort) {
  std::ifstream in(BRIM_CABLES_TEST_DIR "/bundle/oracle/pack_reference.txt");
  ASSERT_TRUE(in.good());
  std::string word;
  int cases = 0;
  while (in >> word) {
    ASSERT_EQ(word, "case");
    int index = 0, n = 0;
    float spread = 0, extent = 0;
    in >> index >> n >> spread >> extent;
    std::vector<float> r(n), xy(2 * n), want(2 * n);
    for (int k = 0; k < n; ++k) {
      r[k] = 0.005f + 0.001f * float((7 * k + 3 * index) % 6);
      in >> word >> want[2 * k] >> want[2 * k + 1];
    }
    EXPECT_NEAR(CableBundle_pack_circle(r.data(), uint32_t(n), spread, xy.data()), extent, 1e-5) << index;
    for (int k = 0; k < 2 * n; ++k) EXPECT_NEAR(xy[k], want[k], 1e-5) << index << " " << k;
    ++cases;
  }
  EXPECT_EQ(cases, 6);
}

TEST(CableBundle, OneGuideCases) {
  // count 0 and no qualifying guide: nothing, success.
  {
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
    s.prepare(0.02f);
    BundleSectionSettings b = Bundle("on=0");
    b.count = 0;
    ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
    EXPECT_EQ(s.curves(), 1u);
    const BundleSectionSettings top = Bundle("on=1; count=3");  // no layer above 0: the base is the top
    CableStrands none;
    ASSERT_EQ(CableBundle_run_section(&none.c, &top, nullptr), 1);
    EXPECT_EQ(none.curves(), 0u);
  }
  // One cable without wander runs along the centre line; an open guide
  // without fray pins the first and last points; the guide is hidden.
  {
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
    s.prepare(0.02f);
    const BundleSectionSettings b = Bundle("on=0; count=1; wander=0");
    ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
    ASSERT_EQ(s.curves(), 2u);
    const CableAttrView v = s.view();
    EXPECT_NE(v.flags[0] & kCableFlagHidden, 0);
    EXPECT_EQ(v.flags[1], kCableFlagBundle);
    EXPECT_EQ(v.parent[1], v.id[0]);
    EXPECT_EQ(v.layer[1], 1);
    const uint64_t n = s.count(1);
    ASSERT_GE(n, 5u);
    for (uint64_t p = s.first(1); p < s.first(1) + n; ++p) {
      EXPECT_NEAR(s.point(p)[1], 1.0f, 1e-5);
      EXPECT_NEAR(s.point(p)[2], 0.0f, 1e-5);
      const bool end = p == s.first(1) || p + 1 == s.first(1) + n;
      EXPECT_EQ(v.pin[p], end ? 1.0f : 0.0f);
    }
    EXPECT_NEAR(s.point(s.first(1))[0], 0.0f, 1e-5);
    EXPECT_NEAR(s.point(s.first(1) + n - 1)[0], 2.0f, 1e-5);
  }
  // keep_target 1 leaves the guide's flags.
  {
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
    s.prepare(0.02f);
    const int64_t before = s.view().flags[0];
    const BundleSectionSettings b = Bundle("on=0; count=3; keep_target=1");
    ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
    EXPECT_EQ(s.view().flags[0], before);
    EXPECT_EQ(s.curves(), 4u);
  }
  // A closed guide: no pins anywhere, cables closed.
  {
    CableStrands s;
    test::CablePoints ring;
    for (int i = 0; i < 24; ++i) ring.push_back({std::cos(i * float(M_PI) / 12), 1, std::sin(i * float(M_PI) / 12)});
    s.add(ring, true);
    s.prepare(0.02f);
    const BundleSectionSettings b = Bundle("on=0; count=4; length_random=0.9; fray=0.3");
    ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
    ASSERT_EQ(s.curves(), 5u);
    const CableAttrView v = s.view();
    for (uint64_t c = 1; c < 5; ++c) {
      EXPECT_EQ(s.c.closed.data[c], 1);
      for (uint64_t p = s.first(c); p < s.first(c) + s.count(c); ++p) EXPECT_EQ(v.pin[p], 0.0f);
    }
  }
  // A guide of no length makes no cables of its own.
  {
    CableStrands s;
    s.add({{1, 1, 1}, {1, 1, 1}});
    s.prepare(0.02f);
    const BundleSectionSettings b = Bundle("on=0; count=3");
    ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
    EXPECT_EQ(s.curves(), 1u);
  }
}

TEST(CableBundle, RingsGrowByThreeCables) {
  CableStrands s;
  s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
  s.prepare(0.05f);
  // m = 0.01, R = 0.05, spread 1: trunc(0.06 * 2 pi / 0.02) = 18 in the
  // first ring, 21 in the second.
  EXPECT_EQ(CableBundle_first_ring(0.01f, 0.05f, 1.0f), 18u);
  const BundleSectionSettings b = Bundle("on=0; shape=2; count=30; radius_range=0.01 0.01; wander=0");
  ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
  ASSERT_EQ(s.curves(), 31u);
  int inner = 0, outer = 0;
  for (uint64_t c = 1; c < 31; ++c) {
    const auto p = s.point(s.first(c) + 2);
    const float d = std::hypot(p[1] - 1.0f, p[2]);
    // Ring j at (2j + 1) r spread + R.
    if (std::fabs(d - 0.06f) < 1e-4f) ++inner;
    if (std::fabs(d - 0.08f) < 1e-4f) ++outer;
  }
  EXPECT_EQ(inner, 18);
  EXPECT_EQ(outer, 12);
}

TEST(CableBundle, RingRadiiUseTheSpreadUnlimited) {
  // spread 30: the first ring's count takes the limited 20 (one cable),
  // the ring radii (2j + 1) r 30 + R.
  CableStrands s;
  s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
  s.prepare(0.05f);
  const BundleSectionSettings b = Bundle("on=0; shape=2; count=5; radius_range=0.01 0.01; wander=0; spread=30");
  ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
  ASSERT_EQ(s.curves(), 6u);
  int inner = 0, outer = 0;
  for (uint64_t c = 1; c < 6; ++c) {
    const auto p = s.point(s.first(c) + 2);
    const float d = std::hypot(p[1] - 1.0f, p[2]);
    if (std::fabs(d - 0.35f) < 1e-4f) ++inner;
    if (std::fabs(d - 0.95f) < 1e-4f) ++outer;
  }
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 4);
}

// Distance from p to segment ab.
double SegmentDistance(const std::array<float, 3>& p, const std::array<float, 3>& a, const std::array<float, 3>& b) {
  double ab[3], ap[3], l2 = 0, t = 0;
  for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ap[k] = p[k] - a[k], l2 += ab[k] * ab[k], t += ab[k] * ap[k];
  t = l2 > 0 ? std::clamp(t / l2, 0.0, 1.0) : 0.0;
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (ap[k] - t * ab[k]) * (ap[k] - t * ab[k]);
  return std::sqrt(d2);
}

TEST(CableBundle, FrayedEndsSlideOffAHeldCapsuleAndStayAboveTheGround) {
  for (bool ground : {false, true}) {
    SCOPED_TRACE(ground);
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {3, 1, 0}, 30));
    // A held cable across the start's fray zone, just below the bundle.
    const std::array<float, 3> a{0.15f, 0.93f, -1.0f}, b{0.15f, 0.93f, 1.0f};
    s.add({a, b});
    s.prepare(0.02f);
    const float held = 0.03f;
    s.c.radius.data[31] = s.c.radius.data[32] = held;
    {
      CableAttrView v = s.view();
      v.flags[1] = kCableFlagRigid;  // an obstacle, not a guide under on=0
      v.layer[1] = 2;
    }
    CableScene scene;
    CableScene_init(&scene);
    scene.up[0] = 0, scene.up[1] = 1, scene.up[2] = 0;
    scene.ground_on = ground ? 1 : 0;
    scene.ground_height = 0.9f;
    const BundleSectionSettings bs = Bundle("on=0; count=8; fray=0.6; fray_spread=2; wander=0");
    ASSERT_EQ(CableBundle_run_section(&s.c, &bs, &scene), 1);
    ASSERT_EQ(s.curves(), 10u);
    const CableAttrView v = s.view();
    int drooped = 0;
    for (uint64_t c = 2; c < 10; ++c) {
      const float r = s.c.radius.data[s.first(c)];
      uint64_t tie = s.first(c);
      while (v.pin[tie] < 0.5f) ++tie;
      EXPECT_GT(tie, s.first(c));  // the start tie moved inward
      for (uint64_t p = s.first(c); p < tie; ++p) {
        const auto q = s.point(p);
        if (ground) {
          EXPECT_GE(q[1], 0.9f + r - 1e-6f);
        } else {
          EXPECT_GE(SegmentDistance(q, a, b), held + r - 1e-5) << c << " " << p;
        }
        ++drooped;
      }
    }
    EXPECT_GT(drooped, 8);
  }
}

TEST(CableBundle, AFailedEmissionLeavesTheGuidesFlagged) {
  // One guide among fillers (flag 8) that bring the set to the batch's
  // curve limit: the bundle's and the route's new cables cannot be
  // emitted, and both have flagged their guide by then.
  for (int line = 0; line < 2; ++line) {
    CableStrands s;
    s.add(CableLine({0, 1, 0}, {2, 1, 0}, 4));
    VectorArray v;
    VectorArray_init(&v);
    ASSERT_TRUE(VectorArray_push(&v, Vec3{0, 0, 0}));
    ASSERT_TRUE(VectorArray_push(&v, Vec3{0, 0, 1}));
    for (uint64_t i = 1; i < kCableBundleMaxCables - 1; ++i) ASSERT_EQ(Curves_append_curve(&s.c, &v, 0), 1);
    VectorArray_free(&v);
    s.prepare(0.02f);
    CableAttrView view = s.view();
    for (uint64_t i = 1; i < s.curves(); ++i) view.flags[i] = kCableFlagNoLayer;
    const uint64_t before = s.curves();
    int ok = 1;
    if (line == 0) {
      const BundleSectionSettings b = Bundle("on=0; count=4");
      ok = CableBundle_run_section(&s.c, &b, nullptr);
    } else {
      const RouteSectionSettings r = CableSectionRecord<RouteSectionSettings>("route: count=4");
      ok = CableRoute_run_section(&s.c, &r, nullptr);
    }
    EXPECT_EQ(ok, 0) << line;
    EXPECT_EQ(s.curves(), before);
    EXPECT_NE(s.view().flags[0] & kCableFlagHidden, 0) << line;
  }
}

TEST(CableBundle, HugeGuideCountsStayBounded) {
  // A 3e6 m guide of radius 10000 with twist 500 and ring shape over thin
  // cables asks for more stations and ring places than any integer holds.
  CableStrands s;
  s.add({{0, 0, 0}, {1.5e6f, 0, 0}, {3e6f, 0, 0}});
  s.prepare(0.02f);
  for (uint64_t k = 0; k < 3; ++k) s.c.radius.data[k] = 10000.0f;
  EXPECT_EQ(CableBundle_station_count(3e6f, 3, 1e4f, 500.0f, 0, 0, 0), kCableBundleMaxStations);
  EXPECT_EQ(CableBundle_first_ring(1e-5f, 1e4f, 1.0f), 1000000u);
  EXPECT_EQ(CableBundle_first_ring(NAN, 1e4f, 1.0f), 1u);
  const BundleSectionSettings b = Bundle("on=0; count=4; twist=500; shape=2; radius_range=1e-5 1e-5; wander=0");
  ASSERT_EQ(CableBundle_run_section(&s.c, &b, nullptr), 1);
  ASSERT_EQ(s.curves(), 5u);
  EXPECT_EQ(s.count(1), kCableBundleMaxStations);
}

}  // namespace
}  // namespace brim

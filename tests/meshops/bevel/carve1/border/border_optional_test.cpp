// The optional step (which rail stops may go), its shape filter against a
// recursive Douglas-Peucker on random rails, and the landing fraction.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_optional.h"
#include "region_case.h"
#include "support/random.h"

namespace brim {
namespace {

using test::RegionCase;

std::vector<uint32_t> kinds_of(const CarveBorder& b, uint32_t first, uint32_t n) {
  return std::vector<uint32_t>(b.stop_kind + first, b.stop_kind + first + n);
}

// A 4 x 2 grid cut along its middle row 5 -> 9 (the faces above kept, the
// faces below band): the interior stops 6, 7, 8 sit at smooth points.
TEST(CarveBorderOptional, SmoothStopsInsideOneRunRegionBecomeOptional) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  t.m.s.carve_snap = 0.01;
  ASSERT_EQ(t.run(), 1);
  ASSERT_EQ(t.kinds(), (std::vector<uint32_t>{1}));
  CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
  EXPECT_EQ(kinds_of(t.b, 0, 5), (std::vector<uint32_t>{0, 1, 1, 1, 0}));
  for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(t.b.stop_region[k], 0u);
}

TEST(CarveBorderOptional, KeptFacesSharedPointsAndHardEdgesKeepStopsPlain) {
  {
    RegionCase t;  // face 1, below stops 6 and 7, is a kept untouched face
    t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
    t.m.c->face_label[1] = 0;
    ASSERT_EQ(t.run(), 1);
    CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
    EXPECT_EQ(kinds_of(t.b, 0, 5), (std::vector<uint32_t>{0, 0, 0, 1, 0}));
  }
  {
    RegionCase t;  // point 7 is also a stop of a second line
    t.build(4, 2, {{{5, 6, 7, 8, 9}}, {{7, 2}, false}}, {4, 5, 6, 7});
    ASSERT_EQ(t.run(), 1);
    CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
    EXPECT_EQ(kinds_of(t.b, 0, 5), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
  }
  {
    RegionCase t;  // a bevelled edge 8-3 makes point 8 hard
    t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
    t.m.s.edge_bevel[t.m.edge(8, 3)] = 0;
    ASSERT_EQ(t.run(), 1);
    CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
    EXPECT_EQ(kinds_of(t.b, 0, 5), (std::vector<uint32_t>{0, 1, 1, 0, 0}));
    t.m.s.edge_bevel[t.m.edge(8, 3)] = kBevelNone;
  }
}

// The textbook recursive form: split at the first farthest stop beyond the
// tolerance, keep it, recurse on both halves.
void reference_filter(const std::vector<Vec3d>& p, std::vector<uint8_t>& kind, double tol) {
  auto seg_dist = [](Vec3d x, Vec3d a, Vec3d b) {
    const Vec3d ab = Vec3d_sub(b, a);
    const double l2 = Vec3d_length_sq(ab);
    double t = l2 > 0 ? Vec3d_dot(Vec3d_sub(x, a), ab) / l2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return Vec3d_length(Vec3d_sub(x, Vec3d_add(a, Vec3d_scale(ab, t))));
  };
  std::function<void(size_t, size_t)> split = [&](size_t i, size_t j) {
    double best = tol;
    size_t at = 0;
    for (size_t k = i + 1; k < j; ++k) {
      const double d = seg_dist(p[k], p[i], p[j]);
      if (d > best) best = d, at = k;
    }
    if (!at) return;
    kind[at] = 0;
    split(i, at);
    split(at, j);
  };
  size_t a = 0;
  while (a + 1 < p.size()) {
    size_t e = a + 1;
    while (e + 1 < p.size() && kind[e] == 1) ++e;
    if (e > a + 1) split(a, e);
    a = e;
  }
}

TEST(CarveBorderOptional, ShapeFilterMatchesARecursiveDouglasPeuckerOnRandomRails) {
  test::Rng rng(1391);
  for (int trial = 0; trial < 500; ++trial) {
    const uint32_t n = 3 + rng.below(40);
    BevelState s{};
    s.segments = 1 + rng.below(3);
    s.carve_snap = 0.02;
    CarveSegment g{};
    g.stop_count = n;
    g.span = 0;
    std::vector<CarveStop> stops(n);
    std::vector<Vec3d> p(n);
    std::vector<uint8_t> kind(n, 0);
    double y = 0;
    for (uint32_t i = 0; i < n; ++i) {
      y += rng.uniform_double(-0.02, 0.02);
      p[i] = Vec3d{i * 0.05, y, rng.uniform_double(-0.005, 0.005)};
      stops[i].location.position = p[i];
      kind[i] = i > 0 && i + 1 < n && rng.chance(0.85) ? 1 : 0;
    }
    CarveState c{};
    c.segments = &g;
    c.segment_count = 1;
    c.stops = stops.data();
    c.stop_count = n;
    CarveBorder b{};
    std::vector<uint8_t> ours = kind;
    b.stop_kind = ours.data();
    CarveBorder_shape_filter(&s, &c, &b, 0);
    reference_filter(p, kind, 0.4 * s.segments * s.carve_snap);
    ASSERT_EQ(ours, kind) << trial;
  }
}

TEST(CarveBorderOptional, StraightRailsKeepEveryStopOptionalABendKeepsItsStop) {
  for (const double bend : {0.0, 0.05}) {
    BevelState s{};
    s.segments = 1;
    s.carve_snap = 0.02;  // tolerance 0.008
    const uint32_t n = 21;
    std::vector<CarveStop> stops(n);
    for (uint32_t i = 0; i < n; ++i) {
      const double x = i * 0.1;
      stops[i].location.position = Vec3d{x, bend * (i <= 10 ? x : 2 - x), 0};
    }
    CarveSegment g{};
    g.stop_count = n;
    g.span = 0;
    CarveState c{};
    c.segments = &g;
    c.segment_count = 1;
    c.stops = stops.data();
    c.stop_count = n;
    std::vector<uint8_t> kind(n, 1);
    kind[0] = kind[n - 1] = 0;
    CarveBorder b{};
    b.stop_kind = kind.data();
    CarveBorder_shape_filter(&s, &c, &b, 0);
    for (uint32_t i = 1; i + 1 < n; ++i) EXPECT_EQ(kind[i], bend > 0 && i == 10 ? 0 : 1) << bend << " " << i;
  }
}

TEST(CarveBorderLanding, FractionByExtendingTheEdgeToTheSpanLine) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  CarveState* c = t.m.c;
  // Span line along the grid's bottom row, 0 -> 4.
  uint32_t start = 0, end = 4;
  c->span_start_point = &start;
  c->span_end_point = &end;
  // Rail 5 -> 9 lies 1 above it; R at x = 2, O at (1.5, 2): r = 1, o = 2, k = 1,
  // Q = R + (R - O) = (2.5, 0): fraction 2.5 / 4 along the chord.
  const Vec3d R{2, 1, 0}, O{1.5, 2, 0};
  EXPECT_NEAR(CarveBorder_landing_fraction(&t.m.s, c, 0, O, R), 0.625, 1e-12);
  c->segments[0].side = 1;
  EXPECT_NEAR(CarveBorder_landing_fraction(&t.m.s, c, 0, O, R), 0.375, 1e-12);
  c->segments[0].side = 0;
  // O closer to the line than R: k = 0, Q = R.
  EXPECT_NEAR(CarveBorder_landing_fraction(&t.m.s, c, 0, Vec3d{3, 0.5, 0}, R), 0.5, 1e-12);
  end = 0;
  EXPECT_EQ(CarveBorder_landing_fraction(&t.m.s, c, 0, O, R), -1);
  c->span_start_point = nullptr;
  c->span_end_point = nullptr;
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Sites on the 4 x 2 grid: the vertical edges 6-11, 7-12, 8-13 leave the
// rail 5 -> 9 (y = 1) towards the region; the span's line is the bottom row.
// Point 12 moved to x sets where edge 12 -> 7 lands: at x = 3 exactly half of
// stop 7's own fraction 0.5 (refused, the test is strict), at 2.9 beyond it.
TEST(CarveBorderSites, OptionalStopsWhereRegionEdgesLandBecomeSites) {
  const struct {
    float x12;
    uint8_t site7;
  } cases[] = {{2.0f, 1}, {2.9f, 1}, {3.0f, 0}};
  for (const auto& k : cases) {
    test::RegionCase t;
    t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
    t.m.mesh.g.positions.x.data[12] = k.x12;
    uint32_t start = 0, end = 4;
    t.m.c->span_start_point = &start;
    t.m.c->span_end_point = &end;
    t.m.s.carve_snap = 0.01;
    ASSERT_EQ(t.run(), 1);
    CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
    ASSERT_EQ(CarveBorder_sites(&t.m.s, t.m.c, &t.b), 1);
    const std::vector<uint32_t> sites(t.b.stop_site, t.b.stop_site + 5);
    EXPECT_EQ(sites, (std::vector<uint32_t>{0, 1, k.site7, 1, 0})) << k.x12;
    t.m.c->span_start_point = nullptr;
    t.m.c->span_end_point = nullptr;
  }
}

}  // namespace
}  // namespace brim

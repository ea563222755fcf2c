// The sections step: the re-spacing's interval split and its chain, whose
// cost must be the minimum over every chain through the fixed ends (by
// enumeration), the nearest-stop landing against a full scan, and whole
// spans with hand-worked sections.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_sections.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

struct Chain {
  double delta, stretch;
  bool straight, start_corner, end_corner;
};

// The cost of one interval i -> m of a chain, written out from the rule.
double Interval_cost(const std::vector<double>& x, const std::vector<uint8_t>& fixed, uint32_t i, uint32_t m,
                     const Chain& c) {
  const size_t last = x.size() - 1;
  const double u = x[m] - x[i];
  double v = 1;
  if (!(c.straight && u <= c.stretch * c.delta)) v = std::max(1.0, std::floor(u / c.delta + 0.5));
  const double r = u / v / c.delta;
  const double q = (i == 0 && c.start_corner) || (m == last && c.end_corner) ? 0.2 : 0.6;
  const double shrt = r < q ? 3 * (q - r) / q : 0;
  const double lng = r > c.stretch ? (r - c.stretch) / c.stretch : 0;
  uint32_t between = 0;
  for (uint32_t k = i + 1; k < m; ++k) between += fixed[k] ? 1 : 0;
  return v * (shrt * shrt + lng * lng) + 0.02 * (v - 1) + 0.01 * (m - i - 1) + 0.02 * between;
}

TEST(CarveBorderSections, IntervalsKeepUpToTheStretchOnStraightRails) {
  struct Case {
    double u;
    bool straight;
    uint32_t intervals;
  } cases[] = {{2.4, true, 1}, {2.5, true, 1}, {2.6, true, 3}, {2.4, false, 2}, {1.4, false, 1},
               {0.3, false, 1}, {0.3, true, 1}, {5.6, true, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(CarveBorder_respace_intervals(c.u, 1.0, c.straight ? 2.5 : 1.5, c.straight), c.intervals)
        << c.u << " " << c.straight;
  }
}

TEST(CarveBorderSections, TheChainCostsTheMinimumOverEveryChain) {
  std::mt19937 rng(139);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t count = 2 + rng() % 11;  // up to 12 positions
    std::vector<double> x(count);
    std::vector<uint8_t> fixed(count);
    double at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      x[i] = at;
      at += 0.05 + 2.0 * unit(rng);
      fixed[i] = (i == 0 || i + 1 == count || rng() % 3 == 0) ? 1 : 0;
    }
    const bool straight = rng() % 2;
    const Chain c{0.5 + unit(rng), straight ? 2.5 : 1.5, straight, rng() % 2 == 1, rng() % 2 == 1};
    std::vector<uint32_t> chain(count);
    uint32_t length = 0;
    const double got = CarveBorder_respace_chain(x.data(), fixed.data(), count, c.delta, c.stretch, c.straight,
                                                 c.start_corner, c.end_corner, chain.data(), &length);
    // Every subset of the interior positions.
    double best = 1e300;
    for (uint32_t mask = 0; mask < (1u << (count - 2 > 0 ? count - 2 : 0)) || (count == 2 && mask == 0); ++mask) {
      uint32_t prev = 0;
      double cost = 0;
      for (uint32_t k = 1; k < count; ++k) {
        if (k + 1 < count && !(mask >> (k - 1) & 1)) continue;
        cost += Interval_cost(x, fixed, prev, k, c);
        prev = k;
      }
      best = std::min(best, cost);
      if (count == 2) break;
    }
    ASSERT_NEAR(got, best, 1e-9 * (1 + best)) << trial;
    // The chain returned runs from the start to the end and costs that much.
    ASSERT_GE(length, 2u);
    EXPECT_EQ(chain[0], 0u);
    EXPECT_EQ(chain[length - 1], count - 1);
    double cost = 0;
    for (uint32_t k = 1; k < length; ++k) {
      ASSERT_LT(chain[k - 1], chain[k]);
      cost += Interval_cost(x, fixed, chain[k - 1], chain[k], c);
    }
    EXPECT_NEAR(cost, best, 1e-9 * (1 + best)) << trial;
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Two rails of 11 stops at fwd 0, 0.1, .., 1 (length 1); rail 1 runs
// against the span, so its fractions count from its far end.
struct Rails {
  CarveSegment segments[2]{};
  std::vector<CarveStop> stops = std::vector<CarveStop>(22);
  std::vector<uint8_t> kind = std::vector<uint8_t>(22, 1), used = std::vector<uint8_t>(22, 0);
  CarveState c{};
  CarveBorder b{};
  Rails() {
    for (uint32_t r = 0; r < 2; ++r) {
      segments[r].first_stop = 11 * r;
      segments[r].stop_count = 11;
      segments[r].side = static_cast<uint8_t>(r);
      for (uint32_t k = 0; k < 11; ++k) stops[11 * r + k].fwd = 0.1 * k;
    }
    c.segments = segments;
    c.segment_count = 2;
    c.stops = stops.data();
    c.stop_count = 22;
    b.stop_kind = kind.data();
    b.stop_used = used.data();
  }
  // The unused optional interior stop nearest to the target within the
  // tolerance, later on ties, by looking at every one.
  int64_t brute(uint32_t rail, double f, double tol) const {
    const double d = rail ? 1 - f : f;
    int64_t best = -1;
    double diff = 0;
    for (uint32_t k = 1; k < 10; ++k) {
      const uint32_t i = 11 * rail + k;
      const double e = std::fabs(stops[i].fwd - d);
      if (kind[i] != 1 || used[i] || e > tol) continue;
      if (best < 0 || e <= diff) best = i, diff = e;
    }
    return best;
  }
};

TEST(CarveBorderSections, NearestStopTakesTheClosestUnusedOptionalStop) {
  std::mt19937 rng(124);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 2000; ++trial) {
    Rails t;
    for (uint32_t i = 0; i < 22; ++i) t.kind[i] = rng() % 3 == 0 ? 0 : 1, t.used[i] = rng() % 4 == 0;
    const uint32_t rail = rng() % 2;
    // Fractions on a grid of 0.025 meet ties between two stops.
    const double f = trial % 2 ? unit(rng) : 0.025 * (rng() % 41);
    const double tol = 0.02 + 0.1 * unit(rng);
    EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, rail, 1.0, f, tol), t.brute(rail, f, tol))
        << trial << " rail " << rail << " f " << f << " tol " << tol;
  }
  Rails t;
  t.stops[3].fwd = 0.3125, t.stops[4].fwd = 0.4375;  // an exact tie at 0.375: the later stop
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.375, 0.1), 4);
  t.stops[3].fwd = 0.3, t.stops[4].fwd = 0.4;
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 1, 1.0, 0.69, 0.02), 11 + 3);
  t.used[3] = 1;
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.31, 0.02), -1);
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.0, 0.5), 1);  // never an end stop
}

}  // namespace
}  // namespace brim

// ---------------------------------------------------------------- whole spans

namespace brim {
namespace {

// One span over a strip of two quads (as in the plain sections tests):
// start row at x = 0, end row at x = 2, three points each (segments 2) at
// y = 0.2, 0.5, 0.8; rail 0 along y = 0.2 forwards, rail 1 along y = 0.8
// backwards, both of length 2. Rail 0's interior stops are given by
// fraction and kind (0 plain, 1 optional); rail 1 has only its ends.
struct BorderSpan {
  test::CarveMesh m;
  CarveBorder b{};
  uint32_t start[3], end[3];
  BorderSpan(const std::vector<std::pair<double, uint8_t>>& cross0, double spacing) {
    std::vector<Vec3> pts;
    for (uint32_t j = 0; j < 2; ++j) {
      for (uint32_t i = 0; i <= 2; ++i) pts.push_back(Vec3{float(i), float(j), 0});
    }
    test::Mesh_set(m.mesh.get(), pts, {{0, 1, 4, 3}, {1, 2, 5, 4}});
    EXPECT_TRUE(m.prepare());
    BevelState& s = m.s;
    s.segments = 2;
    s.profile_t[0] = 0, s.profile_t[1] = 0.5f, s.profile_t[2] = 1;
    for (uint32_t j = 0; j < 3; ++j) {
      start[j] = Bevel_new_points(&s, 1, 0);
      s.new_points[start[j] - s.mesh_point_count] = Vec3{0, 0.2f + 0.3f * j, 0};
      end[j] = Bevel_new_points(&s, 1, 2);
      s.new_points[end[j] - s.mesh_point_count] = Vec3{2, 0.2f + 0.3f * j, 0};
    }
    Heap_free(s.bevel_edges);
    s.bevel_edges = static_cast<BevelEdgeRecord*>(Heap_calloc(2, sizeof(BevelEdgeRecord)));
    s.bevel_edges[0].point_a = 0;
    s.bevel_edges[1].point_a = 2;
    Heap_free(s.edge_profile_points);
    s.edge_profile_points = static_cast<uint32_t*>(Heap_alloc(4 * 12));
    for (uint32_t j = 0; j < 3; ++j) s.edge_profile_points[j] = start[j], s.edge_profile_points[6 + j] = end[j];
    CarveState* c = m.c;
    auto one = [](uint32_t*& a, uint32_t v) {
      a = static_cast<uint32_t*>(Heap_alloc(4));
      *a = v;
    };
    c->span_count = 1;
    one(c->span_start_edge, 0), one(c->span_start_from, 0), one(c->span_start_point, 0);
    one(c->span_end_edge, 1), one(c->span_end_from, 2), one(c->span_end_point, 2);
    c->span_spacing = static_cast<double*>(Heap_alloc(sizeof(double)));
    c->span_spacing[0] = spacing;
    c->segments = static_cast<CarveSegment*>(Heap_calloc(2, sizeof(CarveSegment)));
    c->segment_count = 2;
    c->segments[0] = CarveSegment{start[0], end[0], {0, 0, 1}, 0, 0, 0, 0};
    c->segments[1] = CarveSegment{end[2], start[2], {0, 0, 1}, 0, 0, 0, 1};
    std::vector<CarveStop> stops;
    std::vector<uint8_t> kinds;
    auto at = [](double fwd, double y, bool backwards) { return Vec3d{backwards ? 2 - fwd : fwd, y, 0}; };
    auto face_of = [](Vec3d p) { return int32_t(p.x < 1 ? 0 : 1); };
    // Rail 0.
    c->segments[0].first_stop = 0;
    stops.push_back(CarveStop{CarveLocation{kCarveInFace, 0, 0, at(0, 0.2, false)}, -1, -1, start[0], 0});
    kinds.push_back(0);
    for (const auto& [f, kind] : cross0) {
      const Vec3d p = at(2 * f, 0.2, false);
      const uint32_t q = Bevel_new_points(&s, 1, 1);
      s.new_points[q - s.mesh_point_count] = Vec3_of(p);
      stops.push_back(CarveStop{CarveLocation{kCarveInFace, uint32_t(face_of(p)), 0, p}, face_of(p), -1, q, 2 * f});
      kinds.push_back(kind);
    }
    stops.push_back(CarveStop{CarveLocation{kCarveInFace, 1, 0, at(2, 0.2, false)}, 1, -1, end[0], 2});
    kinds.push_back(0);
    c->segments[0].stop_count = uint32_t(stops.size());
    // Rail 1: its two ends.
    c->segments[1].first_stop = uint32_t(stops.size());
    stops.push_back(CarveStop{CarveLocation{kCarveInFace, 1, 0, at(0, 0.8, true)}, -1, -1, end[2], 0});
    stops.push_back(CarveStop{CarveLocation{kCarveInFace, 0, 0, at(2, 0.8, true)}, 0, -1, start[2], 2});
    kinds.push_back(0), kinds.push_back(0);
    c->segments[1].stop_count = 2;
    c->stops = static_cast<CarveStop*>(Heap_alloc(sizeof(CarveStop) * stops.size()));
    std::copy(stops.begin(), stops.end(), c->stops);
    c->stop_count = c->stop_capacity = uint32_t(stops.size());
    b.stop_kind = static_cast<uint8_t*>(Heap_calloc(stops.size(), 1));
    b.stop_site = static_cast<uint8_t*>(Heap_calloc(stops.size(), 1));
    b.stop_used = static_cast<uint8_t*>(Heap_calloc(stops.size(), 1));
    std::copy(kinds.begin(), kinds.end(), b.stop_kind);
  }
  ~BorderSpan() { CarveBorder_free(&b); }
  std::vector<std::pair<double, double>> params() const {
    std::vector<std::pair<double, double>> out;
    for (uint32_t k = 0; k < m.c->section_count; ++k) {
      out.push_back({m.c->section_params[2 * k], m.c->section_params[2 * k + 1]});
    }
    return out;
  }
  uint32_t point(uint32_t section, uint32_t j) const { return m.c->section_points[3 * section + j]; }
};

void Expect_params(const std::vector<std::pair<double, double>>& got,
                   const std::vector<std::pair<double, double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-6) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-6) << i;
  }
}

TEST(CarveBorderSections, OptionalStopsAloneGiveTheEndRowsAndAreDropped) {
  BorderSpan t({{0.3, 1}, {0.6, 1}}, 0.0);
  ASSERT_EQ(CarveBorder_sections(&t.m.s, t.m.c, &t.b), 1);
  Expect_params(t.params(), {{0, 0}, {1, 1}});
  EXPECT_EQ(t.b.stop_kind[1], 2);
  EXPECT_EQ(t.b.stop_kind[2], 2);
  EXPECT_EQ(t.b.added_point_count, 0u);
}

TEST(CarveBorderSections, ASpacingLandsOnANearbyOptionalStopOrAddsRailPoints) {
  // Spacing 0.5 over a span 2 long, straight rails: 2 > 2.5 x 0.5, so four
  // intervals; the quarter lands on the optional stop at 0.26, the others
  // add points (two on rail 0, three on rail 1); the stop at 0.6 drops.
  BorderSpan t({{0.26, 1}, {0.6, 1}}, 0.5);
  ASSERT_EQ(CarveBorder_sections(&t.m.s, t.m.c, &t.b), 1) << (t.m.c->message ? t.m.c->message : "");
  Expect_params(t.params(), {{0, 0}, {0.26, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}});
  EXPECT_EQ(t.point(1, 0), t.m.c->stops[1].point);
  EXPECT_EQ(t.b.stop_kind[1], 1);
  EXPECT_EQ(t.b.stop_used[1], 1);
  EXPECT_EQ(t.b.stop_kind[2], 2);
  ASSERT_EQ(t.b.added_point_count, 5u);
  // The added rail 0 point at half the span lies on the rail, between its
  // bracketing stops, recorded with the stop after it.
  const Vec3d half = Bevel_point_position(&t.m.s, t.point(2, 0));
  EXPECT_NEAR(half.x, 1.0, 1e-6);
  EXPECT_NEAR(half.y, 0.2, 1e-6);
  bool recorded = false;
  for (uint32_t i = 0; i < t.b.added_point_count; ++i) {
    const CarveAddedPoint& a = t.b.added_points[i];
    if (a.point == t.point(2, 0)) recorded = a.stop == 2 && std::fabs(a.fwd - 1.0) < 1e-12;
  }
  EXPECT_TRUE(recorded);
}

TEST(CarveBorderSections, ASkippedPlainStopComesBackOneSidedWithItsNeighboursInterior) {
  // A plain stop at 0.02 would make a far too short first interval: the
  // chain skips it, and it returns as a rail 0 section that reuses the
  // start row's interior point and orders after it.
  BorderSpan t({{0.02, 0}}, 0.5);
  ASSERT_EQ(CarveBorder_sections(&t.m.s, t.m.c, &t.b), 1) << (t.m.c->message ? t.m.c->message : "");
  Expect_params(t.params(), {{0, 0}, {0.02, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}});
  EXPECT_EQ(t.point(1, 0), t.m.c->stops[1].point);
  EXPECT_EQ(t.point(1, 1), t.point(0, 1));
  EXPECT_EQ(t.point(1, 2), t.point(0, 2));
  EXPECT_EQ(t.m.c->section_order[1], 0u);
  EXPECT_EQ(t.m.c->section_order[2], 2u);
  EXPECT_EQ(t.b.stop_kind[1], 0);
}

TEST(CarveBorderSections, FailuresNameTheirReason) {
  {
    // Rail 1's end stop has neither an edge nor a face: no rail point.
    BorderSpan t({}, 0.5);
    const uint32_t last = t.m.c->segments[1].first_stop + 1;
    t.m.c->stops[last].via_face = -1;
    EXPECT_EQ(CarveBorder_sections(&t.m.s, t.m.c, &t.b), 0);
    EXPECT_STREQ(t.m.c->message, "border: rail point");
  }
  {
    // A plain stop at the span's very end cannot take a section.
    BorderSpan t({{0.9999999999996, 0}}, 0.0);
    EXPECT_EQ(CarveBorder_sections(&t.m.s, t.m.c, &t.b), 0);
    EXPECT_STREQ(t.m.c->message, "border: sections out of order");
  }
}

}  // namespace
}  // namespace brim

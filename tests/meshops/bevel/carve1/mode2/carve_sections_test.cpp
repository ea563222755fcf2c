// Section builder and rail alignment: plans on small lists against every
// plan by enumeration, and span sections with joined crossings, inserted
// rail points, interior points on the blend, and a rail too short to take
// a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1_sections.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

// The alignment tests pass two rising lists of rail fractions to Carve_align_rails and check the
// returned steps against fixed plans, or their cost against an exhaustive search. In a plan, step
// 1 takes an entry from both lists, 2 from the first alone and 3 from the second alone. The span
// tests fill the bevel and carve state by hand for one span, run Carve_build_sections and read
// back the fractions, row points and stops it leaves. In both halves rail fractions are measured
// from the start row, even on the rail that runs backwards.
std::vector<CarveRailEntry> Entries(const std::vector<double>& f) {
  std::vector<CarveRailEntry> out;
  for (double x : f) out.push_back(CarveRailEntry{x, 0});
  return out;
}

std::vector<uint8_t> Align(const std::vector<double>& a, const std::vector<double>& b) {
  auto A = Entries(a), B = Entries(b);
  // The longest plan takes every entry alone, so it has as many steps as both lists together. The
  // extra byte keeps the buffer non-empty when both lists are empty, and the returned count trims
  // it.
  std::vector<uint8_t> plan(a.size() + b.size() + 1);
  const uint32_t n = Carve_align_rails(A.data(), uint32_t(a.size()), B.data(), uint32_t(b.size()), plan.data());
  plan.resize(n);
  return plan;
}

// The cost of a plan by the alignment's own definition, written out
// independently: infinity when a step is not allowed.
double Plan_cost(const std::vector<double>& A, const std::vector<double>& B, const std::vector<uint8_t>& plan) {
  // The spacing is that of the longer list spread evenly: three entries give d = 0.25 and thin =
  // 0.0875. The penalty is 0 for gaps of at least thin and climbs linearly to 2 as the gap closes.
  const double d = 1.0 / (std::max(A.size(), B.size()) + 1.0), thin = 0.35 * d;
  auto pen = [&](double m) { return m < thin ? 2 * (thin - m) / thin : 0.0; };
  size_t k = 0, l = 0;
  // The last section's fractions on A and B. They start at 0, so an entry lying on the start row
  // itself can never be placed.
  double o = 0, h = 0, cost = 0;
  for (uint8_t st : plan) {
    if (st == 1) {
      if (k >= A.size() || l >= B.size()) return INFINITY;
      const double x = A[k], y = B[l], e = std::fabs(x - y) / d;
      // A pair has to advance on both rails and lie no further apart than d. For {0.2} and {0.8},
      // d is 0.5 and e is 1.2, so the pair is refused.
      if (!(x > o + 1e-9 && y > h + 1e-9) || e > 1) return INFINITY;
      // A pair costs at most 1 before the penalty, while two lone steps cost at least 2. Only the
      // narrower of the two gaps is penalised.
      cost += e * e + pen(std::min(x - o, y - h));
      o = x, h = y, ++k, ++l;
    } else {
      const bool on_a = st == 2;
      if (on_a ? k >= A.size() : l >= B.size()) return INFINITY;
      const double x = on_a ? A[k] : B[l];
      // A lone entry puts its section at the same fraction on both rails, so it must lie beyond
      // both. After a pair at 0.5 and 0.3, a lone 0.4 from B is refused because A already stands
      // at 0.5.
      if (!(x > o + 1e-9 && x > h + 1e-9)) return INFINITY;
      cost += 1 + pen(std::min(x - o, x - h));
      o = h = x;
      on_a ? ++k : ++l;
    }
  }
  // A plan that leaves entries unplaced counts as not allowed, however cheap its steps are.
  return k == A.size() && l == B.size() ? cost : INFINITY;
}

// Tries every order of steps that uses up both lists and leaves all judgement of validity to
// Plan_cost, so the result is infinity when no order is allowed. The count grows fast but stays
// small here: three entries on each side give 63 plans.
double Brute_minimum(const std::vector<double>& A, const std::vector<double>& B) {
  double best = INFINITY;
  std::vector<uint8_t> plan;
  std::function<void(size_t, size_t)> go = [&](size_t k, size_t l) {
    if (k == A.size() && l == B.size()) {
      best = std::min(best, Plan_cost(A, B, plan));
      return;
    }
    for (uint8_t st = 1; st <= 3; ++st) {
      // Step 3 leaves A where it is and step 2 leaves B, so step 1 advances both.
      const size_t nk = k + (st != 3), nl = l + (st != 2);
      if (nk > A.size() || nl > B.size()) continue;
      plan.push_back(st);
      go(nk, nl);
      plan.pop_back();
    }
  };
  go(0, 0);
  return best;
}

TEST(CarveAlignRails, TheTableCases) {
  struct Case {
    std::vector<double> a, b;
    std::vector<uint8_t> plan;
  };
  const std::vector<Case> cases = {
      {{0.25, 0.5, 0.75}, {0.25, 0.5, 0.75}, {1, 1, 1}},  // equal lists pair up
      {{0.3, 0.6}, {}, {2, 2}},                            // one list empty
      {{}, {0.5}, {3}},
      {{0.2}, {0.8}, {2, 3}},  // further apart than the spacing: never together
      {{}, {}, {}},            // nothing to plan
  };
  for (const Case& c : cases) EXPECT_EQ(Align(c.a, c.b), c.plan);
  // A close pair is still placed, paying the thin penalty.
  const auto thin = Align({0.5, 0.52}, {});
  // With d = 1/3 the gap of 0.02 is far below thin, about 0.117, and costs about 1.66 on top of
  // the two lone steps. Nothing cheaper exists, as B has no entry to pair with.
  EXPECT_EQ(thin, (std::vector<uint8_t>{2, 2}));
  // An entry not beyond the previous section on both rails cannot follow it.
  EXPECT_EQ(Align({0.5}, {0.5}), (std::vector<uint8_t>{1}));
}

TEST(CarveAlignRails, PlansCostTheMinimumOfEveryPlan) {
  std::mt19937 rng(122);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t total = 1 + trial % 6;
    const size_t na = rng() % (total + 1);
    std::vector<double> A, B;
    for (size_t i = 0; i < na; ++i) A.push_back(u(rng));
    for (size_t i = na; i < total; ++i) B.push_back(u(rng));
    // Equal entries cannot both stand alone, since the second would not lie beyond the first, so
    // ties force the plan through a pair.
    if (trial % 5 == 0 && !A.empty() && !B.empty()) B[0] = A[0];  // ties across the rails
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    const double best = Brute_minimum(A, B);
    const auto plan = Align(A, B);
    if (std::isinf(best)) {
      EXPECT_TRUE(plan.empty()) << trial;
      continue;
    }
    // There is at least one entry in each trial, so an empty plan can only mean that none was
    // found.
    ASSERT_EQ(plan.size() == 0, false) << trial;
    // Costs are compared rather than steps, because different plans may share the minimum.
    EXPECT_NEAR(Plan_cost(A, B, plan), best, 1e-9) << trial;
  }
}

TEST(CarveAddSection, RowsAndFractionsAppendInOrder) {
  CarveState c{};
  const uint32_t r0[3] = {1, 2, 3}, r1[3] = {4, 5, 6};
  ASSERT_EQ(Carve_add_section(&c, 2, r0, 0.0f, 0.0f), 1);
  ASSERT_EQ(Carve_add_section(&c, 2, r1, 0.25f, 0.5f), 1);
  EXPECT_EQ(c.section_count, 2u);
  EXPECT_EQ(c.section_point_capacity, 64u);
  EXPECT_EQ(std::vector<uint32_t>(c.section_points, c.section_points + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  // Fractions are stored two per section, rail 0 first, so index 3 is rail 1's fraction in section
  // 1.
  EXPECT_EQ(c.section_params[3], 0.5f);
  EXPECT_EQ(c.section_order[1], 1u);
  // This state is a bare local with no fixture to release it, so the test frees the arrays that
  // the calls allocated.
  Heap_free(c.section_points);
  Heap_free(c.section_params);
  Heap_free(c.section_order);
}

// One span over a strip of two quads: start row at x = 0 and end row at
// x = 2, three points each (segments 2) at y = 0.2, 0.5, 0.8; rail 0 runs
// along y = 0.2 forwards, rail 1 along y = 0.8 backwards, both of length 2.
struct Span {
  CarveMesh m;
  uint32_t start[3], end[3];
  // Crossings are fractions from the start row on both rails. With short_rail1 set, rail 1 keeps
  // only its first stop and cross1 is ignored.
  explicit Span(std::vector<double> cross0, std::vector<double> cross1, bool short_rail1 = false) {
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
      // New points are numbered after the mesh points, so the mesh count has to be subtracted to
      // index new_points.
      s.new_points[start[j] - s.mesh_point_count] = Vec3{0, 0.2f + 0.3f * j, 0};
      end[j] = Bevel_new_points(&s, 1, 2);
      s.new_points[end[j] - s.mesh_point_count] = Vec3{2, 0.2f + 0.3f * j, 0};
    }
    Heap_free(s.bevel_edges);
    s.bevel_edges = static_cast<BevelEdgeRecord*>(Heap_calloc(2, sizeof(BevelEdgeRecord)));
    s.bevel_edges[0].point_a = 0;
    s.bevel_edges[1].point_a = 2;
    Heap_free(s.edge_profile_points);
    // Room for four rows of three 4-byte ids, two rows per edge. Only the point_a rows are
    // written, at offsets 0 and 6, which are the ones the span refers to.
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
    c->segments = static_cast<CarveSegment*>(Heap_calloc(2, sizeof(CarveSegment)));
    c->segment_count = 2;
    c->segments[0] = CarveSegment{start[0], end[0], {0, 0, 1}, 0, 0, 0, 0};
    c->segments[1] = CarveSegment{end[2], start[2], {0, 0, 1}, 0, 0, 0, 1};
    std::vector<CarveStop> stops;
    auto rail = [&](uint32_t g, uint32_t from, uint32_t to, const std::vector<double>& crossings, double y,
                    bool backwards, bool single) {
      c->segments[g].first_stop = uint32_t(stops.size());
      // The fwd value is the distance from the segment's own first point, so on the backward rail
      // it is counted down from x = 2.
      auto at = [&](double fwd) { return Vec3d{backwards ? 2 - fwd : fwd, y, 0}; };
      auto face_at = [&](double fwd) { return int32_t(at(fwd).x < 1 ? 0 : 1); };
      stops.push_back(CarveStop{CarveLocation{kCarveInFace, uint32_t(face_at(0)), 0, at(0)}, -1, -1, from, 0});
      if (!single) {
        for (double f : crossings) {
          // On rail 1 a crossing at 0.42 becomes fwd = 1.16, which at() turns back into x = 0.84.
          // Stops are appended in the order given, so several crossings on that rail would have to
          // be listed from high to low to keep fwd rising.
          const double fwd = backwards ? (1 - f) * 2 : f * 2;
          const uint32_t q = Bevel_new_points(&m.s, 1, 1);
          m.s.new_points[q - m.s.mesh_point_count] = Vec3_of(at(fwd));
          stops.push_back(CarveStop{CarveLocation{kCarveOnEdge, m.edge(1, 4), 0.5, at(fwd)}, face_at(0), -1, q, fwd});
        }
        stops.push_back(CarveStop{CarveLocation{kCarveInFace, uint32_t(face_at(2)), 0, at(2)}, face_at(2), -1, to, 2});
      }
      c->segments[g].stop_count = uint32_t(stops.size()) - c->segments[g].first_stop;
    };
    rail(0, start[0], end[0], cross0, 0.2, false, false);
    rail(1, end[2], start[2], cross1, 0.8, true, short_rail1);
    c->stops = static_cast<CarveStop*>(Heap_alloc(sizeof(CarveStop) * stops.size()));
    std::copy(stops.begin(), stops.end(), c->stops);
    // Capacity equals count, so the first stop inserted by the builder finds no spare room and the
    // array has to grow.
    c->stop_count = c->stop_capacity = uint32_t(stops.size());
  }
  std::vector<std::pair<float, float>> params() const {
    std::vector<std::pair<float, float>> out;
    for (uint32_t k = 0; k < m.c->section_count; ++k) {
      out.push_back({m.c->section_params[2 * k], m.c->section_params[2 * k + 1]});
    }
    return out;
  }
  Vec3d row_point(uint32_t section, uint32_t j) const {
    return Bevel_point_position(&m.s, m.c->section_points[3 * section + j]);
  }
};

using Params = std::vector<std::pair<float, float>>;

TEST(CarveSpanSections, RailsWithoutCrossingsGiveTheTwoEndRows) {
  Span sp({}, {});
  ASSERT_EQ(Carve_build_sections(&sp.m.s, sp.m.c), 1);
  EXPECT_EQ(sp.params(), (Params{{0, 0}, {1, 1}}));
  EXPECT_EQ(sp.m.c->span_first_section[0], 0u);
  EXPECT_EQ(sp.m.c->span_section_count[0], 2u);
  EXPECT_EQ(sp.m.c->section_points[0], sp.start[0]);
  // Index 5 is the last point of the second row: 3 * 1 + 2.
  EXPECT_EQ(sp.m.c->section_points[5], sp.end[2]);
}

TEST(CarveSpanSections, NearbyCrossingsJoinAndTheInteriorFollowsTheBlend) {
  Span sp({0.40}, {0.42});
  const uint32_t before = sp.m.s.new_point_count;
  ASSERT_EQ(Carve_build_sections(&sp.m.s, sp.m.c), 1);
  EXPECT_EQ(sp.params(), (Params{{0, 0}, {0.40f, 0.42f}, {1, 1}}));
  // The rail points of the middle row are the crossings' own points, so only the interior one is
  // new.
  EXPECT_EQ(sp.m.s.new_point_count, before + 1);  // one interior point, no insertion
  // The middle row's interior point: the rail points' offsets from the rows'
  // lines (zero here) blended into the straight row blend at g = 0.41.
  const Vec3d mid = sp.row_point(1, 1);
  EXPECT_NEAR(mid.x, 0.82, 1e-6);
  EXPECT_NEAR(mid.y, 0.5, 1e-6);
  EXPECT_EQ(sp.m.c->segments[0].stop_count, 3u);
}

TEST(CarveSpanSections, LoneCrossingsInsertAPointIntoTheOtherRail) {
  Span sp({0.2}, {0.8});
  ASSERT_EQ(Carve_build_sections(&sp.m.s, sp.m.c), 1) << (sp.m.c->message ? sp.m.c->message : "");
  EXPECT_EQ(sp.params(), (Params{{0, 0}, {0.2f, 0.2f}, {0.8f, 0.8f}, {1, 1}}));
  // Rail 1 took a point at 0.2 of the span (0.4 along x), rail 0 one at 0.8.
  const Vec3d on1 = sp.row_point(1, 2), on0 = sp.row_point(2, 0);
  EXPECT_NEAR(on1.x, 0.4, 1e-6);
  EXPECT_NEAR(on1.y, 0.8, 1e-6);
  EXPECT_NEAR(on0.x, 1.6, 1e-6);
  EXPECT_NEAR(on0.y, 0.2, 1e-6);
  const CarveState* c = sp.m.c;
  ASSERT_EQ(c->segments[0].stop_count, 4u);
  ASSERT_EQ(c->segments[1].stop_count, 4u);
  // The inserted stop sits between its neighbours by fwd and takes the
  // face of the stop after it.
  const CarveStop& ins0 = c->stops[c->segments[0].first_stop + 2];
  // Rail 0's stops now have fwd 0, 0.4, 1.6 and 2, which puts the inserted one at index 2.
  EXPECT_NEAR(ins0.fwd, 1.6, 1e-12);
  EXPECT_EQ(ins0.location.kind, kCarveInFace);
  EXPECT_EQ(ins0.location.index, 1u);
  EXPECT_EQ(ins0.via_face, 1);
  const CarveLocation l = Carve_point_location(&sp.m.s, c, ins0.point);
  EXPECT_EQ(l.kind, kCarveInFace);
}

TEST(CarveSpanSections, ARailWithASingleStopFailsTheInsertion) {
  // Rail 0's lone crossing at 0.3 needs a partner on rail 1, but a single stop gives no stretch of
  // rail to place it on.
  Span sp({0.3}, {}, true);
  EXPECT_EQ(Carve_build_sections(&sp.m.s, sp.m.c), 0);
  ASSERT_NE(sp.m.c->message, nullptr);
  EXPECT_EQ(std::string(sp.m.c->message), "rail insertion");
}

}  // namespace
}  // namespace brim

// The cluster triangulation on lattice points: splits, merges, constraints
// through vertices and across constrained edges, checked against the
// triangulation's invariants and areas computed from the input alone.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "foundation/geometry/boolean/exact/gbx_cdt.h"
#include "support/random.h"

namespace gbx::test {
namespace {

// Runs a constrained triangulation through small cases and compares its tables with values worked
// out by hand. A Fixture starts from one big triangle, and a case then adds points and constraints
// to it, passing the Fixture's crossing object along as the callback for constrained edges that
// meet. Vertices are named by their index in order of adding: the corners are 0, 1 and 2, and the
// next point is 3, even when it turns out to be a duplicate. After a case, the shared test body
// checks orientation, neighbour links, marks and total area. A random fan of constraints then
// repeats the checks on more points and across resets.
PointRecord Explicit(double x, double y, double z = 0.0) {
  PointRecord r{};
  r.x = x;
  r.y = y;
  r.z = z;
  r.kind = kExplicit;
  return r;
}

// Twice the signed area of a, b, c in x and y, positive when they run counterclockwise; z plays no
// part. For (0,0), (8,0), (0,8) it is 8 * 8 - 0 * 0 = 64, the total the cases expect.
double Cross2(const PointRecord& a, const PointRecord& b, const PointRecord& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Every triangle counterclockwise, neighbours and marks symmetric, incident
// triangles holding their vertex; returns the summed doubled area (lattice
// points: exact in doubles).
double CheckInvariants(const Cdt& cdt) {
  double area = 0;
  for (uint32_t t = 0; t < cdt.triangle_count(); ++t) {
    const PointRecord &a = cdt.vertices[cdt.corner(t, 0)].point, &b = cdt.vertices[cdt.corner(t, 1)].point,
                      &c = cdt.vertices[cdt.corner(t, 2)].point;
    const double twice = Cross2(a, b, c);
    // Strictly greater, so a flat triangle fails as well as a clockwise one.
    EXPECT_GT(twice, 0) << "triangle " << t;
    area += twice;
    // Edge k runs from corner k to corner k + 1, with 2 wrapping to 0. The triangle across it must
    // hold the same edge the other way round, from q to p, and point back to t from that slot.
    for (int k = 0; k < 3; ++k) {
      const int32_t n = cdt.neighbors[3 * t + k];
      // A negative neighbour is the outer border, which has no other side to compare.
      if (n < 0) continue;
      const uint32_t p = cdt.corner(t, k), q = cdt.corner(t, (k + 1) % 3);
      bool found = false;
      for (int i = 0; i < 3; ++i)
        if (cdt.corner(uint32_t(n), i) == q && cdt.corner(uint32_t(n), (i + 1) % 3) == p) {
          found = true;
          EXPECT_EQ(cdt.neighbors[3 * uint32_t(n) + i], int32_t(t));
          EXPECT_EQ(cdt.marks[3 * uint32_t(n) + i], cdt.marks[3 * t + k]);
        }
      EXPECT_TRUE(found) << "triangle " << t << " edge " << k;
    }
  }
  for (uint32_t v = 0; v < cdt.vertices.size(); ++v) {
    const int32_t t = cdt.vertices[v].incident;
    // A vertex that was merged into another one keeps a negative incident triangle, so there is
    // nothing to look up.
    if (t < 0) continue;
    EXPECT_TRUE(cdt.corner(uint32_t(t), 0) == v || cdt.corner(uint32_t(t), 1) == v || cdt.corner(uint32_t(t), 2) == v);
  }
  // All triangles count positively, so a gap makes the sum too small and an overlap makes it too
  // large.
  return area;
}

// The sources on the edge a-b as a sorted list of (kind, value); empty when
// the edge is unconstrained, {(9, 9)} when it does not exist.
std::vector<std::pair<uint32_t, uint32_t>> EdgeSources(const Cdt& cdt, uint32_t a, uint32_t b) {
  // Either triangle beside the edge will do, since CheckInvariants holds the marks of the two
  // sides equal.
  const auto [t, k] = cdt.find_edge(a, b);
  if (t < 0) return {{9, 9}};
  // A mark is an index into constraint_table, whose entry names a run of source_pool. Entry 0 has
  // a count of 0, so an edge with mark 0 gives the empty list.
  const Cdt::ConstraintEntry e = cdt.constraint_table[cdt.marks[3 * uint32_t(t) + k]];
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < e.count; ++i) out.emplace_back(cdt.source_pool[e.first + i].kind, cdt.source_pool[e.first + i].value);
  // Sorted so that the cases need not know in which order sources were merged into the run.
  std::sort(out.begin(), out.end());
  return out;
}

// Crossing points at a fixed lattice place, counting its calls.
struct FixedCrossing final : Cdt::Crossing {
  // A case that expects a crossing sets both before it inserts the second constraint.
  PointRecord at;
  uint64_t id;
  int calls = 0;
  // Copies of the two source lists, kept so that a case can look at them after insert_constraint
  // has returned; a further call replaces them.
  std::vector<ConstraintSource> seen_a, seen_b;
  bool make_point(const ConstraintSource* a, uint32_t na, const ConstraintSource* b, uint32_t nb, PointRecord& record,
                  uint64_t& out_id) override {
    ++calls;
    seen_a.assign(a, a + na);
    seen_b.assign(b, b + nb);
    record = at;
    out_id = id;
    return true;
  }
};

// A triangulation of the big triangle (0,0), (8,0), (0,8) with points added.
struct Fixture {
  PointStore store;
  Cdt cdt;
  FixedCrossing crossing;
  Fixture() {
    // The order matters: reset, then the three corners, then init_triangle, which names them by
    // index. They are given counterclockwise, as CheckInvariants demands.
    cdt.reset(&store, 2);
    add(0, 0);
    add(8, 0);
    add(0, 8);
    cdt.init_triangle(0, 1, 2);
  }
  // The id is 100 plus the number of vertices before this one, so vertex 3 has id 103. Ids and
  // indices thus differ, and a mix-up of the two shows in a comparison.
  uint32_t add(double x, double y) { return cdt.add_vertex(Explicit(x, y), 100 + cdt.vertices.size()); }
  // The result is the index of the vertex that stands for the point: the new one, or the older one
  // when both lie at the same place.
  int32_t insert(double x, double y) { return cdt.insert_point(add(x, y)); }
};

// kA and kB differ in kind and in value, so EdgeSources tells them apart as {0, 7} and {1, 3}.
const ConstraintSource kA{0, 7};
// Uses the top bit of the 64, so an id cut to fewer bits on its way into the vertex would not
// compare equal.
constexpr uint64_t kEnclosingLikeId = (uint64_t{1} << 63) | 5;
const ConstraintSource kB{1, 3};

struct CdtCase {
  const char* name;
  std::function<void(Fixture&)> run;
};

class ExactArrangementCdt : public ::testing::TestWithParam<CdtCase> {};

TEST_P(ExactArrangementCdt, KeepsInvariantsAndArea) {
  Fixture f;
  // An ASSERT that fails inside a case leaves just the case's lambda; the checks below still run
  // on whatever state it left.
  GetParam().run(f);
  EXPECT_EQ(f.cdt.anomalies, 0u);
  // The cases place their points inside or on the border of the big triangle, so the doubled area
  // stays 64 however it is divided.
  EXPECT_DOUBLE_EQ(CheckInvariants(f.cdt), 64.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactArrangementCdt,
    ::testing::Values(
        CdtCase{"CoincidentPointMerges",
                [](Fixture& f) {
                  // The same place as corner 1. The vertex is still appended as index 3, but
                  // insert_point answers 1 and no triangle takes it up.
                  const uint32_t v = f.add(8, 0);
                  EXPECT_EQ(f.cdt.insert_point(v), 1);
                  EXPECT_EQ(f.cdt.triangle_count(), 1u);
                  EXPECT_EQ(f.cdt.vertices[v].incident, -1);
                  ASSERT_EQ(f.cdt.merges.size(), 1u);
                  // A merge is recorded by ids, the kept vertex first: here (101, 103).
                  EXPECT_EQ(f.cdt.merges[0], std::make_pair(f.cdt.vertices[1].id, f.cdt.vertices[v].id));
                }},
        CdtCase{"HullEdgeSplitKeepsMark",
                [](Fixture& f) {
                  const ConstraintSource s[1] = {kA};
                  ASSERT_TRUE(f.cdt.insert_constraint(0, 1, s, 1, f.crossing));
                  const int32_t v = f.insert(3, 0);
                  EXPECT_EQ(v, 3);
                  // The border edge has a triangle on one side only, so the split turns one
                  // triangle into two.
                  EXPECT_EQ(f.cdt.triangle_count(), 2u);
                  EXPECT_EQ(EdgeSources(f.cdt, 0, 3), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}}));
                  EXPECT_EQ(EdgeSources(f.cdt, 3, 1), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}}));
                }},
        CdtCase{"InteriorEdgeSplitKeepsMark",
                [](Fixture& f) {
                  const int32_t c = f.insert(2, 2);
                  ASSERT_EQ(c, 3);
                  const ConstraintSource s[1] = {kB};
                  ASSERT_TRUE(f.cdt.insert_constraint(0, 3, s, 1, f.crossing));
                  EXPECT_EQ(f.insert(1, 1), 4);
                  // The point (2,2) makes three triangles. Then (1,1) falls on the edge 0-3
                  // between two of them and splits both, which gives 3 + 2 = 5.
                  EXPECT_EQ(f.cdt.triangle_count(), 5u);
                  EXPECT_EQ(EdgeSources(f.cdt, 0, 4), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}}));
                  EXPECT_EQ(EdgeSources(f.cdt, 4, 3), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}}));
                }},
        CdtCase{"ExistingEdgeOnlyMergesSources",
                [](Fixture& f) {
                  const ConstraintSource s1[1] = {kA};
                  const ConstraintSource s2[2] = {kA, kB};
                  ASSERT_TRUE(f.cdt.insert_constraint(1, 2, s1, 1, f.crossing));
                  const size_t pool = f.cdt.source_pool.size();
                  // The ends are swapped on purpose: an edge is the same constraint in either
                  // direction.
                  ASSERT_TRUE(f.cdt.insert_constraint(2, 1, s1, 1, f.crossing));
                  EXPECT_EQ(EdgeSources(f.cdt, 1, 2), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}}));
                  EXPECT_EQ(f.cdt.source_pool.size(), pool + 1);  // the old source copied, the repeat dropped
                  ASSERT_TRUE(f.cdt.insert_constraint(1, 2, s2, 2, f.crossing));
                  // The union of {kA} and {kA, kB}, with kA kept once.
                  EXPECT_EQ(EdgeSources(f.cdt, 1, 2), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}, {1, 3}}));
                  EXPECT_EQ(f.cdt.triangle_count(), 1u);
                }},
        CdtCase{"ThroughVertexSplits",
                [](Fixture& f) {
                  f.insert(2, 2);  // 3, on the segment
                  f.insert(5, 1);  // 4
                  f.insert(1, 5);  // 5
                  f.insert(3, 4);  // 6, the segment's end
                  const ConstraintSource s[1] = {kB};
                  ASSERT_TRUE(f.cdt.insert_constraint(0, 6, s, 1, f.crossing)) << "0-6 passes no vertex";
                  ASSERT_TRUE(f.cdt.insert_constraint(0, 4, s, 1, f.crossing));
                  // Lies on the border edge 1-2, as 4 + 4 = 8, so this insert is a border split
                  // that returns the new index.
                  const uint32_t end = f.add(4, 4);
                  ASSERT_EQ(f.cdt.insert_point(end), int32_t(end));
                  // The straight way from (0,0) to (4,4) meets vertex 3 at (2,2), so the
                  // constraint ends as the two edges 0-3 and 3-end.
                  ASSERT_TRUE(f.cdt.insert_constraint(0, end, s, 1, f.crossing));
                  EXPECT_EQ(EdgeSources(f.cdt, 0, 3), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}}));
                  EXPECT_EQ(EdgeSources(f.cdt, 3, end), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}}));
                  // A vertex on the segment, or an end shared with another constraint, is not a
                  // crossing and needs no new point.
                  EXPECT_EQ(f.crossing.calls, 0);
                }},
        CdtCase{"CrossingConstraintAsksTheCallback",
                [](Fixture& f) {
                  // The corners of a square, with a-b and c-d as its diagonals, which cross at
                  // (2,2).
                  const uint32_t a = static_cast<uint32_t>(f.insert(1, 1)), b = static_cast<uint32_t>(f.insert(3, 3));
                  const uint32_t c = static_cast<uint32_t>(f.insert(1, 3)), d = static_cast<uint32_t>(f.insert(3, 1));
                  const ConstraintSource s1[1] = {kA};
                  const ConstraintSource s2[1] = {kB};
                  ASSERT_TRUE(f.cdt.insert_constraint(a, b, s1, 1, f.crossing));
                  f.crossing.at = Explicit(2, 2);
                  f.crossing.id = kEnclosingLikeId;
                  ASSERT_TRUE(f.cdt.insert_constraint(c, d, s2, 1, f.crossing));
                  EXPECT_EQ(f.crossing.calls, 1);
                  ASSERT_EQ(f.crossing.seen_a.size(), 1u);
                  // The callback gets the constraint being inserted first and the one already in
                  // the triangulation second.
                  EXPECT_EQ(f.crossing.seen_a[0].value, kB.value);
                  ASSERT_EQ(f.crossing.seen_b.size(), 1u);
                  EXPECT_EQ(f.crossing.seen_b[0].value, kA.value);
                  // The crossing point is the last vertex added.
                  const uint32_t x = static_cast<uint32_t>(f.cdt.vertices.size() - 1);
                  EXPECT_EQ(f.cdt.vertices[x].id, kEnclosingLikeId);
                  using Src = std::vector<std::pair<uint32_t, uint32_t>>;
                  // Each constraint is cut in two at x, and its halves carry its own source
                  // without the other's.
                  EXPECT_EQ(EdgeSources(f.cdt, a, x), (Src{{0, 7}}));
                  EXPECT_EQ(EdgeSources(f.cdt, x, b), (Src{{0, 7}}));
                  EXPECT_EQ(EdgeSources(f.cdt, c, x), (Src{{1, 3}}));
                  EXPECT_EQ(EdgeSources(f.cdt, x, d), (Src{{1, 3}}));
                }},
        CdtCase{"EqualEndpointsDoNothing",
                [](Fixture& f) {
                  const ConstraintSource s[1] = {kA};
                  EXPECT_TRUE(f.cdt.insert_constraint(1, 1, s, 1, f.crossing));
                  // The table still holds just the empty entry, so no source run was made for the
                  // edge that does not exist.
                  EXPECT_EQ(f.cdt.constraint_table.size(), 1u);
                }},
        CdtCase{"ResetLeavesTheEmptyEntry",
                [](Fixture& f) {
                  const ConstraintSource s[1] = {kA};
                  f.insert(2, 2);
                  ASSERT_TRUE(f.cdt.insert_constraint(0, 3, s, 1, f.crossing));
                  f.cdt.reset(&f.store, 2);
                  ASSERT_EQ(f.cdt.constraint_table.size(), 1u);
                  EXPECT_EQ(f.cdt.constraint_table[0].first, 0u);
                  EXPECT_EQ(f.cdt.constraint_table[0].count, 0u);
                  EXPECT_TRUE(f.cdt.vertices.empty());
                  // The vertices are gone after reset, so these get the indices 0 to 2 again. The
                  // triangle has to be rebuilt because the shared test body still expects an area
                  // of 64.
                  f.add(0, 0);
                  f.add(8, 0);
                  f.add(0, 8);
                  f.cdt.init_triangle(0, 1, 2);
                  EXPECT_EQ(f.cdt.marks, (gbx::HeapVector<uint32_t>{0, 0, 0}));
                }}),
    [](const ::testing::TestParamInfo<CdtCase>& info) { return std::string(info.param.name); });

// Random lattice points and non-crossing constraints (the sides of a fan
// around one point): the area stays, every constraint ends as edges, and
// the same input gives the same triangles after a reset, whatever ran before.
TEST(ExactArrangementCdtRandom, LatticeFanKeepsAreaAndRepeatsAfterReset) {
  // A fixed seed, so the point set is the same in each run of the test.
  brim::test::Rng rng(47);
  auto run = [&](Fixture& f, const std::vector<std::pair<int, int>>& pts) {
    std::vector<uint32_t> ids;
    for (const auto& [x, y] : pts) {
      const int32_t r = f.insert(x, y);
      ASSERT_GE(r, 0);
      ids.push_back(static_cast<uint32_t>(r));
    }
    const ConstraintSource s[1] = {kA};
    // All segments start at ids[0], so two of them meet there or run along the same ray; none
    // needs the crossing callback.
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(f.cdt.insert_constraint(ids[0], ids[i], s, 1, f.crossing));
  };
  std::vector<std::pair<int, int>> pts;
  std::set<std::pair<int, int>> seen = {{0, 0}, {64, 0}, {0, 64}};
  while (pts.size() < 60) {
    const int x = 1 + int(rng.below(60)), y = 1 + int(rng.below(60));
    // Keeps points strictly inside the triangle: (30, 34) has the sum 64, lies on the long side
    // and is dropped. Repeated points are dropped as well, so no insert merges.
    if (x + y >= 64 || !seen.insert({x, y}).second) continue;
    pts.emplace_back(x, y);
  }
  // Replaces the Fixture's own triangle by one with sides of 64, whose doubled area is 64 * 64.
  auto big = [](Fixture& f) {
    f.cdt.reset(&f.store, 2);
    f.add(0, 0);
    f.add(64, 0);
    f.add(0, 64);
    f.cdt.init_triangle(0, 1, 2);
  };
  Fixture a;
  big(a);
  run(a, pts);
  EXPECT_EQ(a.cdt.anomalies, 0u);
  EXPECT_DOUBLE_EQ(CheckInvariants(a.cdt), 64.0 * 64.0);
  const auto first = a.cdt.corners;

  // Another cluster first on the same instance, then the same input again.
  big(a);
  run(a, {{5, 7}, {20, 30}, {1, 2}});
  big(a);
  run(a, pts);
  // Compares the raw corner array, so the numbering of the triangles and their first corners must
  // repeat too, not just the set of triangles.
  EXPECT_EQ(a.cdt.corners, first);
}

}  // namespace
}  // namespace gbx::test

// Pinched vertices and duplicate edges: splits checked against fans found
// by joining sets, doubled edges against brute-force reports, and the
// list steps against the standard library.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "foundation/geometry/boolean/pinched_edges/pinched_edges.h"
#include "foundation/pinched_edges/pinch_fixtures.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

using test::Triangles;

// Every test here builds its solid through this helper. The pairing check is an EXPECT, so a
// failure is recorded and the test carries on; it shows that the input was already bad before any
// split or dedupe ran.
Solid::Impl Paired(const Triangles& t) {
  Solid::Impl s;
  test::Solid_pair(s, t);
  EXPECT_TRUE(s.check_halfedges());
  return s;
}

struct PinchCase {
  std::string name;
  Triangles mesh;
  // Fans sharing a point beyond the first each need a vertex of their own, so two cones at one
  // apex add 1 and three fans add 2. The all-ones value marks a case whose count is not known in
  // advance and is not compared.
  uint64_t new_vertices;
};

// Shuffling renumbers vertices, reorders triangles and rotates corners, so the order of the fans
// changes while the number of new vertices must not.
std::vector<PinchCase> Pinch_cases() {
  const Triangles cones = test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}});
  const Triangles three = test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}, {0, 1.0}});
  return {
      {"two cones at their apex", cones, 1},
      {"two cones shuffled", test::Shuffled(cones, 7), 1},
      {"three fans", three, 2},
      {"three fans shuffled", test::Shuffled(three, 11), 2},
      {"three fans shuffled again", test::Shuffled(three, 12), 2},
      {"closed octahedra: nothing pinched", [] {
         Triangles t;
         test::Pad(t, 40);
         return t;
       }(), 0},
      {"tetrahedra on a small pool", test::Tetra_soup(40, 30, 5), ~uint64_t{0}},
      {"tetrahedra past the fan-scan threshold", test::Tetra_soup(1200, 600, 6), ~uint64_t{0}},
      {"cones past the fan-scan threshold", test::Padded_before(test::Shuffled(three, 13), 4000), 2},
  };
}

TEST(SolidConstructPinch, SplitGivesEachFanItsVertexInFanOrder) {
  for (const PinchCase& c : Pinch_cases()) {
    SCOPED_TRACE(c.name);
    Solid::Impl s = Paired(c.mesh);
    // The expectation and the snapshots below are taken before the split, because
    // split_pinched_vertices edits the solid in place.
    const std::vector<int> expected = test::Expected_split(s);
    const uint64_t nv = s.positions.size();
    const std::vector<linalg::double3> before(s.positions.begin(), s.positions.end());
    const std::vector<int> old_start = test::Copy(s.halfedges.start_vertex);
    s.split_pinched_vertices();
    EXPECT_EQ(test::Copy(s.halfedges.start_vertex), expected);
    if (c.new_vertices != ~uint64_t{0}) {
      // The difference is unsigned, so a solid that lost vertices would wrap to a huge number and
      // fail here as well.
      EXPECT_EQ(s.positions.size() - nv, c.new_vertices);
    }
    EXPECT_TRUE(test::One_fan_per_vertex(s));
    EXPECT_TRUE(s.check_halfedges());
    // New vertices copy the position they split from; old ones stay.
    for (uint64_t v = 0; v < nv; ++v) EXPECT_EQ(s.positions[v], before[v]);
    // An added vertex has no index in the old array, so its position is checked through the
    // halfedges: each must still start at the point it started at before, whichever vertex now
    // carries it.
    for (uint64_t h = 0; h < old_start.size(); ++h)
      EXPECT_EQ(s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[h])], before[static_cast<uint64_t>(old_start[h])]);
  }
}

TEST(SolidConstructPinch, TwoConesKeepTheApexInTheFanOfItsLowestHalfedge) {
  Solid::Impl s = Paired(test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}}));
  s.split_pinched_vertices();
  // Two closed pyramids of six triangles share one apex, 1 + 4 + 4 = 9 points, so the split vertex
  // is number 9. This is an ASSERT because the next line reads that index.
  ASSERT_EQ(s.positions.size(), 10u);
  EXPECT_EQ(s.positions[9], (linalg::double3{0, 0, 0}));
  // The first pyramid's six triangles hold halfedges 0..17.
  for (uint64_t h = 0; h < s.halfedges.size(); ++h) {
    const int v = s.halfedges.start_vertex[h];
    if (v == 0) {
      EXPECT_LT(h, 18u);
    }
    if (v == 9) {
      EXPECT_GE(h, 18u);
    }
  }
}

// All but the smallest halfedge to each end vertex within each fan, by
// brute force.
std::vector<uint64_t> Brute_duplicate_reports(const Solid::Impl& s) {
  // Halfedges with a negative label belong to no fan and are skipped below.
  const std::vector<int64_t> fan = test::Fan_labels(s);
  std::map<std::pair<int64_t, int>, std::vector<uint64_t>> by_end;
  for (uint64_t h = 0; h < fan.size(); ++h) {
    if (fan[h] < 0) continue;
    // The key is the fan plus the end vertex, which is the start of the next halfedge in the
    // triangle. Indices are visited in ascending order, so the first entry of each list is its
    // smallest.
    by_end[{fan[h], s.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(static_cast<int>(h)))]}].push_back(h);
  }
  std::vector<uint64_t> out;
  // The first entry is the halfedge that stays unreported: a list of 4, 9, 30 gives 9 and 30. The
  // map walks by key, not by halfedge, hence the sort afterwards.
  for (const auto& e : by_end) out.insert(out.end(), e.second.begin() + 1, e.second.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SolidConstructDedupe, ReportsMatchBruteForceWithListAndTable) {
  // Chains of 0 and 20 points keep every end-vertex map a plain list; 40
  // and 90 push the fan of point (1, 0) into the table.
  for (int chain : {0, 20, 40, 90}) {
    // Seed 0 stands for the mesh as built, without a shuffle.
    for (uint64_t seed : {0u, 5u}) {
      SCOPED_TRACE(testing::Message() << "chain " << chain << " seed " << seed);
      const Triangles t = test::Torus_with_doubled_edges(7, chain);
      Solid::Impl s = Paired(seed ? test::Shuffled(t, seed) : t);
      Vec<uint64_t> bits = Bits_make(s.halfedges.size());
      Vec<uint64_t> reports;
      s.find_duplicate_edges(0, s.halfedges.size(), bits, reports);
      std::vector<uint64_t> ours(reports.begin(), reports.end());
      // The order of the reports is not part of the check, but repeats are: a halfedge reported
      // twice survives the sort and makes the lists differ.
      std::sort(ours.begin(), ours.end());
      const std::vector<uint64_t> brute = Brute_duplicate_reports(s);
      // A shuffle may pair the doubled halfedges crosswise, which pinches
      // the points instead.
      if (!seed) {
        // Without this, two empty lists would agree and the case would prove nothing.
        EXPECT_FALSE(brute.empty());
      }
      EXPECT_EQ(ours, brute);
    }
  }
}

TEST(SolidConstructDedupe, FinishEditLeavesOneFanPerVertexAndOneEdgePerPair) {
  const std::vector<std::pair<std::string, Triangles>> cases = {
      {"pinched ends of doubled edges", test::Bipyramid_with_doubled_edges(12)},
      {"doubled edges, list", test::Torus_with_doubled_edges(5, 0)},
      {"doubled edges, table", test::Torus_with_doubled_edges(6, 45)},
      {"doubled edges shuffled", test::Shuffled(test::Torus_with_doubled_edges(9, 3), 4)},
      {"tetrahedra on a small pool", test::Tetra_soup(30, 20, 8)},
      {"doubled edges past the fan-scan threshold", test::Padded_before(test::Torus_with_doubled_edges(8, 40), 4000)},
  };
  for (const auto& [name, mesh] : cases) {
    SCOPED_TRACE(name);
    Solid::Impl s = Paired(mesh);
    const uint64_t nv = s.positions.size();
    const std::vector<linalg::double3> before(s.positions.begin(), s.positions.end());
    s.finish_edit();
    EXPECT_TRUE(s.check_halfedges());
    EXPECT_TRUE(test::One_fan_per_vertex(s));
    EXPECT_TRUE(test::No_doubled_edges(s));
    // Source records run parallel to the triangles, so any change in the triangle count has to be
    // matched there.
    EXPECT_EQ(s.provenance.tri_sources.size(), s.triangle_count());
    // Only copies of old positions were added.
    for (uint64_t v = nv; v < s.positions.size(); ++v)
      EXPECT_NE(std::find(before.begin(), before.end(), s.positions[v]), before.end());
    // A second call finds nothing to do.
    const std::vector<int> start = test::Copy(s.halfedges.start_vertex);
    const uint64_t vertices = s.positions.size();
    s.dedupe_edges();
    EXPECT_EQ(test::Copy(s.halfedges.start_vertex), start);
    EXPECT_EQ(s.positions.size(), vertices);
  }
}

TEST(SolidConstructDedupe, CleanMeshRunsOneRoundAndChangesNothing) {
  Triangles t;
  test::Pad(t, 64);
  Solid::Impl s = Paired(t);
  const std::vector<int> start = test::Copy(s.halfedges.start_vertex), opp = test::Copy(s.halfedges.opposite);
  s.dedupe_edges();
  EXPECT_EQ(test::Copy(s.halfedges.start_vertex), start);
  EXPECT_EQ(test::Copy(s.halfedges.opposite), opp);
  EXPECT_EQ(s.positions.size(), t.points.size());
}

TEST(SolidConstructReports, UniqueKeepsEachValueOnceAcrossBlocks) {
  struct Case {
    std::string name;
    uint64_t n;
    // A start of kUniqueBlock - 5 with length 11 puts five equal values before the boundary and
    // six from it onward.
    uint64_t run_start, run_length;  // one value repeated over this stretch
  };
  const std::vector<Case> cases = {
      {"small", 5000, 100, 50},
      {"straddles the first block boundary", 200000, kUniqueBlock - 5, 11},
      {"straddles the second boundary", 200000, 2 * kUniqueBlock - 1, 2},
      {"starts a block", 140000, kUniqueBlock, 30},
      {"one past a block", kUniqueBlock + 1, kUniqueBlock - 1, 2},
      {"all equal", 150000, 0, 150000},
  };
  brim::test::Rng rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> v(c.n);
    uint64_t x = 0;
    for (uint64_t i = 0; i < c.n; ++i) {
      // The value steps by 1 or 2 outside the run and at its first slot, and holds still inside
      // it, so the list is ascending throughout.
      if (i < c.run_start || i >= c.run_start + c.run_length || i == c.run_start) x += 1 + (rng.below(4) == 0);
      v[i] = x;
      // The extra slot is consumed here, so it skips the step test above; next to the long run it
      // can lengthen that run by one slot at either end.
      if (rng.below(10) == 0 && i + 1 < c.n) v[++i] = x;  // short repeats elsewhere too
    }
    std::sort(v.begin(), v.end());
    Vec<uint64_t> list(c.n);
    std::copy(v.begin(), v.end(), list.begin());
    Reports_unique(list);
    // std::unique drops only adjacent equals, so it is a valid oracle only on sorted values. The
    // list was copied from v before this line shortens it.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    EXPECT_EQ(std::vector<uint64_t>(list.begin(), list.end()), v);
  }
}

TEST(SolidConstructReports, EndVertexMapAgreesWithAnOrderedMap) {
  brim::test::Rng rng(9);
  // One map serves all the rounds, so clear() must also leave nothing behind after a round that
  // ended hashed.
  EndVertexMap map;
  for (uint32_t distinct : {5u, 32u, 33u, 200u}) {
    SCOPED_TRACE(distinct);
    map.clear();
    std::map<int, int> oracle;
    for (int i = 0; i < 600; ++i) {
      // Keys are 3, 10, 17 and so on, which leaves gaps for the lookups below to miss in.
      const int v = static_cast<int>(rng.below(distinct)) * 7 + 3;
      const int h = static_cast<int>(rng.below(100000));
      map.record(v, h);
      auto [it, fresh] = oracle.emplace(v, h);
      // A repeated end vertex keeps its smallest halfedge, whatever order they were recorded in.
      if (!fresh) it->second = std::min(it->second, h);
    }
    EXPECT_EQ(map.hashed(), oracle.size() > EndVertexMap::kListMax);
    // With 5 distinct keys the largest is 31 and the probes run from 0 to 44, covering present
    // keys, the gaps between them and values past the end; absent ones must give -1.
    for (int v = 0; v < 7 * static_cast<int>(distinct) + 10; ++v) {
      const auto it = oracle.find(v);
      EXPECT_EQ(map.find(v), it == oracle.end() ? -1 : it->second) << v;
    }
  }
}

}  // namespace
}  // namespace brim_boolean

// The clean-up passes on small solids built in code: short-edge limits,
// collapses with seams and shared neighbours, folds, sliver swaps, and
// every pass on both sides of its size threshold giving the same arrays.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "foundation/construction/construct_fixture.h"
#include "foundation/pinched_edges/pinch_fixtures.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim_boolean {
namespace {

using test::Triangles;

// Positions paired into halfedges, then bounds, face normals and patches;
// epsilon and tolerance as given.
Solid::Impl Prepared(const Triangles& t, double epsilon, double tolerance) {
  Solid::Impl s;
  test::Solid_pair(s, t);
  EXPECT_TRUE(s.check_halfedges());
  s.update_bounds();
  s.epsilon = epsilon;
  s.tolerance = tolerance;
  s.build_triangle_records();
  return s;
}

// The tetrahedron (0,0,0), (4,0,0), (0,4,0), (0,0,4) with its bottom face
// poked at x = (3/16, 1/4, 0), vertex 4, exactly 5/16 from corner 0.
Triangles Poked_tetra() {
  Triangles t;
  t.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0.1875, 0.25, 0}};
  // Bottom (0, 2, 1) split at 4.
  t.corners = {0, 2, 4, 2, 1, 4, 1, 0, 4, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return t;
}

uint64_t Live_triangles(const Solid::Impl& s) {
  uint64_t n = 0;
  for (uint64_t t = 0; t < s.triangle_count(); ++t) n += s.halfedges.start_vertex[3 * t] >= 0;
  return n;
}

int Halfedge(const Solid::Impl& s, int a, int b) {
  for (uint64_t h = 0; h < s.halfedges.size(); ++h)
    if (s.halfedges.start_vertex[h] == a &&
        s.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(static_cast<int>(h)))] == b)
      return static_cast<int>(h);
  return -1;
}

TEST(SolidConstructCollapse, ShortEdgeTestKeepsItsLimits) {
  const double d = 0.3125;  // |x - corner 0|, exact
  const double above = std::nextafter(d, 1.0);
  struct Case {
    const char* name;
    double epsilon, tolerance;
    int32_t first_new;
    bool x_to_0, o_to_x;  // expected for x->0 and 0->x
  };
  const std::vector<Case> cases = {
      {"epsilon exactly the length: not short", d, d, 0, false, false},
      {"epsilon just above", above, above, 0, true, true},
      {"all old: never, however short", 1.0, 1.0, 5, false, false},
      {"new into old within tolerance", 1e-3, 1.0, 4, true, false},
      {"new into old, tolerance exactly the length", 1e-3, d, 4, false, false},
      {"old into new only within epsilon", above, 1.0, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid::Impl s = Prepared(Poked_tetra(), c.epsilon, c.tolerance);
    const double limit = c.first_new ? c.tolerance : c.epsilon;
    EXPECT_EQ(s.is_short_edge(static_cast<uint64_t>(Halfedge(s, 4, 0)), limit, c.first_new), c.x_to_0);
    EXPECT_EQ(s.is_short_edge(static_cast<uint64_t>(Halfedge(s, 0, 4)), limit, c.first_new), c.o_to_x);
    // The pass itself: a collapse leaves the tetrahedron's four triangles.
    s.collapse_short_edges(c.first_new);
    EXPECT_EQ(Live_triangles(s), c.x_to_0 || c.o_to_x ? 4u : 6u);
    EXPECT_TRUE(s.check_halfedges());
  }
}

TEST(SolidConstructCollapse, LongEdgeCollapsesOnlyInsideOneSource) {
  struct Case {
    const char* name;
    std::function<void(Solid::Impl&)> sources;
    bool collapses;
  };
  const std::vector<Case> cases = {
      {"x inside one face", [](Solid::Impl&) {}, true},
      {"three sources meet at x",
       [](Solid::Impl& s) {
         for (uint64_t t = 0; t < 3; ++t) s.provenance.tri_sources[t].face_id = static_cast<int32_t>(10 + t);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid::Impl s = Prepared(Poked_tetra(), 1e-9, 1e-9);
    c.sources(s);
    Vec<int> scratch;
    for (const int k : {0, 1, 2}) {
      // A negative limit means epsilon; the edge is far longer.
      Solid::Impl copy(s);
      const bool done = copy.collapse_edge(Halfedge(copy, 4, k), scratch, -1, 0);
      scratch.resize(0);
      EXPECT_EQ(done, c.collapses) << k;
      EXPECT_EQ(Live_triangles(copy), done ? 4u : 6u);
      if (done) {
        EXPECT_TRUE(std::isnan(copy.positions[4].x));
      } else {
        EXPECT_EQ(copy.positions[4], s.positions[4]);
      }
    }
  }
}

TEST(SolidConstructCollapse, ShortEdgeSkipsTheShapeChecks) {
  // Three sources meet at x, yet an edge below the limit collapses.
  Solid::Impl s = Prepared(Poked_tetra(), 0.5, 0.5);
  for (uint64_t t = 0; t < 3; ++t) s.provenance.tri_sources[t].face_id = static_cast<int32_t>(t);
  Vec<int> scratch;
  EXPECT_TRUE(s.collapse_edge(Halfedge(s, 4, 0), scratch, -1, 0));
  EXPECT_EQ(Live_triangles(s), 4u);
}

TEST(SolidConstructCollapse, SharedNeighbourIsSeparatedWithoutDoubledEdge) {
  // Every edge x-k of these solids whose ends share a neighbour V besides
  // the two apexes: the collapse adds copies of k and V and leaves no
  // doubled edge.
  const std::vector<std::pair<std::string, Triangles>> meshes = {
      {"cube", test::Triangles_from(brim::test::TriMesh_cube())},
      {"bipyramid", [] {
         Triangles t;
         t.points = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}};
         t.corners = {0, 2, 3, 0, 3, 4, 0, 4, 2, 1, 3, 2, 1, 4, 3, 1, 2, 4};
         return t;
       }()},
  };
  uint64_t tried = 0;
  for (const auto& [name, mesh] : meshes) {
    Solid::Impl base = Prepared(mesh, 10.0, 10.0);  // every edge short: no shape checks
    for (uint64_t h = 0; h < base.halfedges.size(); ++h) {
      const int hi = static_cast<int>(h);
      const int x = base.halfedges.start_vertex[h], k = base.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(hi))];
      const int y = base.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(next_halfedge(hi)))];
      const int p = base.halfedges.opposite[h];
      const int z = base.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(next_halfedge(p)))];
      std::set<int> nx, nk;
      for (uint64_t e = 0; e < base.halfedges.size(); ++e) {
        const int a = base.halfedges.start_vertex[e], b = base.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(static_cast<int>(e)))];
        if (a == x) nx.insert(b);
        if (a == k) nk.insert(b);
      }
      std::vector<int> shared;
      for (int v : nx)
        if (nk.count(v) && v != y && v != z) shared.push_back(v);
      if (shared.size() != 1) continue;
      SCOPED_TRACE(testing::Message() << name << " halfedge " << h);
      ++tried;
      Solid::Impl s(base);
      Vec<int> scratch;
      ASSERT_TRUE(s.collapse_edge(hi, scratch, -1, 0));
      EXPECT_TRUE(s.check_halfedges());
      EXPECT_TRUE(test::No_doubled_edges(s));
      ASSERT_EQ(s.positions.size(), base.positions.size() + 2);
      // The copies sit at k and V, unless the fold that follows leaves them
      // without triangles.
      const linalg::double3 pk = base.positions[static_cast<uint64_t>(k)], pv = base.positions[static_cast<uint64_t>(shared[0])];
      for (uint64_t v = base.positions.size(); v < s.positions.size(); ++v)
        if (!std::isnan(s.positions[v].x)) {
          EXPECT_TRUE(s.positions[v] == pk || s.positions[v] == pv);
        }
      EXPECT_TRUE(std::isnan(s.positions[static_cast<uint64_t>(x)].x));
    }
  }
  EXPECT_GT(tried, 0u);
}

TEST(SolidConstructCollapse, RemoveFoldTakesBothSidesOfAPocket) {
  // Paired by hand: the pairing itself drops such pairs.
  Solid::Impl s;
  s.positions = Vec<linalg::double3>(3);
  s.positions[0] = {0, 0, 0};
  s.positions[1] = {1, 0, 0};
  s.positions[2] = {0, 1, 0};
  const int start[6] = {0, 1, 2, 0, 2, 1}, opp[6] = {5, 4, 3, 2, 1, 0};
  for (int h = 0; h < 6; ++h) {
    s.halfedges.start_vertex.vec().push_back(start[h]);
    s.halfedges.opposite.vec().push_back(opp[h]);
    s.halfedges.prop_vertex.vec().push_back(start[h]);
  }
  ASSERT_TRUE(s.check_halfedges());
  s.remove_fold(0);
  for (uint64_t h = 0; h < 6; ++h) {
    EXPECT_EQ(s.halfedges.start_vertex[h], -1);
    EXPECT_EQ(s.halfedges.opposite[h], -1);
    EXPECT_EQ(s.halfedges.prop_vertex[h], -1);
  }
  for (uint64_t v = 0; v < 3; ++v) EXPECT_TRUE(std::isnan(s.positions[v].x));
  // Two triangles with different third corners are no fold.
  Solid::Impl tetra;
  test::Solid_pair(tetra, test::Tetra());
  tetra.remove_fold(0);
  EXPECT_EQ(Live_triangles(tetra), 4u);
  EXPECT_TRUE(tetra.check_halfedges());
}

// w0 = (0,0,0), w1 = (2,0,0), the sliver's apex w2 = (1,0,0) exactly between
// them, w3 = (1,-1,0) the sound neighbour's apex, and a top vertex; one
// property channel holding 0 at w0 and 1 at w1.
Triangles Sliver_solid() {
  Triangles t;
  t.points = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, -1, 0}, {1, -0.4, 1}};
  t.corners = {0, 1, 2, 1, 0, 3, 3, 0, 4, 1, 3, 4, 2, 1, 4, 0, 2, 4};
  return t;
}

TEST(SolidConstructSwap, CollinearSliverGetsTheMidpointRow) {
  Solid::Impl s = Prepared(Sliver_solid(), 1e-12, 1e-9);
  s.prop_count = 1;
  s.props = Vec<double>(5);
  const double rows[5] = {0.0, 1.0, 0.3, 0.3, 0.3};
  std::copy(rows, rows + 5, s.props.begin());
  s.halfedges.make_unique();
  ASSERT_TRUE(s.is_swappable(0, 0));
  s.swap_degenerate_edges(0);
  EXPECT_TRUE(s.check_halfedges());
  ASSERT_EQ(s.props.size(), 6u);
  EXPECT_EQ(s.props[5], 0.5);
  // The diagonal now runs w2-w3, and w2's corners in both triangles use the new row.
  const int d = Halfedge(s, 2, 3);
  ASSERT_GE(d, 0);
  EXPECT_GE(Halfedge(s, 3, 2), 0);
  EXPECT_LT(Halfedge(s, 0, 1), 0);
  int uses = 0;
  for (uint64_t h = 0; h < 6; ++h) uses += s.halfedges.start_vertex[h] == 2 && s.halfedges.prop_vertex[h] == 5;
  EXPECT_EQ(uses, 2);
  // Both new triangles are sound: positive area.
  for (uint64_t t = 0; t < 2; ++t) {
    const linalg::double3 a = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t])];
    const linalg::double3 b = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 1])];
    const linalg::double3 c = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t + 2])];
    EXPECT_NE((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0);
  }
}

TEST(SolidConstructSwap, SoundTrianglesAndOldCornersAreNoCandidates) {
  Solid::Impl tetra = Prepared(test::Tetra(), 1e-12, 1e-9);
  for (uint64_t h = 0; h < tetra.halfedges.size(); ++h) EXPECT_FALSE(tetra.is_swappable(h, 0));
  Solid::Impl sliver = Prepared(Sliver_solid(), 1e-12, 1e-9);
  EXPECT_TRUE(sliver.is_swappable(0, 0));
  EXPECT_TRUE(sliver.is_swappable(0, 3));   // w3 = 3 is new
  EXPECT_FALSE(sliver.is_swappable(0, 4));  // w0..w3 = 0..3 all old
}

TEST(SolidConstructSequence, EmptySolidAndCleanSolidStayAsTheyAre) {
  Solid::Impl empty;
  empty.finish_edit();
  empty.clean_topology(0);
  empty.simplify_topology(0);
  EXPECT_TRUE(empty.vertex_normals.empty());
  EXPECT_EQ(empty.halfedges.size(), 0u);
  Solid::Impl s = Prepared(test::Triangles_from(brim::test::TriMesh_icosphere(2)), 1e-12, 1e-9);
  const std::vector<int> start = test::Copy(s.halfedges.start_vertex), opp = test::Copy(s.halfedges.opposite);
  EXPECT_EQ(s.collapse_redundant_vertices(0), 0u);
  s.simplify_topology(0);
  EXPECT_EQ(test::Copy(s.halfedges.start_vertex), start);
  EXPECT_EQ(test::Copy(s.halfedges.opposite), opp);
  EXPECT_EQ(s.vertex_normals.size(), s.positions.size());
}

TEST(SolidConstructSequence, SimplifyRemovesAVertexInsideOneFace) {
  Solid::Impl s = Prepared(Poked_tetra(), 1e-12, 1e-9);
  // The poke point is the only vertex whose fan has at most two sources.
  uint64_t candidates = 0;
  for (uint64_t h = 0; h < s.halfedges.size(); ++h) candidates += s.is_redundant_vertex(h, 0);
  EXPECT_EQ(candidates, 3u);
  EXPECT_FALSE(s.is_redundant_vertex(static_cast<uint64_t>(Halfedge(s, 4, 0)), 5));  // x old
  s.simplify_topology(0);
  EXPECT_EQ(Live_triangles(s), 4u);
  EXPECT_TRUE(std::isnan(s.positions[4].x));
  // With x counted old nothing goes.
  Solid::Impl kept = Prepared(Poked_tetra(), 1e-12, 1e-9);
  kept.simplify_topology(5);
  EXPECT_EQ(Live_triangles(kept), 6u);
}

// ------------------------------------------------------------ size thresholds

// The fixture's part of a solid whose first `pad_vertices` vertices and
// `pad_halfedges` halfedges are padding: indices past the padding shifted
// down, so both sides of a threshold can be compared.
struct Tail {
  std::vector<int> start, opposite, prop;
  std::vector<std::array<uint64_t, 3>> positions;  // bits, so NaN equals NaN
  std::vector<int> patch;
  std::vector<double> props;
  bool operator==(const Tail&) const = default;
};

Tail Tail_of(const Solid::Impl& s, uint64_t pad_vertices, uint64_t pad_halfedges) {
  Tail t;
  auto shift = [](int v, uint64_t by) { return v < 0 ? v : v - static_cast<int>(by); };
  for (uint64_t h = pad_halfedges; h < s.halfedges.size(); ++h) {
    t.start.push_back(shift(s.halfedges.start_vertex[h], pad_vertices));
    t.opposite.push_back(shift(s.halfedges.opposite[h], pad_halfedges));
    t.prop.push_back(shift(s.halfedges.prop_vertex[h], pad_vertices));
  }
  for (uint64_t v = pad_vertices; v < s.positions.size(); ++v)
    t.positions.push_back({std::bit_cast<uint64_t>(s.positions[v].x), std::bit_cast<uint64_t>(s.positions[v].y),
                           std::bit_cast<uint64_t>(s.positions[v].z)});
  for (uint64_t f = pad_halfedges / 3; f < s.provenance.tri_sources.size(); ++f)
    t.patch.push_back(shift(s.provenance.tri_sources[f].patch_id, pad_halfedges / 3));
  t.props.assign(s.props.begin(), s.props.end());
  return t;
}

struct PassCase {
  std::string name;
  Triangles fixture;
  std::function<void(Solid::Impl&)> pass;
  uint64_t threshold;  // halfedges
};

TEST(SolidConstructThresholds, EveryPassGivesTheSameArraysOnBothSidesWorkerCount) {
  const Triangles three = test::Shuffled(test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}, {0, 1.0}}), 3);
  const std::vector<PassCase> cases = {
      {"pinch split", three, [](Solid::Impl& s) { s.split_pinched_vertices(); }, 10000},
      {"edge dedupe", test::Torus_with_doubled_edges(8, 40), [](Solid::Impl& s) { s.dedupe_edges(); }, 10000},
      {"finish edit", test::Bipyramid_with_doubled_edges(10), [](Solid::Impl& s) { s.finish_edit(); }, 10000},
      {"short edges", Poked_tetra(), [](Solid::Impl& s) { s.collapse_short_edges(0); }, 100000},
      {"redundant vertices", Poked_tetra(), [](Solid::Impl& s) { s.collapse_redundant_vertices(0); }, 100000},
      {"sliver swaps", Sliver_solid(), [](Solid::Impl& s) { s.swap_degenerate_edges(0); }, 100000},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tail> tails;
    for (const bool above : {false, true}) {
      const uint64_t pad_triangles = above ? c.threshold / 3 + 8 : c.threshold / 3 - c.fixture.triangles() - 8;
      const Triangles t = test::Padded_before(c.fixture, pad_triangles);
      Triangles padding;
      test::Pad(padding, pad_triangles);
      ASSERT_EQ(above, 3 * t.triangles() > c.threshold);
      for (const bool serial : {false, true}) {
        Solid::Impl s = Prepared(t, c.name == "short edges" ? 0.5 : 1e-12, c.name == "short edges" ? 0.5 : 1e-9);
        s.halfedges.make_unique();
        const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
        c.pass(s);
        brim::Parallel_set_serial(old);
        // The padding is untouched.
        for (uint64_t h = 0; h < 3 * padding.triangles(); ++h)
          ASSERT_EQ(s.halfedges.start_vertex[h], padding.corners[h]);
        tails.push_back(Tail_of(s, padding.points.size(), 3 * padding.triangles()));
      }
    }
    for (uint64_t i = 1; i < tails.size(); ++i) EXPECT_TRUE(tails[i] == tails[0]) << "variant " << i;
    EXPECT_FALSE(tails[0].start.empty());
  }
}

}  // namespace
}  // namespace brim_boolean

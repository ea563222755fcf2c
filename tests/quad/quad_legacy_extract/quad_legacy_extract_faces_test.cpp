// Face extraction: tracing, fill_hole for every loop size, hole marking,
// pruning and filling, the pure-quad split with shared midpoints and
// crease rules, smoothing and the breadth-first renumbering, against
// closed forms on hand-made graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "quad/quad_legacy_extract/quad_legacy_extract.h"

namespace brim {
namespace {

constexpr uint32_t kNone = kQuadFieldInvalid;

QuadGraphLists Lists(const std::vector<std::vector<uint32_t>>& rows) {
  QuadGraphLists out(rows.size());
  for (size_t v = 0; v < rows.size(); ++v) {
    for (uint32_t id : rows[v]) out[v].push_back({id, 0});
  }
  return out;
}

std::vector<QuadTraceEntry> Loop(uint32_t n) {
  std::vector<QuadTraceEntry> loop;
  for (uint32_t i = 0; i < n; ++i) loop.push_back({i, 0});
  return loop;
}

// n points of a regular polygon in z = 0, normals +z.
struct Storage {
  QuadFieldMatrixu F;
  QuadFieldMatrixf O, N;
  uint32_t faces = 0, vertices = 0;
  QuadFillHoleContext context(int degree = 4) { return {degree, faces, F, O, N, vertices}; }
};
Storage Polygon(uint32_t n) {
  Storage s;
  s.O.resize(3, std::max<uint32_t>(n, 1));
  s.N.resize(3, std::max<uint32_t>(n, 1));
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    s.O.col(i) << static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f;
    s.N.col(i) << 0.0f, 0.0f, 1.0f;
  }
  s.vertices = n;
  s.F.resize(4, 1);
  return s;
}

TEST(QuadLegacyFaces, FillHoleForEveryLoopSize) {
  struct Case {
    uint32_t corners, faces, centres, fan;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 3, 1, 3}, {4, 1, 0, 0},
               {5, 5, 1, 5}, {6, 2, 0, 0}, {7, 6, 1, 5}, {8, 3, 0, 0}};
  for (const Case& c : cases) {
    Storage s = Polygon(c.corners);
    QuadFillHoleContext ctx = s.context();
    std::vector<QuadTraceEntry> loop = Loop(c.corners);
    const std::vector<uint32_t> fan = fill_hole(ctx, loop);
    EXPECT_EQ(s.faces, c.faces) << c.corners;
    EXPECT_EQ(s.vertices, c.corners + c.centres) << c.corners;
    EXPECT_EQ(fan.size(), c.fan) << c.corners;
    // every corner of the loop is in some face
    std::set<uint32_t> used;
    for (uint32_t f = 0; f < s.faces; ++f) {
      for (int k = 0; k < 4; ++k) used.insert(s.F(k, f));
    }
    if (c.corners >= 3) {
      for (uint32_t i = 0; i < c.corners; ++i) EXPECT_TRUE(used.count(i)) << c.corners << " corner " << i;
    }
    if (c.corners == 4) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s.F(k, 0), static_cast<uint32_t>(k));
    }
  }
}

TEST(QuadLegacyFaces, TriangleLoopBecomesAFanAroundItsMean) {
  Storage s = Polygon(3);
  s.N.col(1) << 0.0f, 1.0f, 0.0f;
  QuadFillHoleContext ctx = s.context();
  std::vector<QuadTraceEntry> loop = Loop(3);
  EXPECT_EQ(fill_hole(ctx, loop), (std::vector<uint32_t>{0, 1, 2}));
  const uint32_t m = 3;
  EXPECT_NEAR(s.O(0, m), (1.0 - 0.5 - 0.5) / 3, 1e-6);
  EXPECT_NEAR(s.O(1, m), 0.0, 1e-6);
  EXPECT_NEAR(s.N(1, m), 1 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(s.N(2, m), 2 / std::sqrt(5.0), 1e-6);
  const uint32_t expected[3][4] = {{0, 1, m, m}, {1, 2, m, m}, {2, 0, m, m}};
  for (uint32_t f = 0; f < 3; ++f) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.F(k, f), expected[f][k]);
  }
}

// Every start scoring NaN used to cut at loop[4294967295 mod n]: the cut
// now starts at 0. A repeated point scores 90 degrees everywhere and also
// starts at 0.
TEST(QuadLegacyFaces, DegenerateSixLoopCutsAtTheFirstStart) {
  for (float value : {std::nanf(""), 0.25f}) {
    Storage s = Polygon(6);
    s.O.setConstant(value);
    QuadFillHoleContext ctx = s.context();
    std::vector<QuadTraceEntry> loop = Loop(6);
    EXPECT_TRUE(fill_hole(ctx, loop).empty());
    ASSERT_EQ(s.faces, 2u);
    const uint32_t first[4] = {0, 1, 2, 3}, last[4] = {0, 3, 4, 5};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(s.F(k, 0), first[k]) << value;
      EXPECT_EQ(s.F(k, 1), last[k]) << value;
    }
  }
}

TEST(QuadLegacyFaces, FillHoleRejectsDegreesItCannotFan) {
  Storage s = Polygon(6);
  s.F.resize(5, 1);
  QuadFillHoleContext ctx = s.context(5);
  std::vector<QuadTraceEntry> loop = Loop(6);
  try {
    fill_hole(ctx, loop);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal error in fill_hole");
  }
  // degree 3 cuts every loop into triangles
  Storage t = Polygon(6);
  QuadFillHoleContext tri = t.context(3);
  std::vector<QuadTraceEntry> six = Loop(6);
  EXPECT_TRUE(fill_hole(tri, six).empty());
  EXPECT_EQ(t.faces, 4u);
}

bool AnyFlag(const QuadGraphLists& g) {
  for (const auto& list : g) {
    for (const QuadGraphLink& l : list) {
      if (l.flags) return true;
    }
  }
  return false;
}

TEST(QuadLegacyFaces, TraceFailuresMarkNothing) {
  std::vector<QuadTraceEntry> loop;
  // a dangling neighbour: 0 - 1 - 2 with 2 holding one link
  QuadGraphLists chain = Lists({{1}, {0, 2}, {1}});
  EXPECT_FALSE(QuadField_trace_face(chain, 0, 0, 0, loop));
  EXPECT_TRUE(loop.empty());
  EXPECT_FALSE(AnyFlag(chain));
  // a missing reverse link: 0 -> 1, 1 -> 2, 2 -> 0 only
  QuadGraphLists oneway = Lists({{1, 2}, {2, 0}, {0, 1}});
  oneway[1][1].id = 2;  // 1 no longer links back to 0
  EXPECT_FALSE(QuadField_trace_face(oneway, 0, 0, 3, loop));
  EXPECT_FALSE(AnyFlag(oneway));
  // a triangle with length 4 asked for
  QuadGraphLists tri = Lists({{1, 2}, {2, 0}, {0, 1}});
  EXPECT_FALSE(QuadField_trace_face(tri, 0, 0, 4, loop));
  EXPECT_FALSE(AnyFlag(tri));
  EXPECT_TRUE(QuadField_trace_face(tri, 0, 0, 3, loop));
  ASSERT_EQ(loop.size(), 3u);
  EXPECT_EQ(loop[1].vertex, 1u);
  EXPECT_EQ(loop[2].vertex, 2u);
  EXPECT_EQ(tri[0][0].flags, kQuadLinkUsed);
  // a used start fails at once, also when it carries the border bit too
  EXPECT_FALSE(QuadField_trace_face(tri, 0, 0, 3, loop));
  tri[0][0].flags = kQuadLinkUsed | kQuadLinkBorder;
  EXPECT_FALSE(QuadField_trace_face(tri, 0, 0, 0, loop));
}

// A lone 4-cycle is traced from both sides: two quads, then eight, with
// two centres and four midpoints each shared by the two sides.
TEST(QuadLegacyFaces, LoneFourCycleGivesEightQuads) {
  QuadGraphLists graph = Lists({{1, 3}, {2, 0}, {3, 1}, {0, 2}});
  QuadFieldMatrixf O(3, 4), N(3, 4);
  O << 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0;
  N.setZero();
  N.row(2).setOnes();
  QuadFieldMatrixu F;
  std::set<uint32_t> creases;
  QuadField_extract_faces(graph, O, N, F, creases, 0);
  ASSERT_EQ(F.cols(), 8);
  ASSERT_EQ(O.cols(), 10);
  std::map<uint32_t, int> uses;
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    std::set<uint32_t> distinct;
    for (int k = 0; k < 4; ++k) {
      ++uses[F(k, f)];
      distinct.insert(F(k, f));
      ++directed[{F(k, f), F((k + 1) % 4, f)}];
    }
    EXPECT_EQ(distinct.size(), 4u);
  }
  std::map<int, int> histogram;  // uses -> vertex count
  for (auto [v, n] : uses) ++histogram[n];
  EXPECT_EQ(histogram, (std::map<int, int>{{2, 4}, {4, 6}}));  // corners 2; midpoints and centres 4
  for (auto [e, n] : directed) {
    EXPECT_EQ(n, 1);
    EXPECT_EQ(directed.count({e.second, e.first}), 1u);  // closed
  }
}

// A cycle whose one direction faces used it: the other direction is a
// hole, closed below 7 links and left open from 7.
TEST(QuadLegacyFaces, HolesOfThreeToSixCloseSevenStaysOpen) {
  for (uint32_t n = 3; n <= 7; ++n) {
    std::vector<std::vector<uint32_t>> rows(n);
    for (uint32_t i = 0; i < n; ++i) rows[i] = {(i + 1) % n, (i + n - 1) % n};
    QuadGraphLists graph = Lists(rows);
    for (uint32_t i = 0; i < n; ++i) graph[i][0].flags = kQuadLinkUsed;
    Storage s = Polygon(n);
    QuadFillHoleContext ctx = s.context();
    std::vector<std::vector<uint32_t>> groups;
    QuadField_mark_hole_borders(graph, n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(graph[i][0].flags, kQuadLinkUsed | kQuadLinkBorder);
      EXPECT_EQ(graph[i][1].flags, kQuadLinkBorder);
    }
    QuadField_prune_to_hole_borders(graph, n);
    QuadField_fill_holes(graph, n, ctx, groups);
    const uint32_t faces[] = {3, 1, 5, 2, 0};
    EXPECT_EQ(s.faces, faces[n - 3]) << n;  // each hole filled once, not twice
    EXPECT_EQ(groups.size(), (n == 3 || n == 5) ? 1u : 0u) << n;
    for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(graph[i][1].flags & kQuadLinkUsed) << n;
  }
}

TEST(QuadLegacyFaces, PruningKeepsOnlyBorderLinks) {
  QuadGraphLists graph = Lists({{1, 2, 3}, {0}, {0}, {0}});
  graph[0][1].flags = kQuadLinkUsed;
  graph[0][2].flags = kQuadLinkBorder;
  QuadField_prune_to_hole_borders(graph, 4);
  ASSERT_EQ(graph[0].size(), 1u);
  EXPECT_EQ(graph[0][0].id, 3u);
  EXPECT_TRUE(graph[1].empty());
}

TEST(QuadLegacyFaces, SplitCreaseRules) {
  for (bool all : {false, true}) {
    Storage s = Polygon(4);
    s.F.col(0) << 0, 1, 2, 3;
    s.faces = 1;
    QuadFillHoleContext ctx = s.context();
    std::set<uint32_t> creases{0, 1, 2};
    if (all) creases.insert(3);
    QuadField_split_pure_quads(ctx, {}, creases);
    ASSERT_EQ(s.faces, 4u);
    ASSERT_EQ(s.vertices, 9u);  // centre 4, midpoints 5..8 of edges 0..3
    EXPECT_EQ(creases.count(4), all ? 1u : 0u);
    EXPECT_EQ(creases.count(5), 1u);  // 0-1
    EXPECT_EQ(creases.count(6), 1u);  // 1-2
    EXPECT_EQ(creases.count(7), all ? 1u : 0u);  // 2-3
    EXPECT_EQ(creases.count(8), all ? 1u : 0u);  // 3-0
    // the first quad overwrites the face: (m0, c1, m1, z)
    EXPECT_EQ(s.F(0, 0), 5u);
    EXPECT_EQ(s.F(1, 0), 1u);
    EXPECT_EQ(s.F(2, 0), 6u);
    EXPECT_EQ(s.F(3, 0), 4u);
    EXPECT_NEAR(s.O(0, 5), 0.5f, 1e-6f);
    EXPECT_NEAR(s.O(1, 5), 0.5f, 1e-6f);
  }
}

TEST(QuadLegacyFaces, SmoothingKeepsFixedAndLonelyVertices) {
  QuadFieldMatrixf O(3, 3), N(3, 3), O2(3, 3), N2(3, 3);
  O << 0, 1, 5, 0, 2, 5, 0, 3, 5;
  N << 0, 0, 1, 0, 0, 0, 1, 1, 0;
  std::vector<std::set<uint32_t>> near{{1}, {0}, {}};
  QuadField_smooth_range({1}, near, O, N, O2, N2, quad_parallel::blocked_range(0, 3));
  // 0 moves onto its one neighbour; the zero covariance leaves U at the identity
  EXPECT_EQ(O2.col(0), O.col(1));
  EXPECT_EQ(N2(0, 0), 0.0f);
  EXPECT_EQ(N2(1, 0), 0.0f);
  EXPECT_EQ(std::fabs(N2(2, 0)), 1.0f);
  EXPECT_EQ(N2(2, 0), 1.0f);  // agrees with N(0) + N(1)
  EXPECT_EQ(O2.col(1), O.col(1));  // fixed
  EXPECT_EQ(N2.col(1), N.col(1));
  EXPECT_EQ(O2.col(2), O.col(2));  // no neighbours
  // a padded triangle is an internal error
  QuadFieldMatrixu F(4, 1);
  F << 0, 1, 2, 2;
  std::vector<std::set<uint32_t>> sets(3);
  std::mutex locks[3];
  try {
    QuadField_face_adjacency_range(F, sets, locks, quad_parallel::blocked_range(0, 1));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal error in extraction");
  }
}

TEST(QuadLegacyFaces, ReorderComponentsUnusedVerticesAndMismatch) {
  // faces 0 and 2 share an edge (component A), face 1 is apart (B);
  // vertex 9 is used by nothing
  QuadFieldMatrixu F(4, 3);
  F.col(0) << 0, 1, 2, 3;
  F.col(1) << 5, 6, 7, 8;
  F.col(2) << 1, 0, 4, 2;  // runs 1 -> 0 against face 0
  QuadFieldMatrixf V(3, 10), tag(1, 10), face_tag(1, 3);
  for (int v = 0; v < 10; ++v) {
    V.col(v) << float(v), 0, 0;
    tag(0, v) = float(v);
  }
  face_tag << 10, 11, 12;
  QuadFieldMatrixf wrong(1, 11);
  QuadFieldMatrixu F0 = F;
  try {
    reorder_mesh(F, {&V, &wrong}, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "reorder_mesh: inconsistent input!");
  }
  EXPECT_EQ(F, F0);
  reorder_mesh(F, {&V, &tag}, {&face_tag});
  EXPECT_EQ(face_tag, (QuadFieldMatrixf(1, 3) << 10, 12, 11).finished());  // A's faces first
  ASSERT_EQ(V.cols(), 9);                                                   // vertex 9 dropped
  for (Eigen::Index v = 0; v < 9; ++v) EXPECT_EQ(tag(0, v), V(0, v));      // permuted alike
  for (int k = 0; k < 4; ++k) EXPECT_EQ(F(k, 0), static_cast<uint32_t>(k));  // first face: 0..3
  const int old_face[3] = {0, 2, 1};  // new face f was old face old_face[f]
  for (Eigen::Index f = 0; f < 3; ++f) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(V(0, F(k, f)), float(F0(k, old_face[f])));
  }
}

}  // namespace
}  // namespace brim

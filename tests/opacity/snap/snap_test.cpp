// Snapping contour paths to a card: vertex, end, edge, border and free
// points, clean-up, border corners, routing through vertices, dropped
// pieces and the merge of edge points.
#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/snap/snap.h"

namespace brim {
namespace {

using test::CardMesh;
using test::GridSpec;

uint32_t VertexAt(const Source& s, double u, double v) {
  for (uint32_t i = 0; i < s.vertex_x.size(); ++i)
    if (s.vertex_x[i] == u && s.vertex_y[i] == v) return i;
  ADD_FAILURE() << "no vertex at " << u << ", " << v;
  return UINT32_MAX;
}

uint32_t EdgeAt(const Source& s, double u0, double v0, double u1, double v1) {
  const uint32_t a = VertexAt(s, u0, v0), b = VertexAt(s, u1, v1);
  for (uint32_t e = 0; e < s.edge_low.size(); ++e)
    if (s.edge_low[e] == std::min(a, b) && s.edge_high[e] == std::max(a, b)) return e;
  ADD_FAILURE() << "no edge";
  return UINT32_MAX;
}

// A 4 x 4 grid of 8-pixel cells on a 32-pixel image, set up as the cut
// sets up its card before snapping.
struct Card {
  CardMesh mesh{{GridSpec{4, 4, 0, 0, 8}}};
  test::AlphaPlane plane{32, 32, [](int64_t, int64_t) { return 0.0f; }};
  OpacityCutImage view = plane.view();
  OpacityCutCardParams params;
  OpacityCutGroup group{0, nullptr, 0, 0};
  OpacityCutCardResult result;
  OpacityCutCardRun run;
  OpacityCutSnap snap;
  explicit Card(double margin = 1.0) {
    params = test::Params(&mesh.source, &view, nullptr, 0.01, margin);
    EXPECT_TRUE(OpacityCut_card_begin(&group, &params, &result, &run));
    OpacityCut_card_border(&run);
    snap.marked.assign(result.card_triangles.size(), 0);
  }
  std::vector<OpacityCutPathPoint> snap_path(std::vector<double> u, std::vector<double> v, bool closed = false) {
    OpacityCutCardPath path;
    path.u = std::move(u), path.v = std::move(v), path.closed = closed;
    std::vector<OpacityCutPathPoint> points;
    OpacityCut_snap_points(&run, &snap, path, &points);
    return points;
  }
};

TEST(OpacityCardsSnap, PointsSnapToVerticesEndsEdgesBordersOrStayFree) {
  Card c;
  const Source& s = c.mesh.source;
  struct Case {
    const char* name;
    double u, v;
    uint8_t kind;
    double su, sv;  // snapped position
  };
  const Case cases[] = {
      {"vertex within the snap distance", 8.2, 8.1, 0, 8, 8},
      {"near an edge's end: the end vertex, not the edge", 8.3, 7.8, 0, 8, 8},
      {"inner edge", 12.0, 8.1, 1, 12, 8},
      {"border edge beyond the edge snap distance", 0.8, 12.0, 1, 0, 12},
      {"inside a triangle", 12.0, 13.0, 2, 12, 13},
  };
  for (const Case& k : cases) {
    const auto p = c.snap_path({k.u}, {k.v});
    ASSERT_EQ(p.size(), 1u) << k.name;
    EXPECT_EQ(p[0].ref.kind, k.kind) << k.name;
    EXPECT_NEAR(p[0].u, k.su, 1e-12) << k.name;
    EXPECT_NEAR(p[0].v, k.sv, 1e-12) << k.name;
    if (k.kind == 0) {
      EXPECT_EQ(p[0].ref.index, VertexAt(s, k.su, k.sv)) << k.name;
    }
    if (k.kind == 1) {
      EXPECT_EQ(c.snap.edge_points[p[0].ref.index].edge, k.su == 0 ? EdgeAt(s, 0, 8, 0, 16) : EdgeAt(s, 8, 8, 16, 8));
    }
    if (k.kind == 2) {
      ASSERT_GE(p[0].triangle, 0);
      bool inside;
      OpacityCut_min_barycentric(&s, c.result.card_triangles[size_t(p[0].triangle)], k.u, k.v, &inside);
      EXPECT_TRUE(inside);
    }
  }
}

TEST(OpacityCardsSnap, CleanUpRemovesSpikesRepeatsAndClosingDuplicates) {
  Card c;
  auto P = [](uint32_t v) {
    OpacityCutPathPoint p;
    p.ref = {0, v};
    return p;
  };
  auto ids = [](const std::vector<OpacityCutPathPoint>& ps) {
    std::vector<uint32_t> out;
    for (const auto& p : ps) out.push_back(p.ref.index);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> in;
    bool closed;
    std::vector<uint32_t> out;
  };
  const Case cases[] = {
      {"A, B, A", {1, 2, 1}, false, {1}},
      {"repeat", {1, 2, 2, 3}, false, {1, 2, 3}},
      {"spike inside", {1, 2, 3, 2, 4}, false, {1, 2, 4}},
      {"spike in a spike", {1, 2, 3, 2, 1, 5}, false, {1, 5}},
      {"closing duplicate", {1, 2, 3, 1}, true, {1, 2, 3}},
      {"spike over the closing point", {9, 2, 3, 4, 2}, true, {2, 3, 4}},
  };
  for (const Case& k : cases) {
    std::vector<OpacityCutPathPoint> ps;
    for (uint32_t v : k.in) ps.push_back(P(v));
    OpacityCut_clean_points(&c.run, &c.snap, &ps, k.closed);
    EXPECT_EQ(ids(ps), k.out) << k.name;
  }
  // Two edge points on one edge closer than 1e-9 pixels are one point.
  c.snap.edge_points = {{3, 0.5, 0}, {3, 0.5 + 1e-12, 0}};
  std::vector<OpacityCutPathPoint> ps(2);
  ps[0].ref = {1, 0}, ps[1].ref = {1, 1};
  OpacityCut_clean_points(&c.run, &c.snap, &ps, false);
  EXPECT_EQ(ps.size(), 1u);
}

TEST(OpacityCardsSnap, PieceAlongTheBorderPicksUpTheCornerWithinTheBorderSnapDistance) {
  // From the bottom border to the right border past corner (32, 0), whose
  // distance to the piece is sqrt(2): kept with margin 2, not with margin 1.
  for (double margin : {2.0, 1.0}) {
    Card c(margin);
    const Source& s = c.mesh.source;
    const auto p = c.snap_path({30.0, 31.5}, {0.5, 2.0});
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.front().ref.kind, 1);
    EXPECT_EQ(p.back().ref.kind, 1);
    if (margin == 2.0) {
      ASSERT_EQ(p.size(), 3u);
      EXPECT_EQ(p[1].ref.kind, 0);
      EXPECT_EQ(p[1].ref.index, VertexAt(s, 32, 0));
      OpacityCut_route_path(&c.run, &c.snap, p, false);
      ASSERT_EQ(c.snap.edge_runs.size(), 2u);
      EXPECT_EQ(c.snap.edge_runs[0].owner, EdgeAt(s, 24, 0, 32, 0));
      EXPECT_EQ(c.snap.edge_runs[1].owner, EdgeAt(s, 32, 0, 32, 8));
      EXPECT_TRUE(c.snap.in_triangle.empty());
    } else {
      EXPECT_EQ(p.size(), 2u);
    }
  }
}

TEST(OpacityCardsSnap, CrossingNearAnEdgeEndIsRoutedThroughItsVertex) {
  // The piece crosses edge (8, 0)-(8, 8) 0.3 pixels from (8, 8): no edge
  // point, two in-triangle pieces meeting at the vertex.
  Card c;
  const Source& s = c.mesh.source;
  const auto p = c.snap_path({4.0, 12.0}, {7.7, 7.7});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].ref.kind, 2);
  EXPECT_EQ(p[1].ref.kind, 2);
  OpacityCut_route_path(&c.run, &c.snap, p, false);
  EXPECT_TRUE(c.snap.edge_points.empty());
  ASSERT_EQ(c.snap.in_triangle.size(), 2u);
  const uint32_t v88 = VertexAt(s, 8, 8);
  EXPECT_TRUE(c.snap.in_triangle[0].to == (OpacityCutPointRef{0, v88}));
  EXPECT_TRUE(c.snap.in_triangle[1].from == (OpacityCutPointRef{0, v88}));
  // Both free points got the source triangle of the piece that holds them.
  EXPECT_EQ(c.result.free_point_source[p[0].ref.index], c.result.card_triangles[c.snap.in_triangle[0].owner]);
  EXPECT_EQ(c.result.free_point_source[p[1].ref.index], c.result.card_triangles[c.snap.in_triangle[1].owner]);
}

TEST(OpacityCardsSnap, PieceOutsideEveryTriangleIsDroppedWithoutCounting) {
  Card c;
  const auto p = c.snap_path({-3.0, -3.0}, {10.0, 20.0});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].triangle, -1);
  OpacityCut_route_path(&c.run, &c.snap, p, false);
  EXPECT_TRUE(c.snap.in_triangle.empty());
  EXPECT_TRUE(c.snap.edge_runs.empty());
  OpacityCut_finish_snap(&c.run, &c.snap);
  EXPECT_EQ(c.result.anomaly_count, 0u);
  EXPECT_EQ(c.result.cut_count, 0u);
  for (uint32_t src : c.result.free_point_source) EXPECT_EQ(src, UINT32_MAX);
}

TEST(OpacityCardsSnap, MergeChainsAreMeasuredFromTheirFirstPoint) {
  // Edge (8, 8)-(16, 8) is 8 pixels long; merge distance 0.35. Points at
  // 0, 0.2 and 0.4 pixels: the third is 0.4 from the chain's first point,
  // so it starts a group of its own although it is 0.2 from the second.
  Card c;
  const Source& s = c.mesh.source;
  const uint32_t e = EdgeAt(s, 8, 8, 16, 8), other = EdgeAt(s, 0, 0, 8, 0);
  const double t0 = 0.5, step = 0.2 / 8;
  c.snap.edge_points = {{e, t0 + 2 * step, 0}, {other, 0.5, 0}, {e, t0, 0}, {e, t0 + step, 0}};
  c.snap.in_triangle.push_back({0, {1, 2}, {1, 3}});  // both ends merge: dropped
  c.snap.in_triangle.push_back({0, {1, 2}, {1, 0}});
  OpacityCut_finish_snap(&c.run, &c.snap);
  const OpacityCutCardResult& r = c.result;
  ASSERT_EQ(r.edge_point_edges.size(), 3u);
  std::vector<std::pair<uint32_t, double>> merged;
  for (size_t i = 0; i < 3; ++i) merged.push_back({r.edge_point_edges[i], r.edge_point_parameters[i]});
  std::sort(merged.begin(), merged.end());
  const uint32_t lo = std::min(e, other);
  const size_t first = lo == e ? 0 : 1;
  EXPECT_EQ(merged[first].first, e);
  EXPECT_DOUBLE_EQ(merged[first].second, t0 + step / 2);
  EXPECT_EQ(merged[first + 1].first, e);
  EXPECT_DOUBLE_EQ(merged[first + 1].second, t0 + 2 * step);
  EXPECT_DOUBLE_EQ(merged[lo == e ? 2 : 0].second, 0.5);
  ASSERT_EQ(c.snap.constraints.size(), 1u);
  EXPECT_EQ(r.edge_point_edges[c.snap.constraints[0].from.index], e);
  EXPECT_DOUBLE_EQ(r.edge_point_parameters[c.snap.constraints[0].from.index], t0 + step / 2);
  EXPECT_DOUBLE_EQ(r.edge_point_parameters[c.snap.constraints[0].to.index], t0 + 2 * step);
  // Cut: the triangle of the kept piece and both triangles of each edge
  // that holds a merged point.
  std::vector<uint32_t> cut;
  for (size_t i = 0; i < r.cut_flag.size(); ++i)
    if (r.cut_flag[i]) cut.push_back(r.card_triangles[i]);
  std::vector<uint32_t> want = {r.card_triangles[0]};
  for (uint32_t edge : {e, other})
    for (uint32_t t : {s.edge_first[edge], s.edge_second[edge]})
      if (t != UINT32_MAX) want.push_back(t);
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, want);
  EXPECT_EQ(r.cut_count, want.size());
}

}  // namespace
}  // namespace brim

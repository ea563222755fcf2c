// The surface walker on parallelogram grids placed obliquely in space
// (points exact in float), against the grid lines the straight path must
// cross, found by brute force in the grid's own coordinates; the walker's
// reasons on one crafted mesh each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "carve_fixture.h"

namespace brim {
namespace {

using test::CarveMesh;

// Grid point (i, j) = O + i U + j V; U and V are dyadic, so every point is
// exact in float and the quads are flat parallelograms.
const Vec3d kO{0.5, -0.25, 1.0};
const Vec3d kU{0.5, 0.25, 0.5};
const Vec3d kV{-0.25, 0.5, 0.0};

Vec3d grid_at(double a, double b) { return Vec3d_add(kO, Vec3d_add(Vec3d_scale(kU, a), Vec3d_scale(kV, b))); }
Vec3d grid_normal() { return Bevel_normalize(Vec3d_cross(kU, kV)); }

// nx x ny cells; with `triangles` each cell (a, b, c, d) is split on a-c.
void make_grid(Geometry* g, uint32_t nx, uint32_t ny, bool triangles) {
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j <= ny; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) pts.push_back(Vec3_of(grid_at(i, j)));
  }
  test::FaceList faces;
  for (uint32_t j = 0; j < ny; ++j) {
    for (uint32_t i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      if (triangles) {
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
      } else {
        faces.push_back({a, b, c, d});
      }
    }
  }
  test::Mesh_set(g, pts, faces);
}

// The face holding grid coordinates (a, b).
uint32_t grid_face(uint32_t nx, double a, double b, bool triangles) {
  const uint32_t i = static_cast<uint32_t>(std::floor(a)), j = static_cast<uint32_t>(std::floor(b));
  const uint32_t cell = j * nx + i;
  if (!triangles) return cell;
  return 2 * cell + ((a - i) >= (b - j) ? 0 : 1);
}

// Parameters along (a0, b0) -> (a1, b1) where the path crosses a grid line
// strictly inside (0, 1), sorted.
std::vector<double> grid_crossings(double a0, double b0, double a1, double b1, bool triangles) {
  std::vector<double> ts;
  auto lines = [&](double p0, double p1) {
    const double lo = std::min(p0, p1), hi = std::max(p0, p1);
    for (double k = std::ceil(lo); k <= std::floor(hi); k += 1.0) {
      const double t = (k - p0) / (p1 - p0);
      if (t > 0.0 && t < 1.0) ts.push_back(t);
    }
  };
  lines(a0, a1);
  lines(b0, b1);
  if (triangles) lines(a0 - b0, a1 - b1);
  std::sort(ts.begin(), ts.end());
  return ts;
}

struct GridWalk {
  bool triangles;
  double a0, b0, a1, b1;
};

TEST(CarveWalkerGrid, ReachesTheTargetWithOneStopPerCrossedLine) {
  const GridWalk cases[] = {
      {false, 0.3141, 0.2718, 5.6931, 3.4142},  {false, 5.877, 0.123, 0.4567, 3.789},
      {false, 2.5123, 0.1011, 2.6071, 3.8777},  {true, 0.3141, 0.2718, 5.6931, 3.4142},
      {true, 4.911, 3.802, 0.2031, 0.0977},      {true, 0.1234, 2.8765, 5.9012, 0.3456},
  };
  for (const GridWalk& k : cases) {
    CarveMesh m;
    make_grid(m.mesh.get(), 6, 4, k.triangles);
    ASSERT_TRUE(m.prepare({}, 0.1f, 1e-9));
    const Vec3d A = grid_at(k.a0, k.b0), B = grid_at(k.a1, k.b1);
    const CarveLocation start = m.face(grid_face(6, k.a0, k.b0, k.triangles), A);
    const CarveLocation target = m.face(grid_face(6, k.a1, k.b1, k.triangles), B);
    CarveWalker w = test::Walker_towards(&m.s, A, B, grid_normal(), &target);
    test::WalkerStops guard{&w};
    ASSERT_EQ(CarveWalker_walk(&w, &start), 1) << (w.reason ? w.reason : "?");
    const std::vector<double> ts = grid_crossings(k.a0, k.b0, k.a1, k.b1, k.triangles);
    ASSERT_EQ(w.stop_count, ts.size() + 2);
    EXPECT_EQ(w.stops[0].location.kind, kCarveInFace);
    EXPECT_EQ(w.stops[w.stop_count - 1].location.index, target.index);
    EXPECT_EQ(w.result.kind, kCarveInFace);
    const double len = Vec3d_length(Vec3d_sub(B, A));
    for (size_t i = 0; i < ts.size(); ++i) {
      const CarveStop& st = w.stops[i + 1];
      EXPECT_EQ(st.location.kind, kCarveOnEdge);
      const Vec3d want = grid_at(k.a0 + ts[i] * (k.a1 - k.a0), k.b0 + ts[i] * (k.b1 - k.b0));
      EXPECT_LT(Vec3d_length(Vec3d_sub(st.location.position, want)), 1e-9) << i;
      EXPECT_NEAR(st.fwd, ts[i] * len, 1e-9);
      // The stop's edge parameter names the same position.
      uint32_t ea = 0, eb = 0;
      EdgeTopology_edge_points(m.s.topology, st.location.index, &ea, &eb);
      const Vec3d on = Vec3d_add(m.at(ea), Vec3d_scale(Vec3d_sub(m.at(eb), m.at(ea)), st.location.t));
      EXPECT_LT(Vec3d_length(Vec3d_sub(on, want)), 1e-9);
      EXPECT_GE(st.via_face, 0);
      EXPECT_EQ(st.via_edge, -1);
    }
  }
}

TEST(CarveWalkerGrid, InPlaneEdgesGiveAStopAtEveryPointWithTheFollowedEdge) {
  for (bool triangles : {false, true}) {
    CarveMesh m;
    make_grid(m.mesh.get(), 5, 3, triangles);
    ASSERT_TRUE(m.prepare({}, 0.1f, 1e-9));
    const uint32_t row = 6;  // points of row j = 1 are 6..11
    const CarveLocation start = m.point(row), target = m.point(row + 5);
    CarveWalker w = test::Walker_towards(&m.s, m.at(row), m.at(row + 5), grid_normal(), &target);
    test::WalkerStops guard{&w};
    ASSERT_EQ(CarveWalker_walk(&w, &start), 1) << (w.reason ? w.reason : "?");
    ASSERT_EQ(w.stop_count, 6u);
    for (uint32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(w.stops[k].location.kind, kCarveAtPoint);
      EXPECT_EQ(w.stops[k].location.index, row + k);
      if (k == 0) continue;
      EXPECT_EQ(w.stops[k].via_face, -1);
      EXPECT_EQ(static_cast<uint32_t>(w.stops[k].via_edge), m.edge(row + k - 1, row + k)) << k;
    }
  }
}

TEST(CarveWalkerGrid, TargetAtTheStartGivesOneStop) {
  CarveMesh m;
  make_grid(m.mesh.get(), 3, 3, false);
  ASSERT_TRUE(m.prepare({}, 0.1f, 1e-9));
  const uint32_t e = m.edge(5, 6);
  const CarveLocation on_edge{kCarveOnEdge, e, 0.25, Vec3d_add(m.at(5), Vec3d_scale(Vec3d_sub(m.at(6), m.at(5)), 0.25))};
  CarveLocation near_edge = on_edge;
  near_edge.t += 5e-13;
  struct Case {
    CarveLocation start, target;
  } cases[] = {{m.point(5), m.point(5)}, {on_edge, on_edge}, {on_edge, near_edge}};
  for (const Case& k : cases) {
    CarveWalker w = test::Walker_towards(&m.s, k.start.position, grid_at(2.5, 2.5), grid_normal(), &k.target);
    test::WalkerStops guard{&w};
    ASSERT_EQ(CarveWalker_walk(&w, &k.start), 1);
    EXPECT_EQ(w.stop_count, 1u);
    EXPECT_EQ(w.result.kind, k.target.kind);
  }
}

// One walk per reason, each on the smallest mesh that shows it.
TEST(CarveWalkerReasons, EachFailureNamesItsCause) {
  CarveMesh quad;
  test::Mesh_set(quad.mesh.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  ASSERT_TRUE(quad.prepare({}, 0.1f, 1e-9));
  const Vec3d up{0, 0, 1};
  auto walk = [&](CarveMesh& m, CarveLocation start, Vec3d to, const CarveLocation* target, double distance) {
    CarveWalker w = test::Walker_towards(&m.s, start.position, to, up, target);
    if (distance > 0.0) w.distance = distance;
    const int32_t ok = CarveWalker_walk(&w, &start);
    Heap_free(w.stops);
    return ok ? std::string("ok") : std::string(w.reason ? w.reason : "null");
  };
  EXPECT_EQ(walk(quad, CarveLocation{}, {1, 0, 0}, nullptr, 1.0), "bad location");
  EXPECT_EQ(walk(quad, CarveLocation{7, 0, 0.0, {0, 0, 0}}, {1, 0, 0}, nullptr, 1.0), "bad location");
  // From a corner straight away from its face.
  EXPECT_EQ(walk(quad, quad.point(0), {-1, 0, 0}, nullptr, 1.0), "no wedge face at vertex");
  // From the middle of a boundary edge outwards.
  const CarveLocation mid{kCarveOnEdge, quad.edge(0, 1), 0.5, {0.5, 0, 0}};
  EXPECT_EQ(walk(quad, mid, {0.5, -1, 0}, nullptr, 1.0), "no face from edge start");
  // A face start whose plane misses the face.
  EXPECT_EQ(walk(quad, quad.face(0, {0.5, 2, 0}), {1.5, 2, 0}, nullptr, 1.0), "no exit");

  CarveMesh grid;
  make_grid(grid.mesh.get(), 2, 2, false);
  ASSERT_TRUE(grid.prepare({}, 0.1f, 1e-9));
  const Vec3d gn = grid_normal();
  auto grid_walk = [&](CarveLocation start, CarveLocation target, double distance) {
    CarveWalker w = test::Walker_towards(&grid.s, start.position, target.position, gn, &target);
    if (distance > 0.0) w.distance = distance;
    const int32_t ok = CarveWalker_walk(&w, &start);
    Heap_free(w.stops);
    return ok ? std::string("ok") : std::string(w.reason ? w.reason : "null");
  };
  const CarveLocation a = grid.face(0, grid_at(0.5, 0.4)), b = grid.face(1, grid_at(1.5, 0.4));
  EXPECT_EQ(grid_walk(a, b, 0.0), "ok");
  EXPECT_EQ(grid_walk(a, b, 0.1), "overshoot");
  EXPECT_EQ(grid_walk(grid.point(3), grid.point(5), 0.0), "ok");
  EXPECT_EQ(grid_walk(grid.point(3), grid.point(5), 0.2), "overshoot along edge");
  // Heading for a face off the path: the path runs off the grid's side.
  CarveWalker w = test::Walker_towards(&grid.s, a.position, grid_at(3.0, 0.4), gn, nullptr);
  CarveLocation off = grid.face(2, grid_at(0.5, 1.5));
  w.target = &off;
  w.distance = 100.0;
  EXPECT_EQ(CarveWalker_walk(&w, &a), 0);
  EXPECT_STREQ(w.reason, "open boundary");
  Heap_free(w.stops);
}

TEST(CarveWalkerReasons, TooManyStepsOnALongStrip) {
  // 100,001 quads, each split in two: the path along the strip takes two
  // steps per quad.
  constexpr uint32_t kQuads = 100001;
  CarveMesh m;
  std::vector<Vec3> pts;
  for (uint32_t i = 0; i <= kQuads; ++i) {
    pts.push_back(Vec3{static_cast<float>(i), 0.0f, 0.0f});
    pts.push_back(Vec3{static_cast<float>(i), 1.0f, 0.0f});
  }
  test::FaceList faces;
  for (uint32_t i = 0; i < kQuads; ++i) {
    const uint32_t a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    faces.push_back({a, b, c});
    faces.push_back({a, c, d});
  }
  test::Mesh_set(m.mesh.get(), pts, faces);
  ASSERT_TRUE(m.prepare({}, 0.1f, 1e-9));
  const CarveLocation start = m.face(0, {0.5, 0.3, 0});
  // 200,000 crossings: the one into the target's face is the 200,000th step.
  const CarveLocation target = m.face(2 * kQuads - 2, {kQuads - 0.5, 0.3, 0});
  CarveWalker w = test::Walker_towards(&m.s, start.position, target.position, {0, 0, 1}, &target);
  test::WalkerStops guard{&w};
  EXPECT_EQ(CarveWalker_walk(&w, &start), 0) << w.stop_count;
  EXPECT_STREQ(w.reason, "too many steps");
  EXPECT_GT(w.stop_count, 199999u);
}

TEST(CarveWalkerReasons, RefusedStopGrowthFailsWithoutAReason) {
  CarveMesh m;
  make_grid(m.mesh.get(), 4, 1, false);
  ASSERT_TRUE(m.prepare({}, 0.1f, 1e-9));
  const CarveLocation a = m.face(0, grid_at(0.5, 0.5)), b = m.face(3, grid_at(3.5, 0.5));
  CarveWalker w = test::Walker_towards(&m.s, a.position, b.position, grid_normal(), &b);
  int32_t ok;
  {
    test::HeapFailScope refuse(1);
    ok = CarveWalker_walk(&w, &a);
  }
  Heap_free(w.stops);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(w.reason, nullptr);
}

}  // namespace
}  // namespace brim

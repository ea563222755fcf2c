// The unfold cascade: the topology of charts (genus and boundary loops)
// against Euler's formula, the angle deficit against Gauss-Bonnet, the cuts
// of handles, holes and cone-like charts, the size refusal, and the chart
// loop body's status bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "uv/analysis/uv_analysis.h"
#include "uv/cascade/uv_cascade.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

using test::kPi;
using test::OneChart;

struct Cascade : OneChart {
  std::vector<uint32_t> uf, map;
  void setup() {
    build();
    uf.assign(m.corner_count, 0);
    map.assign(m.corner_count, kUvNone);
    UvChart_weld_uv_vertices(&m, faces.data(), count(), uf.data());
  }
  int cut() { return UvChart_cut_to_disc(&m, faces.data(), count(), uf.data(), map.data()); }
  int reweld_and_cut() {
    UvChart_weld_uv_vertices(&m, faces.data(), count(), uf.data());
    return cut();
  }
  bool map_clear() const {
    for (const uint32_t v : map)
      if (v != kUvNone) return false;
    return true;
  }
};

TEST(UvCascade, ClosedSphereIsNoDisc) {
  Cascade c;
  test::Mesh_uv_sphere(c.geo.get(), 8, 12, 1.0f);
  c.setup();
  EXPECT_EQ(c.cut(), 0);
  EXPECT_EQ(c.seam_corners(), 0u);
  EXPECT_TRUE(c.map_clear());
  // Descartes: a closed genus-0 surface has a total deficit of 4 pi.
  EXPECT_NEAR(UvChart_measure(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), nullptr, nullptr, nullptr),
              4 * kPi, 1e-9);
  c.m.auto_split = 1;
  EXPECT_EQ(UvChart_unfold(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), 0), 0);
  EXPECT_TRUE(c.map_clear());
}

TEST(UvCascade, TorusIsCutAlongItsHandles) {
  Cascade c;
  test::Torus(c.geo.get(), 24, 12, 3.0, 1.0);
  c.setup();
  EXPECT_NEAR(UvChart_measure(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), nullptr, nullptr, nullptr),
              0.0, 1e-9);
  ASSERT_EQ(c.cut(), 2);
  EXPECT_GT(c.seam_corners(), 0u);
  // The cut torus is one disc.
  EXPECT_EQ(c.reweld_and_cut(), 1);
  EXPECT_TRUE(c.map_clear());
}

TEST(UvCascade, FlatHoleStaysAHole) {
  Cascade c;
  test::Grid_with_hole(c.geo.get(), 6, 2, 4);
  c.setup();
  const uint32_t before = c.seam_corners();
  EXPECT_EQ(c.cut(), 1);  // outer turning 2 pi, the hole's -2 pi
  EXPECT_EQ(c.seam_corners(), before);
}

TEST(UvCascade, OpenCylinderGetsOneCutBetweenItsRims) {
  Cascade c;
  const uint32_t rows = 5;
  test::Tube(c.geo.get(), 16, rows, 2 * kPi, true, 1.0, 1.0, 2.0);
  c.setup();
  ASSERT_EQ(c.cut(), 2);
  // One shortest path from rim to rim: `rows` edges along the axis.
  EXPECT_EQ(c.seam_corners(), 2 * rows);
  EXPECT_EQ(c.reweld_and_cut(), 1);
}

// Gauss-Bonnet for a disc: interior deficits plus the boundary's turning
// make 2 pi; the hemisphere's rim turns by about 0, so the deficit is
// about 2 pi, and a slit runs from the rim to the pole.
TEST(UvCascade, HemisphereIsSlitFromTheRim) {
  Cascade c;
  const uint32_t rows = 8;
  test::Sphere_cap(c.geo.get(), 24, rows, kPi / 2, 1.0);
  c.setup();
  double area = 0, border = 0;
  const double D =
      UvChart_measure(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), &area, &border, nullptr);
  // The boundary turning from the positions: each rim vertex's pi minus
  // its corner angles.
  const Geometry* g = c.m.geometry;
  std::vector<double> sum(g->positions.x.count, 0.0);
  std::vector<uint8_t> rim(g->positions.x.count, 0);
  for (uint32_t k = 0; k < c.m.corner_count; ++k) {
    const uint32_t f = c.m.corner_face[k];
    sum[g->corner_points.data[k]] +=
        UvMesh_corner_angle(&c.m, k, uint32_t(g->face_offsets.data[f]), uint32_t(g->face_offsets.data[f + 1]));
    if (c.m.twin[k] == kUvNone) rim[g->corner_points.data[k]] = 1;
  }
  double turning = 0;
  for (size_t p = 0; p < sum.size(); ++p)
    if (rim[p]) turning += kPi - sum[p];
  EXPECT_NEAR(D + turning, 2 * kPi, 1e-9);
  EXPECT_GT(D, 1.4 * kPi);  // deep enough for the cascade to slit it
  double a3 = 0;
  for (uint32_t f = 0; f < c.m.face_count; ++f) a3 += c.m.face_area[f];
  EXPECT_DOUBLE_EQ(area, a3);
  EXPECT_NEAR(border, 2 * kPi, 0.05);
  ASSERT_EQ(UvChart_cut_curvature(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data()), 1);
  // The slit: a path of `rows` edges from the rim to the pole.
  EXPECT_EQ(c.seam_corners(), 2 * rows);
  EXPECT_TRUE(c.map_clear());
  // A narrow strip: no vertex lies farther than 0.1 sqrt(area) inside.
  Cascade strip;
  test::Mesh_grid(strip.geo.get(), 40, 1, true);
  strip.setup();
  EXPECT_EQ(UvChart_cut_curvature(&strip.m, strip.faces.data(), strip.count(), strip.uf.data(), strip.map.data()),
            0);
}

TEST(UvCascade, HemisphereUnfoldsThroughTheCascade) {
  Cascade c;
  test::Sphere_cap(c.geo.get(), 24, 8, kPi / 2, 1.0);
  c.setup();
  c.m.auto_split = 1;
  ASSERT_EQ(UvChart_unfold(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), 0), 1);
  for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
  EXPECT_TRUE(c.map_clear());
  // Analytic first: the cap is an equal-area sphere layout (result 3).
  Cascade a;
  test::Sphere_cap(a.geo.get(), 24, 8, kPi / 2, 1.0);
  a.setup();
  a.m.auto_split = 1;
  EXPECT_EQ(UvChart_unfold(&a.m, a.faces.data(), a.count(), a.uf.data(), a.map.data(), 1), 3);
}

// More than 100,000 faces fail before any solve when the checks are on;
// exactly 100,000 pass (the grid is planar, so its projection is taken).
TEST(UvCascade, TooManyFacesFailBeforeASolve) {
  for (const bool extra : {false, true}) {
    Cascade c;
    test::Mesh_grid(c.geo.get(), 400, 250, false);
    if (extra) {
      std::vector<Vec3> p;
      for (uint64_t i = 0; i < c.geo->positions.x.count; ++i) p.push_back(VectorArray_get(&c.geo->positions, i));
      test::FaceList f = test::Mesh_faces(c.geo.get());
      p.push_back(Vec3{0.5f, -0.5f, 0});
      f.push_back({0, uint32_t(p.size() - 1), 1});
      test::Mesh_set(c.geo.get(), p, f);
    }
    c.setup();
    c.m.auto_split = 1;
    ASSERT_EQ(c.count(), extra ? 100001u : 100000u);
    EXPECT_EQ(UvChart_unfold(&c.m, c.faces.data(), c.count(), c.uf.data(), c.map.data(), 0), extra ? 0 : 1);
  }
}

// The loop body over a list of charts: a closed cube fails (2), a tube
// is laid out analytically (3), a flat grid is solved (0).
TEST(UvCascade, WorkerCountChartRangeStatusBytes) {
  OneChart c;
  {
    test::Mesh sphere, tube, grid;
    test::Mesh_unit_cube(sphere.get());
    test::Tube(tube.get(), 16, 4, 2 * kPi, true, 1.0, 1.0, 2.0);
    test::Mesh_grid(grid.get(), 5, 5, false);
    std::vector<Vec3> p;
    test::FaceList f;
    uint32_t base = 0;
    for (Geometry* g : {sphere.get(), tube.get(), grid.get()}) {
      const float dx = 10.0f * base;
      for (uint64_t i = 0; i < g->positions.x.count; ++i) {
        Vec3 q = VectorArray_get(&g->positions, i);
        q.x += dx;
        p.push_back(q);
      }
      for (auto face : test::Mesh_faces(g)) {
        for (auto& k : face) k += uint32_t(p.size() - g->positions.x.count);
        f.push_back(face);
      }
      ++base;
    }
    test::Mesh_set(c.geo.get(), p, f);
  }
  c.build();
  c.m.auto_split = 1;
  const uint32_t ns = 6, nt = 64, ng = 25;
  ASSERT_EQ(c.count(), ns + nt + ng);
  std::vector<uint32_t> offsets = {0, ns, ns + nt, ns + nt + ng};
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t f = offsets[k]; f < offsets[k + 1]; ++f) c.m.face_chart[f] = k;
  std::vector<uint32_t> uf(c.m.corner_count), map(c.m.corner_count, kUvNone), charts = {0, 1, 2};
  std::vector<uint8_t> status(3, 9);
  UvSolveRange r{&c.m, offsets.data(), c.faces.data(), charts.data(), uf.data(), map.data(), status.data(), 1};
  UvUnwrap_solve_chart_range(&r, 0, 0, 3);
  EXPECT_EQ(status[0], 2);
  EXPECT_EQ(status[1], 3);
  EXPECT_EQ(status[2], 0);
}

}  // namespace
}  // namespace brim

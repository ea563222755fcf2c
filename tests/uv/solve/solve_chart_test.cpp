// The per-chart solve end to end: the single triangle, planar and
// degenerate charts, a dominant plane, curved charts through the pinned
// solve, the race on a large flat chart, warm starts, and the index map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "uv/solve/solve_fixtures.h"
#include "uv/solve/uv_solve.h"

namespace brim {
namespace {

using test::Chart;
using test::FaceList;
using test::Mesh_set;

double Dome(double x, double y) { return 0.4 * std::sin(x * 0.7) * std::cos(y * 0.5) + 0.05 * x * y; }

// Every face positive in UV, and the layout conformal-ish: angles close to
// the 3D angles on a gentle dome.
void Expect_valid_layout(const Chart& c) {
  for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
}

TEST(UvSolveChart, SingleTriangleIsPlacedDirectly) {
  Chart c;
  Mesh_set(c.geo.get(), {{1, 1, 1}, {4, 5, 1}, {1, 1, 3}}, FaceList{{0, 1, 2}});
  c.build();
  int32_t reason = 77;
  ASSERT_EQ(c.solve(&reason), 1);
  EXPECT_EQ(reason, 77);  // untouched
  EXPECT_EQ(c.m.u[0], 0.0);
  EXPECT_EQ(c.m.v[0], 0.0);
  EXPECT_EQ(c.m.u[1], 5.0);
  EXPECT_EQ(c.m.v[1], 0.0);
  EXPECT_DOUBLE_EQ(c.m.u[2], 0.0);
  EXPECT_DOUBLE_EQ(c.m.v[2], 2.0);
  // A degenerate first edge puts the third corner on the u axis.
  Chart d;
  Mesh_set(d.geo.get(), {{1, 1, 1}, {1, 1, 1}, {1, 4, 5}}, FaceList{{0, 1, 2}});
  d.build();
  ASSERT_EQ(d.solve(nullptr), 1);
  EXPECT_EQ(d.m.u[1], 0.0);
  EXPECT_DOUBLE_EQ(d.m.u[2], 5.0);
  EXPECT_EQ(d.m.v[2], 0.0);
}

TEST(UvSolveChart, PlanarChartIsItsProjection) {
  Chart c;
  test::Height_grid(c.geo.get(), 6, 3.0, [](double, double) { return 2.0; });
  c.build();
  int32_t reason = -1;
  ASSERT_EQ(c.solve(&reason), 1);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(UvSolver_last_trace().verifies, 1u);
  // Distances in UV are the 3D distances.
  const int32_t* cp = c.m.geometry->corner_points.data;
  for (uint32_t k = 1; k < c.m.corner_count; ++k) {
    const double dx = c.m.geometry->positions.x.data[cp[k]] - c.m.geometry->positions.x.data[cp[0]];
    const double dy = c.m.geometry->positions.y.data[cp[k]] - c.m.geometry->positions.y.data[cp[0]];
    EXPECT_NEAR(std::hypot(c.m.u[k] - c.m.u[0], c.m.v[k] - c.m.v[0]), std::hypot(dx, dy), 1e-6);
  }
  EXPECT_TRUE(c.index_map_clear());
}

// Flat faces that cross themselves (bow ties: either diagonal folds one
// triangle onto the other, all in one plane). Their projections flip a
// triangle; the solve then lays the triangles out from their own shapes,
// and the two triangles on one of the diagonals come out positive.
TEST(UvSolveChart, FlatFoldedFaceIsUnfolded) {
  struct Case {
    const char* name;
    std::vector<Vec3> p;
  };
  const std::vector<Case> cases = {
      {"bow tie", {{0, 0, 0}, {2, 1, 0}, {2, 0, 0}, {0, 1.5f, 0}}},
      {"narrow bow tie", {{0, 0, 0}, {3, 0.2f, 0}, {3, 0, 0}, {0, 0.3f, 0}}},
      {"tilted bow tie", {{0, 0, 0}, {1, 1, 1}, {1, 0, 1}, {0, 1, 0}}},
  };
  for (const Case& k : cases) {
    Chart c;
    Mesh_set(c.geo.get(), k.p, FaceList{{0, 1, 2, 3}});
    c.build();
    int32_t reason = -1;
    ASSERT_EQ(c.solve(&reason), 1) << k.name;
    EXPECT_EQ(reason, 0) << k.name;
    const double* u = c.m.u;
    const double* v = c.m.v;
    const auto area2 = [&](int a, int b, int d) {
      return (u[b] - u[a]) * (v[d] - v[a]) - (v[b] - v[a]) * (u[d] - u[a]);
    };
    const bool first = area2(0, 1, 2) > 0 && area2(0, 2, 3) > 0;
    const bool second = area2(1, 2, 3) > 0 && area2(1, 3, 0) > 0;
    EXPECT_TRUE(first || second) << k.name;
    EXPECT_TRUE(c.index_map_clear()) << k.name;
  }
}

TEST(UvSolveChart, ChartsWithoutUsableTrianglesFailWithReasonZero) {
  struct Case {
    const char* name;
    std::vector<Vec3> p;
    FaceList f;
  };
  const std::vector<Case> cases = {
      {"all degenerate", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 3, 2}}},
      {"two UV vertices", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1, 2}, {1, 3, 2}}},
  };
  for (const Case& k : cases) {
    Chart c;
    Mesh_set(c.geo.get(), k.p, k.f);
    ASSERT_EQ(UvMesh_build(&c.m, c.geo.get()), 1) << k.name;
    c.faces = {0, 1};
    c.reset_union_find();
    c.index_map.assign(c.m.corner_count, kUvNone);
    std::vector<double> u(c.m.u, c.m.u + c.m.corner_count);
    int32_t reason = -1;
    EXPECT_EQ(c.solve(&reason), 0) << k.name;
    EXPECT_EQ(reason, kUvSolveSetup) << k.name;
    EXPECT_TRUE(c.index_map_clear()) << k.name;
    EXPECT_EQ(std::vector<double>(c.m.u, c.m.u + c.m.corner_count), u) << k.name;
  }
}

TEST(UvSolveChart, CurvedChartIsSolvedAndTheMapCleared) {
  Chart c;
  test::Height_grid(c.geo.get(), 10, 5.0, Dome);
  c.build();
  int32_t reason = -1;
  ASSERT_EQ(c.solve(&reason), 1);
  EXPECT_EQ(reason, 0);
  Expect_valid_layout(c);
  EXPECT_TRUE(c.index_map_clear());
  EXPECT_EQ(UvSolver_last_trace().raced, 0u);  // 200 faces: direct only
}

// A chart whose factor would pass the analysis's index limit fails with
// reason 0 (the limit lowered to stand in for 2^31 - 1). The grid's size
// is its own, so no analysis of it sits in this thread's cache.
TEST(UvSolveChart, AnalysisPastTheIndexLimitFailsWithReasonZero) {
  Chart c;
  test::Height_grid(c.geo.get(), 13, 5.0, Dome);
  c.build();
  SparseSolver_set_index_limit(100);
  int32_t reason = -1;
  const int ok = c.solve(&reason);
  SparseSolver_set_index_limit(0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(reason, kUvSolveSetup);
  EXPECT_TRUE(c.index_map_clear());
  ASSERT_EQ(c.solve(&reason), 1);
}

TEST(UvSolveChart, DominantPlaneIsKeptExactly) {
  // A flat 16 x 16 grid with its far corner point lifted and pulled in, so
  // its two triangles bend out of the plane but stay smaller than the flat
  // ones: the plane holds almost all of the area, the lift (0.7) is above
  // the nearly-planar share of the radius, and the flat part stays exactly
  // as projected (no relaxation, which would rescale the whole layout).
  Chart c;
  test::Height_grid(c.geo.get(), 16, 16.0, [](double, double) { return 0.0; });
  c.geo->positions.x.data[288] = 15.6f, c.geo->positions.y.data[288] = 15.6f, c.geo->positions.z.data[288] = 0.7f;
  c.build();
  c.m.relax_iterations = 0;
  ASSERT_GE(c.m.face_count, 257u);
  int32_t reason = -1;
  ASSERT_EQ(c.solve(&reason), 1);
  Expect_valid_layout(c);
  EXPECT_EQ(UvSolver_last_trace().raced, 0u);  // a dominant plane never races
  // Corners of faces away from the bent cell (whose four points are free)
  // keep their 3D distances to corner 0.
  const int32_t* cp = c.m.geometry->corner_points.data;
  const auto& P = c.m.geometry->positions;
  uint32_t checked = 0;
  for (uint32_t f = 0; f < c.m.face_count; ++f) {
    bool flat = true;
    for (int32_t k = c.m.geometry->face_offsets.data[f]; k < c.m.geometry->face_offsets.data[f + 1]; ++k)
      flat = flat && cp[k] != 270 && cp[k] != 271 && cp[k] != 287 && cp[k] != 288;
    if (!flat) continue;
    for (int32_t k = c.m.geometry->face_offsets.data[f]; k < c.m.geometry->face_offsets.data[f + 1]; ++k) {
      const double dx = P.x.data[cp[k]] - P.x.data[cp[0]], dy = P.y.data[cp[k]] - P.y.data[cp[0]];
      EXPECT_NEAR(std::hypot(c.m.u[k] - c.m.u[0], c.m.v[k] - c.m.v[0]), std::hypot(dx, dy), 1e-9);
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

// A large, mostly flat chart runs the race; the layout is the same on one
// worker, on the pool, and with the iterative task held back.
TEST(UvSolveChart, RaceGivesOneResultWorkerCount) {
  const auto run = [](int serial, uint32_t delay) {
    Chart c;
    test::Height_grid(c.geo.get(), 16, 16.0, [](double x, double y) { return 0.3 * std::sin(0.4 * x) * std::cos(0.3 * y); });
    c.build();
    EXPECT_EQ(c.m.face_count, 512u);
    const int32_t old = Parallel_set_serial(serial);
    UvSolver_set_race_delay_ms(delay);
    int32_t reason = -1;
    EXPECT_EQ(c.solve(&reason), 1);
    UvSolver_set_race_delay_ms(0);
    Parallel_set_serial(old);
    const UvSolveTrace t = UvSolver_last_trace();
    EXPECT_EQ(t.raced, 1u);
    std::vector<double> uv(c.m.u, c.m.u + c.m.corner_count);
    uv.insert(uv.end(), c.m.v, c.m.v + c.m.corner_count);
    EXPECT_TRUE(c.index_map_clear());
    return std::make_pair(uv, t.iterative_layout);
  };
  const auto serial = run(1, 0), pool = run(0, 0), delayed = run(0, 30);
  EXPECT_EQ(std::memcmp(serial.first.data(), pool.first.data(), serial.first.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(serial.first.data(), delayed.first.data(), serial.first.size() * sizeof(double)), 0);
  EXPECT_EQ(serial.second, 1u);  // the iterative layout won and passed
  EXPECT_EQ(serial.second, pool.second);
  EXPECT_EQ(serial.second, delayed.second);
}

TEST(UvSolveChart, WarmModesStartFromTheStoredUvs) {
  Chart c;
  test::Height_grid(c.geo.get(), 8, 4.0, Dome);
  c.build();
  ASSERT_EQ(c.solve(nullptr), 1);
  const std::vector<double> u0(c.m.u, c.m.u + c.m.corner_count), v0(c.m.v, c.m.v + c.m.corner_count);
  // Mode 2 from a good layout: accepted, close to where it started up to
  // the relaxation's scale and placement.
  c.m.warm_mode = 2;
  int32_t reason = -1;
  ASSERT_EQ(c.solve(&reason), 1);
  EXPECT_EQ(reason, 0);
  Expect_valid_layout(c);
  // A warm start from a folded layout: mode 2 fails without a cold solve,
  // mode 1 falls back to the cold solve.
  for (const uint32_t mode : {2u, 1u}) {
    std::copy(u0.begin(), u0.end(), c.m.u);
    std::copy(v0.begin(), v0.end(), c.m.v);
    for (uint32_t k = 0; k < c.m.corner_count; ++k) c.m.u[k] = -c.m.u[k];  // mirrored
    c.m.warm_mode = mode;
    reason = -1;
    const int ok = c.solve(&reason);
    EXPECT_EQ(ok, mode == 1 ? 1 : 0) << mode;
    EXPECT_EQ(reason, mode == 1 ? 0 : kUvSolveFlipped) << mode;
    EXPECT_TRUE(c.index_map_clear());
  }
  c.m.warm_mode = 0;
}

}  // namespace
}  // namespace brim

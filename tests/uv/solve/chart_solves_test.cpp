// The chart solves on their own: conjugate gradients, the Laplacian factor
// and the relaxation; and the verification's reasons and repairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "uv/solve/solve_fixtures.h"
#include "uv/solve/uv_solve.h"
#include "uv/sparse/uv_sparse.h"

namespace brim {
namespace {

using test::FaceList;
using test::Mesh_set;

// Triangle records of a flat fan of `k` triangles around vertex 0 (vertices
// 1..k on a circle, closed when `closed`), with UVs equal to the positions.
struct Fan {
  std::vector<UvTriangle> tris;
  std::vector<double> layout;
  uint32_t n = 0;
};

Fan Flat_fan(uint32_t k, bool closed) {
  Fan f;
  f.n = k + (closed ? 1 : 2);
  const uint32_t ring = closed ? k : k + 1;
  std::vector<double> p(3 * f.n, 0.0);
  for (uint32_t i = 0; i < ring; ++i) {
    const double a = (closed ? 2 * M_PI : M_PI) * i / k;
    p[3 * (i + 1)] = std::cos(a);
    p[3 * (i + 1) + 1] = std::sin(a);
  }
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t b = 1 + i, c = closed ? 1 + (i + 1) % k : 2 + i;
    UvTriangle t;
    const double* pa = &p[0];
    const double ab[3] = {p[3 * b], p[3 * b + 1], 0}, ac[3] = {p[3 * c], p[3 * c + 1], 0};
    const double area2 = std::fabs(ab[0] * ac[1] - ab[1] * ac[0]);
    EXPECT_EQ(UvTriangle_make(&t, 0, b, c, pa, &p[3 * b], &p[3 * c], area2), 1);
    f.tris.push_back(t);
  }
  for (uint32_t i = 0; i < f.n; ++i) f.layout.push_back(p[3 * i]), f.layout.push_back(p[3 * i + 1]);
  return f;
}

TEST(UvIterativeSolve, ZeroRightHandSideGivesZeroAtOnce) {
  Fan f = Flat_fan(6, true);
  UvSystem s;
  ASSERT_EQ(UvSystem_build(&s, f.tris.data(), f.tris.size(), f.n), 1);
  std::vector<double> b(2 * f.n, 0.0), x(2 * f.n, 5.0);
  EXPECT_EQ(UvSolver_iterative_solve(f.n, s.row_starts, s.columns, s.L, s.K, b.data(), x.data()), 1);
  for (const double v : x) EXPECT_EQ(v, 0.0);
  UvSystem_free(&s);
}

TEST(UvIterativeSolve, MissingOrNonPositiveDiagonalFails) {
  // Row 1 without a diagonal entry; then with a zero diagonal.
  const uint32_t rs[3] = {0, 2, 3};
  const uint32_t cols[3] = {0, 1, 0};
  const double L[3] = {2, -1, -1}, K[3] = {0, 0, 0};
  const double b[4] = {1, 0, 1, 0};
  double x[4];
  EXPECT_EQ(UvSolver_iterative_solve(2, rs, cols, L, K, b, x), 0);
  const uint32_t rs2[3] = {0, 2, 4};
  const uint32_t cols2[4] = {0, 1, 0, 1};
  const double L2[4] = {2, -1, -1, 0}, K2[4] = {0, 0, 0, 0};
  EXPECT_EQ(UvSolver_iterative_solve(2, rs2, cols2, L2, K2, b, x), 0);
}

TEST(UvIterativeSolve, SolvesAPinnedConformalSystem) {
  // The pinned chart system of a fan: CG and the direct solve agree.
  Fan f = Flat_fan(8, false);
  UvSystem s;
  ASSERT_EQ(UvSystem_build(&s, f.tris.data(), f.tris.size(), f.n), 1);
  const uint32_t nnz = s.row_starts[f.n];
  std::vector<double> L(s.L, s.L + nnz), K(s.K, s.K + nnz);
  const auto pinned = [&](uint32_t i) { return i == 1 || i == f.n - 1; };
  for (uint32_t i = 0; i < f.n; ++i) {
    for (uint32_t e = s.row_starts[i]; e < s.row_starts[i + 1]; ++e) {
      if (pinned(i) || pinned(s.columns[e])) L[e] = i == s.columns[e] ? 1 : 0, K[e] = 0;
    }
  }
  std::vector<double> b(2 * f.n, 0.0);
  for (uint32_t i = 0; i < f.n; ++i)
    if (!pinned(i)) b[2 * i] = 0.1 * i, b[2 * i + 1] = -0.05 * i;
  std::vector<double> x(2 * f.n), y(2 * f.n);
  ASSERT_EQ(UvSolver_iterative_solve(f.n, s.row_starts, s.columns, L.data(), K.data(), b.data(), x.data()), 1);
  SparseAnalysis* a = SparseSolver_analyze_cached(f.n, s.row_starts, s.columns, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(SparseSolver_factor_hermitian(a, L.data(), K.data()), 1);
  ASSERT_EQ(SparseSolver_solve(a, L.data(), b.data(), y.data()), 1);
  for (uint32_t i = 0; i < 2 * f.n; ++i) EXPECT_NEAR(x[i], y[i], 1e-9) << i;
  SparseAnalysis_destroy(a);
  UvSystem_free(&s);
}

struct RelaxCase {
  Fan f;
  UvSystem s{};
  SparseAnalysis* a = nullptr;
  explicit RelaxCase(Fan fan) : f(std::move(fan)) {
    EXPECT_EQ(UvSystem_build(&s, f.tris.data(), f.tris.size(), f.n), 1);
    a = SparseSolver_analyze_cached(f.n, s.row_starts, s.columns, nullptr);
  }
  ~RelaxCase() {
    SparseAnalysis_destroy(a);
    UvSystem_free(&s);
  }
  int relax(std::vector<double>& x, uint32_t it) {
    return UvSolver_relax(a, s.row_starts, s.columns, f.n, f.tris.size(), f.tris.data(), x.data(), it);
  }
};

TEST(UvRelax, NoIterationsGiveTheScaledStart) {
  RelaxCase rc(Flat_fan(7, true));
  // The start: the isometric layout scaled by 3 and moved.
  std::vector<double> x(rc.f.layout);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 3 * x[i] + (i % 2 ? -2.0 : 5.0);
  ASSERT_EQ(rc.relax(x, 0), 1);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], rc.f.layout[i], 1e-12) << i;
}

TEST(UvRelax, ClockwiseStartIsRefusedAndKept) {
  RelaxCase rc(Flat_fan(6, true));
  std::vector<double> x(rc.f.layout);
  x[2 * 3] = 0.2, x[2 * 3 + 1] = -0.9;  // folds two triangles over
  const std::vector<double> before = x;
  EXPECT_EQ(rc.relax(x, 5), 0);
  EXPECT_EQ(x, before);
  EXPECT_EQ(rc.a->laplacian_state, 0);
}

TEST(UvRelax, StretchedLayoutRelaxesTowardsTheIsometry) {
  RelaxCase rc(Flat_fan(9, false));
  std::vector<double> x(rc.f.layout);
  for (size_t i = 0; i < x.size(); i += 2) x[i] *= 2.5;
  ASSERT_EQ(rc.relax(x, 24), 1);
  // Rigid up to rotation: every edge length comes back.
  for (const UvTriangle& t : rc.f.tris) {
    const auto len = [&](const std::vector<double>& p, uint32_t i, uint32_t j) {
      return std::hypot(p[2 * i] - p[2 * j], p[2 * i + 1] - p[2 * j + 1]);
    };
    EXPECT_NEAR(len(x, t.a, t.b), len(rc.f.layout, t.a, t.b), 0.05);
    EXPECT_NEAR(len(x, t.b, t.c), len(rc.f.layout, t.b, t.c), 0.05);
  }
}

TEST(UvLaplacianFactor, FactorsOnceAndAFailureStays) {
  RelaxCase rc(Flat_fan(6, true));
  const uint32_t* rs = rc.s.row_starts;
  ASSERT_EQ(UvSolver_laplacian_factor(rc.a, rs, rc.s.columns, rc.f.n, rc.f.tris.size(), rc.f.tris.data()), 1);
  EXPECT_EQ(rc.a->laplacian_state, 1);
  rc.a->real_values[0] = 42;
  ASSERT_EQ(UvSolver_laplacian_factor(rc.a, rs, rc.s.columns, rc.f.n, rc.f.tris.size(), rc.f.tris.data()), 1);
  EXPECT_EQ(rc.a->real_values[0], 42.0);
  // A record whose factorisation failed does not try again.
  RelaxCase bad(Flat_fan(6, true));
  bad.a->laplacian_state = -1;
  EXPECT_EQ(UvSolver_laplacian_factor(bad.a, bad.s.row_starts, bad.s.columns, bad.f.n, bad.f.tris.size(),
                                      bad.f.tris.data()),
            0);
  EXPECT_EQ(bad.a->real_values.size, 0u);
  // A degenerate triangle (zero gradients) leaves its vertex without a
  // pivot: the factorisation fails and stays failed.
  RelaxCase deg(Flat_fan(6, true));
  for (UvTriangle& t : deg.f.tris) {
    if (t.b == 3 || t.c == 3) std::fill(t.gx, t.gx + 3, 0.0), std::fill(t.gy, t.gy + 3, 0.0);
  }
  EXPECT_EQ(UvSolver_laplacian_factor(deg.a, deg.s.row_starts, deg.s.columns, deg.f.n, deg.f.tris.size(),
                                      deg.f.tris.data()),
            0);
  EXPECT_EQ(deg.a->laplacian_state, -1);
}

// ------------------------------------------------------------ verification

TEST(UvAreaSpread, EqualScaleIsZeroSpread) {
  Fan f = Flat_fan(6, true);
  EXPECT_TRUE(UvSolver_area_spread_ok(f.tris.data(), f.tris.size(), f.layout.data(), 0.0));
  Fan g = Flat_fan(2, false);
  std::vector<double> x = g.layout;
  EXPECT_TRUE(UvSolver_area_spread_ok(g.tris.data(), g.tris.size(), x.data(), 0.0));
  x[2 * 3] *= 4, x[2 * 3 + 1] *= 4;  // vertex 3 only in the second triangle
  // Ratios 1 and 4 at equal weights: V = 0.5303 about the chart ratio
  // ln 2.5, half its root 0.3641.
  EXPECT_FALSE(UvSolver_area_spread_ok(g.tris.data(), g.tris.size(), x.data(), 0.36));
  EXPECT_TRUE(UvSolver_area_spread_ok(g.tris.data(), g.tris.size(), x.data(), 0.37));
}

TEST(UvOverlap, SharedEdgesAndVerticesAreNotOverlaps) {
  Fan f = Flat_fan(12, true);
  EXPECT_TRUE(UvLayout_no_overlap(f.tris.data(), f.tris.size(), f.layout.data()));
  // Pull one ring vertex across its neighbours: triangles overlap.
  std::vector<double> x = f.layout;
  x[2 * 4] = std::cos(2 * M_PI * 5.5 / 12) * 0.9, x[2 * 4 + 1] = std::sin(2 * M_PI * 5.5 / 12) * 0.9;
  EXPECT_FALSE(UvLayout_no_overlap(f.tris.data(), f.tris.size(), x.data()));
}

TEST(UvUntangle, RepairsAFlipAndGivesUpWhenEverythingIsFixed) {
  test::Chart c;
  test::Height_grid(c.geo.get(), 8, 8.0, [](double, double) { return 0.0; });
  c.build();
  // Grid layout equal to the positions, with one interior vertex pushed
  // over its neighbours.
  std::vector<UvTriangle> tris;
  const uint32_t n = 81;
  std::vector<double> p(3 * n), x(2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    p[3 * i] = i % 9, p[3 * i + 1] = i / 9, p[3 * i + 2] = 0;
    x[2 * i] = p[3 * i], x[2 * i + 1] = p[3 * i + 1];
  }
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t xx = 0; xx < 8; ++xx) {
      const uint32_t a = y * 9 + xx, b = a + 1, cc = a + 9, d = cc + 1;
      UvTriangle t;
      ASSERT_EQ(UvTriangle_make(&t, a, b, d, &p[3 * a], &p[3 * b], &p[3 * d], 1.0), 1);
      tris.push_back(t);
      ASSERT_EQ(UvTriangle_make(&t, a, d, cc, &p[3 * a], &p[3 * d], &p[3 * cc], 1.0), 1);
      tris.push_back(t);
    }
  }
  UvSystem s;
  ASSERT_EQ(UvSystem_build(&s, tris.data(), tris.size(), n), 1);
  const uint32_t centre = 4 * 9 + 4;
  x[2 * centre] += 1.7;
  std::vector<uint8_t> fixed(n, 0);
  std::vector<double> y = x;
  EXPECT_TRUE(UvSolver_untangle_flips(tris.data(), tris.size(), n, y.data(), s.row_starts, s.columns, fixed.data()));
  for (const UvTriangle& t : tris) {
    const double d = (y[2 * t.b] - y[2 * t.a]) * (y[2 * t.c + 1] - y[2 * t.a + 1]) -
                     (y[2 * t.b + 1] - y[2 * t.a + 1]) * (y[2 * t.c] - y[2 * t.a]);
    EXPECT_GT(d, 0);
  }
  std::fill(fixed.begin(), fixed.end(), 1);
  y = x;
  EXPECT_FALSE(UvSolver_untangle_flips(tris.data(), tris.size(), n, y.data(), s.row_starts, s.columns, fixed.data()));
  EXPECT_EQ(y, x);
  UvSystem_free(&s);
}

// Up to 16 flipped triangles are untangled, 17 are left as they are. Each
// displaced grid vertex crosses one link edge near its middle, flipping
// one triangle (counted here by the orientation formula).
TEST(UvRepairFlips, SixteenAreRepairedSeventeenAreNot) {
  const uint32_t w = 21, n = w * w;
  std::vector<double> p(3 * n, 0.0), x(2 * n);
  for (uint32_t i = 0; i < n; ++i) p[3 * i] = i % w, p[3 * i + 1] = i / w;
  std::vector<UvTriangle> tris;
  for (uint32_t y = 0; y + 1 < w; ++y) {
    for (uint32_t xx = 0; xx + 1 < w; ++xx) {
      const uint32_t a = y * w + xx, b = a + 1, c = a + w, d = c + 1;
      UvTriangle t;
      ASSERT_EQ(UvTriangle_make(&t, a, b, d, &p[3 * a], &p[3 * b], &p[3 * d], 1.0), 1);
      tris.push_back(t);
      ASSERT_EQ(UvTriangle_make(&t, a, d, c, &p[3 * a], &p[3 * d], &p[3 * c], 1.0), 1);
      tris.push_back(t);
    }
  }
  UvSystem s;
  ASSERT_EQ(UvSystem_build(&s, tris.data(), tris.size(), n), 1);
  const auto flips = [&](const std::vector<double>& y) {
    uint64_t k = 0;
    for (const UvTriangle& t : tris) {
      const double d = (y[2 * t.b] - y[2 * t.a]) * (y[2 * t.c + 1] - y[2 * t.a + 1]) -
                       (y[2 * t.b + 1] - y[2 * t.a + 1]) * (y[2 * t.c] - y[2 * t.a]);
      k += !(d > 0);
    }
    return k;
  };
  std::vector<uint8_t> fixed(n, 0);
  for (uint32_t i = 0; i < n; ++i) fixed[i] = i % w == 0 || i % w == w - 1 || i < w || i >= n - w;
  for (const uint32_t count : {16u, 17u}) {
    for (uint32_t i = 0; i < n; ++i) x[2 * i] = p[3 * i], x[2 * i + 1] = p[3 * i + 1];
    uint32_t placed = 0;
    for (uint32_t gy = 2; gy < w - 2 && placed < count; gy += 4) {
      for (uint32_t gx = 2; gx < w - 2 && placed < count; gx += 4, ++placed) {
        const uint32_t v = gy * w + gx;
        x[2 * v] += 1.05;
        x[2 * v + 1] += 0.5;
      }
    }
    ASSERT_EQ(placed, count);
    ASSERT_EQ(flips(x), count);
    std::vector<double> y = x;
    const uint64_t left = UvSolver_repair_flips(tris.data(), tris.size(), n, y.data(), s.row_starts, s.columns, fixed.data());
    if (count == 16) {
      EXPECT_EQ(left, 0u);
      EXPECT_EQ(flips(y), 0u);
    } else {
      EXPECT_EQ(left, 17u);
      EXPECT_EQ(y, x);
    }
  }
  UvSystem_free(&s);
}

// The verification on layouts of a small flat grid chart: each reason from
// a layout built to show it.
TEST(UvVerify, ReasonsForLayoutsBuiltToFail) {
  test::Chart c;
  test::Height_grid(c.geo.get(), 4, 4.0, [](double, double) { return 0.0; });
  c.build();
  int32_t reason = -1;
  ASSERT_EQ(c.solve(&reason), 1);  // planar: accepted as projected
  ASSERT_EQ(reason, 0);
  // Rebuild the verifier's inputs by hand: vertices numbered as the solve
  // does (corners in face order), triangles from the faces.
  UvMesh* m = &c.m;
  std::vector<uint32_t> map(m->corner_count, kUvNone);
  uint32_t n = 0;
  const int32_t* off = m->geometry->face_offsets.data;
  for (uint32_t f = 0; f < m->face_count; ++f)
    for (int32_t k = off[f]; k < off[f + 1]; ++k)
      if (map[c.uf[k]] == kUvNone) map[c.uf[k]] = n++;
  std::vector<double> base(2 * n), pos(3 * n);
  for (uint32_t k = 0; k < m->corner_count; ++k) {
    const uint32_t v = map[c.uf[k]];
    const int32_t pt = m->geometry->corner_points.data[k];
    pos[3 * v] = m->geometry->positions.x.data[pt], pos[3 * v + 1] = m->geometry->positions.y.data[pt], pos[3 * v + 2] = 0;
    base[2 * v] = pos[3 * v], base[2 * v + 1] = pos[3 * v + 1];
  }
  std::vector<UvTriangle> tris;
  uint32_t overlap_tests = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    const uint32_t a = map[c.uf[off[f]]], b = map[c.uf[off[f] + 1]], d = map[c.uf[off[f] + 2]];
    UvTriangle t;
    ASSERT_EQ(UvTriangle_make(&t, a, b, d, &pos[3 * a], &pos[3 * b], &pos[3 * d], 2 * m->face_area[f]), 1);
    tris.push_back(t);
  }
  const auto verify = [&](std::vector<double> x) {
    UvVerifier v{m,           c.faces.data(), m->face_count, c.uf.data(), map.data(), n,       m->corner_count,
                 tris.data(), tris.size(),    nullptr,       0,           0,          nullptr, 0};
    const int32_t r = UvVerifier_verify(&v, x.data());
    UvVerifier_free(&v);
    overlap_tests = v.overlap_tests;
    return r;
  };
  // A disc with its outer loop counter-clockwise needs no pairwise test.
  EXPECT_EQ(verify(base), 0);
  EXPECT_EQ(overlap_tests, 0u);
  // Vertex numbers of grid point (x, y).
  const auto vid = [&](uint32_t gx, uint32_t gy) {
    for (uint32_t k = 0; k < m->corner_count; ++k)
      if (m->geometry->corner_points.data[k] == static_cast<int32_t>(gy * 5 + gx)) return map[c.uf[k]];
    return kUvNone;
  };
  {
    // A flipped triangle: the grid corner (4, 0), in one triangle only,
    // folded back over its edge.
    std::vector<double> x = base;
    x[2 * vid(4, 0)] = 2.5, x[2 * vid(4, 0) + 1] = 0.8;
    EXPECT_EQ(verify(x), kUvSolveFlipped);
  }
  {
    // A collapsed triangle: the corner (0, 4) almost on the diagonal of
    // its one triangle, area ratio 0.0005 of the chart's.
    std::vector<double> x = base;
    x[2 * vid(0, 4)] = 0.5, x[2 * vid(0, 4) + 1] = 3.5005;
    EXPECT_EQ(verify(x), kUvSolveCollapsed);
  }
  {
    // One triangle at singular-value ratio 9.5: corner (4, 0) moved along
    // u, found by bisection on the closed form of the ratio.
    const auto ratio = [](double bx) {
      const double F = bx * bx + (1 - bx) * (1 - bx) + 1, D = bx;
      const double r = std::sqrt(F * F - 4 * D * D);
      return std::sqrt((F + r) / (F - r));
    };
    double lo = 0.1, hi = 1.0;
    for (int i = 0; i < 200; ++i) ((ratio(0.5 * (lo + hi)) > 9.5) ? lo : hi) = 0.5 * (lo + hi);
    std::vector<double> x = base;
    x[2 * vid(4, 0)] = 3 + lo;
    EXPECT_EQ(verify(x), kUvSolveAnisotropic);
    // At ratio 7.5 it passes the anisotropy test (and the spread test
    // under its limit).
    lo = 0.1, hi = 1.0;
    for (int i = 0; i < 200; ++i) ((ratio(0.5 * (lo + hi)) > 7.5) ? lo : hi) = 0.5 * (lo + hi);
    x[2 * vid(4, 0)] = 3 + hi;
    const double spread = m->area_spread_limit;
    m->area_spread_limit = 10;
    EXPECT_EQ(verify(x), 0);
    m->area_spread_limit = spread;
  }
}

// Singular-value ratio 9 fails under the limit 8 on a triangle of normal
// size; a triangle whose area is at most 0.001 of the mean gets 8 x the
// limit and passes. The chart: 2000 unit right triangles and one tiny one,
// all apart, laid out isometrically except the one stretched by 9.
TEST(UvVerify, TinyTrianglesGetEightTimesTheAnisotropyLimit) {
  const uint32_t big = 2000;
  test::Chart c;
  std::vector<Vec3> p;
  FaceList f;
  for (uint32_t i = 0; i <= big; ++i) {
    const float s = i < big ? 1.0f : 0.01f, x = 2.0f * i;
    p.push_back(Vec3{x, 0, 0});
    p.push_back(Vec3{x + s, 0, 0});
    p.push_back(Vec3{x, s, 0});
    f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  Mesh_set(c.geo.get(), p, f);
  c.build();
  c.m.unfold_mode = 1;  // no box or spread tests: only the triangles
  const uint32_t n = 3 * (big + 1);
  std::vector<uint32_t> map(n, kUvNone);
  for (uint32_t k = 0; k < n; ++k) map[c.uf[k]] = k;
  std::vector<UvTriangle> tris(big + 1);
  std::vector<double> x(2 * n);
  for (uint32_t i = 0; i <= big; ++i) {
    double q[3][3];
    for (int k = 0; k < 3; ++k) {
      q[k][0] = p[3 * i + k].x, q[k][1] = p[3 * i + k].y, q[k][2] = 0;
      x[2 * (3 * i + k)] = q[k][0], x[2 * (3 * i + k) + 1] = q[k][1];
    }
    ASSERT_EQ(UvTriangle_make(&tris[i], 3 * i, 3 * i + 1, 3 * i + 2, q[0], q[1], q[2], 2 * c.m.face_area[i]), 1);
  }
  const auto stretch = [&](uint32_t i) {
    std::vector<double> y = x;
    for (int k = 1; k < 3; ++k) y[2 * (3 * i + k)] = x[2 * (3 * i)] + 9 * (x[2 * (3 * i + k)] - x[2 * (3 * i)]);
    return y;
  };
  const auto verify = [&](std::vector<double> y) {
    UvVerifier v{&c.m,        c.faces.data(), big + 1, c.uf.data(), map.data(), n,       n,
                 tris.data(), big + 1,        nullptr, 0,           0,          nullptr, 0};
    const int32_t r = UvVerifier_verify(&v, y.data());
    UvVerifier_free(&v);
    return r;
  };
  EXPECT_EQ(verify(x), 0);
  EXPECT_EQ(verify(stretch(big)), 0);                     // tiny: limit 64
  EXPECT_EQ(verify(stretch(7)), kUvSolveAnisotropic);  // normal size: limit 8
}

// Two separate triangles of one chart, laid out by hand.
struct TwoTriangles {
  test::Chart c;
  std::vector<UvTriangle> tris;
  std::vector<uint32_t> map;
  TwoTriangles(double big, double small) {
    std::vector<Vec3> p = {{0, 0, 0}, {static_cast<float>(big), 0, 0}, {0, static_cast<float>(big), 0},
                           {10, 10, 0}, {static_cast<float>(10 + small), 10, 0}, {10, static_cast<float>(10 + small), 0}};
    Mesh_set(c.geo.get(), p, FaceList{{0, 1, 2}, {3, 4, 5}});
    c.build();
    map.assign(6, kUvNone);
    for (uint32_t k = 0; k < 6; ++k) map[c.uf[k]] = k;
    for (uint32_t f = 0; f < 2; ++f) {
      const double* q = nullptr;
      (void)q;
      double pa[3] = {p[3 * f].x, p[3 * f].y, 0}, pb[3] = {p[3 * f + 1].x, p[3 * f + 1].y, 0},
             pc[3] = {p[3 * f + 2].x, p[3 * f + 2].y, 0};
      UvTriangle t;
      EXPECT_EQ(UvTriangle_make(&t, 3 * f, 3 * f + 1, 3 * f + 2, pa, pb, pc, 2 * c.m.face_area[f]), 1);
      tris.push_back(t);
    }
  }
  uint32_t overlap_tests = 0;
  int32_t verify(std::vector<double> x) {
    UvVerifier v{&c.m, c.faces.data(), 2, c.uf.data(), map.data(), 6, 6, tris.data(), 2, nullptr, 0, 0, nullptr, 0};
    const int32_t r = UvVerifier_verify(&v, x.data());
    UvVerifier_free(&v);
    overlap_tests = v.overlap_tests;
    return r;
  }
};

TEST(UvVerify, NestedLoopsNeedTheOverlapTest) {
  TwoTriangles t(4, 1);
  // Apart: two positive loops, no overlap.
  EXPECT_EQ(t.verify({0, 0, 4, 0, 0, 4, 10, 10, 11, 10, 10, 11}), 0);
  EXPECT_EQ(t.overlap_tests, 1u);
  // The small one inside the big one: boundaries never cross, loops are
  // simple, but the triangles overlap.
  EXPECT_EQ(t.verify({0, 0, 4, 0, 0, 4, 0.5, 0.5, 1.5, 0.5, 0.5, 1.5}), kUvSolveOverlap);
}

// A noted area spread stands for its own layout only: noted for a layout
// one coordinate apart it is measured again (the equal-area layout passes),
// noted for the very layout it decides the check.
TEST(UvVerify, NotedSpreadCountsForTheSameLayoutOnly) {
  TwoTriangles t(4, 1);
  const std::vector<double> x = {0, 0, 4, 0, 0, 4, 10, 10, 11, 10, 10, 11};
  std::vector<double> other = x;
  other[11] = 11.5;
  for (const bool same : {false, true}) {
    std::vector<double> y = x;
    UvVerifier v{&t.c.m, t.c.faces.data(), 2, t.c.uf.data(), t.map.data(), 6, 6, t.tris.data(), 2, nullptr, 0,
                 0,      nullptr,          0};
    UvVerifier_note_spread(&v, same ? x.data() : other.data(), DBL_MAX);
    EXPECT_EQ(UvVerifier_verify(&v, y.data()), same ? kUvSolveAreaSpread : 0) << same;
    UvVerifier_free(&v);
    EXPECT_EQ(v.spread_copy, nullptr);
  }
  EXPECT_EQ(UvSolver_area_spread(t.tris.data(), 2, x.data()), 0.0);
}

// One boundary crossing that no endpoint move of at most half way towards
// its triangle's other corners undoes (worked out by hand for all four
// endpoints and all six steps): the repair fails, reason 6, and the layout
// comes back as it was.
TEST(UvVerify, CrossingNoEndpointMoveUndoesIsReasonSix) {
  TwoTriangles t(std::sqrt(2.0), 0.775);
  // A's top edge from (1, 0) to (-1, 0) is crossed once, strictly, by B's
  // edge x = 0.1; B's third corner only touches A's top edge.
  const std::vector<double> x = {-1, 0, 0, -1, 1, 0, 0.1, -0.5, 0.1, 0.5, -0.5, 0};
  std::vector<double> y = x;
  UvVerifier v{&t.c.m, t.c.faces.data(), 2, t.c.uf.data(), t.map.data(), 6, 6, t.tris.data(), 2, nullptr, 0,
               0,      nullptr,          0};
  EXPECT_EQ(UvVerifier_verify(&v, y.data()), kUvSolveBoundary);
  EXPECT_EQ(v.repair_copy, nullptr);
  UvVerifier_free(&v);
  EXPECT_EQ(y, x);
}

}  // namespace
}  // namespace brim

// Orientation predicates on explicit, line-plane, three-plane and derived
// points against GMP rationals, with exact ties on integer lattices, nearly
// parallel planes and approximations that are tight, loose or missing (so the
// filters and the exact paths are both checked against the oracle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "gmp_oracle.h"
#include "gmp_scene.h"
#include "support/random.h"

namespace {

using gbx::PointRecord;
using gbx::PointStore;

TEST(GbxExpansion, SumThatCancelsIsOneZero) {
  const double e[2] = {std::ldexp(1.0, -60), 1.0};
  const double f[2] = {-std::ldexp(1.0, -60), -1.0};
  double h[4];
  const int n = gbx::expansion_sum(2, e, 2, f, h);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(h[0], 0.0);
  const int m = gbx::scale_expansion(2, e, 0.0, h);
  ASSERT_EQ(m, 1);
  EXPECT_EQ(h[0], 0.0);
}

TEST(GbxExplicitOrientation, IntegerTierWhenDifferencesAreNotExact) {
  // 0.75 - 2^-60 is not a double: the expansions cannot be used.
  const double t = std::ldexp(1.0, -60);
  const auto before = gbx::exact_counters().exact2.load();
  EXPECT_EQ(gbx::orient2d_exact(t, t, 0.75, 0.75, 1.5, 1.5), 0);   // on y = x
  EXPECT_EQ(gbx::orient2d_explicit(t, 0, 0.75, 0.75, 1.5, 1.5), -1);  // -0.75 t; the doubles give 0
  EXPECT_EQ(gbx::exact_counters().exact2.load() - before, 2u);
  // On the plane z = x, and above it.
  const double a[3] = {t, 0, t}, b[3] = {0.75, 0, 0.75}, c[3] = {t, 0.75, t}, d[3] = {0.75, 0.75, 0.75};
  EXPECT_EQ(gbx::orient3d_exact(a, b, c, d), 0);
  EXPECT_EQ(gbx::orient3d_explicit(a, b, c, d), 0);
  const double up[3] = {0.75, 0.75, 0.75 + std::ldexp(1.0, -40)};
  EXPECT_EQ(gbx::orient3d_exact(a, b, c, up), 1);
  const double c2[3] = {2 * t, 0.75, t};  // c off the plane by t: det = 0.75 t (0.75 - t)
  EXPECT_EQ(gbx::orient3d_explicit(a, b, c2, d), 1);
}

// GBX_TRACE_EXACT (read once; tests/env_tests.cmake sets it empty) prints one
// line per exact 2D fallback on implicit points, none for explicit ones.
TEST(GbxTraceExact, OneLinePerImplicitFallback) {
  PointStore s;
  const uint32_t p = gbx::PointStore_add_explicit(s, 0, 0, 0), q = gbx::PointStore_add_explicit(s, 2, 2, 2);
  const uint32_t a = gbx::PointStore_add_explicit(s, 1, 0, 0), b = gbx::PointStore_add_explicit(s, 0, 1, 0);
  const uint32_t c = gbx::PointStore_add_explicit(s, 0, 0, 1);
  PointRecord l{};
  l.err = std::numeric_limits<double>::infinity();
  l.kind = gbx::kLpi;
  const uint32_t refs[5] = {p, q, a, b, c};
  for (int i = 0; i < 5; ++i) l.refs[i] = refs[i];
  const uint32_t lpi = gbx::PointStore_add_implicit(s, l);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.orient2d(s.points[p], s.points[q], s.points[lpi], 0, 1), 0);  // (1/3, 1/3, 1/3) on the line
  EXPECT_EQ(s.orient2d(s.points[p], s.points[a], s.points[b], 0, 1), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!gbx::trace_exact_enabled()) {
    EXPECT_EQ(err, "");
    return;
  }
  EXPECT_EQ(err.rfind("o2 exact kinds 001 result 0 approx ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

#if BRIM_HAVE_GMP


using namespace gbx_test;

TEST(GbxExplicitOrientationOracle, FilteredAndExactAgreeWithGmp) {
  brim::test::Rng rng(11);
  Scene s(12);
  auto q3 = [](const double* p) { return Q3{{mpq_class(p[0]), mpq_class(p[1]), mpq_class(p[2])}}; };
  for (int it = 0; it < 20000; ++it) {
    const bool lattice = it % 3 == 0;
    double a[3], b[3], c[3], d[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = s.Coordinate(lattice);
      b[k] = s.Coordinate(lattice);
      c[k] = s.Coordinate(lattice);
    }
    // d on or near the plane of a, b, c: exact on lattices, rounded (so a
    // hair off) elsewhere.
    const double u = rng.uniform_int(-4, 4) * 0.5, v = rng.uniform_int(-4, 4) * 0.5;
    for (int k = 0; k < 3; ++k) {
      d[k] = a[k] + u * (b[k] - a[k]) + v * (c[k] - a[k]);
      if (std::fabs(d[k]) > 16) d[k] = std::copysign(16.0, d[k]);
    }
    if (it % 7 == 0) d[it % 3] += d[it % 3] > 0 ? -0x1p-40 : 0x1p-40;  // a hair off, still on the grid
    if (it % 5 == 1) {
      // a within 2^-60 of the origin and d = b + c: the determinant is
      // a . (b x c), far below the filter's bound, and the differences are
      // not doubles, so the integer tier decides.
      for (int k = 0; k < 3; ++k) {
        a[k] = std::ldexp(static_cast<double>(rng.uniform_int(-1000, 1000)), -70);
        b[k] /= 2;
        c[k] /= 2;
        d[k] = b[k] + c[k];
      }
    }
    const Q3 A = q3(a), B = q3(b), C = q3(c), D = q3(d);
    const int want3 = Orient3(A, B, C, D);
    ASSERT_EQ(gbx::orient3d_explicit(a, b, c, d), want3) << it;
    ASSERT_EQ(gbx::orient3d_exact(a, b, c, d), want3) << it;
    for (int x = 0; x < 3; ++x) {
      const int y = (x + 1) % 3;
      const int want2 = Orient2(A, B, D, x, y);
      ASSERT_EQ(gbx::orient2d_explicit(a[x], a[y], b[x], b[y], d[x], d[y]), want2) << it;
      ASSERT_EQ(gbx::orient2d_exact(a[x], a[y], b[x], b[y], d[x], d[y]), want2) << it;
    }
  }
}

// Random configurations of every kind; each is asked with tight, loose and
// missing approximations, so filtered answers are checked against exact ones.
TEST(GbxStoreOrientationOracle, AllKindsMatchGmpWhateverTheApproximation) {
  for (const Approx mode : {kTight, kLoose, kNone}) {
    Scene s(21 + mode);
    brim::test::Rng rng(31 + mode);
    for (int it = 0; it < 150; ++it) {
      const bool lattice = it % 2 == 0;
      std::vector<uint32_t> e;
      for (int i = 0; i < 12; ++i) e.push_back(s.RandomExplicit(lattice));
      // Stored points of every implicit kind.
      const uint32_t lpi = s.Lpi(e[0], e[1], e[2], e[3], e[4], mode);
      const uint32_t t[9] = {e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]};
      const uint32_t tpi = s.Tpi(t, mode);
      const uint32_t lpi2 = s.Lpi(e[9], e[10], e[5], e[6], e[7], mode);
      if (lpi == kNoPoint || tpi == kNoPoint || lpi2 == kNoPoint) continue;
      const uint32_t der = s.Derived(lpi, tpi, e[11], 1 + rng.below(11), 1 + rng.below(4), 1 + rng.below(4), mode);
      const uint32_t der_e = s.Derived(e[3], e[4], e[5], 1, 1 + rng.below(11), 1 + rng.below(7), mode);

      s.ExpectOrient2(lpi, tpi, lpi2, "lpi tpi lpi");
      s.ExpectOrient2(e[0], lpi, e[1], "line point between its ends");
      s.ExpectOrient2(der, e[2], e[6], "derived with explicit");
      s.ExpectOrient2(e[3], der_e, e[4], "derived of explicit points");
      s.ExpectOrient3(lpi, tpi, lpi2, e[6], "three implicit");
      s.ExpectOrient3(tpi, lpi, e[0], e[9], "mixed");
      s.ExpectOrient3(e[2], e[3], e[4], lpi, "plane of the line point");
      s.ExpectOrient3(e[0], e[1], e[2], tpi, "plane of the three-plane point");
      s.ExpectOrient3(e[5], e[6], e[7], lpi2, "plane of the second line point");
      s.ExpectOrient3(e[1], e[6], e[8], der, "explicit plane, derived point");
      s.ExpectOrient3(der, e[1], e[6], e[8], "derived first");
      s.ExpectOrient3(e[3], der_e, e[4], e[5], "derived inside its plane");
    }
  }
}

TEST(GbxStoreOrientationOracle, TiesOnIntegerLattices) {
  Scene s(41);
  brim::test::Rng rng(42);
  for (int it = 0; it < 300; ++it) {
    const Approx mode = it % 2 ? kTight : kLoose;
    // A line through two lattice points, and a plane it crosses.
    const uint32_t p = s.RandomExplicit(true), q = s.RandomExplicit(true);
    const uint32_t a = s.RandomExplicit(true), b = s.RandomExplicit(true), c = s.RandomExplicit(true);
    const uint32_t lpi = s.Lpi(p, q, a, b, c, mode);
    if (lpi == kNoPoint) continue;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (x != y) {
          // The point lies on its line although its approximation need not.
          ASSERT_EQ(s.store.orient2d(s[p], s[q], s[lpi], x, y), 0) << it;
          ASSERT_EQ(s.store.orient2d(s[lpi], s[p], s[q], x, y), 0) << it;
        }
    ASSERT_EQ(s.store.orient3d(s[a], s[b], s[c], s[lpi]), 0) << it;
    ASSERT_EQ(s.store.orient3d(s[lpi], s[a], s[b], s[c]), 0) << it;

    // Three planes through one lattice point o meet in o.
    const int ox = rng.uniform_int(-6, 6), oy = rng.uniform_int(-6, 6), oz = rng.uniform_int(-6, 6);
    const uint32_t o = s.Explicit(ox, oy, oz);
    uint32_t t[9];
    for (int i = 0; i < 3; ++i) {
      t[3 * i] = o;
      t[3 * i + 1] = s.RandomExplicit(true);
      t[3 * i + 2] = s.RandomExplicit(true);
    }
    const uint32_t tpi = s.Tpi(t, mode);
    if (tpi == kNoPoint) continue;
    ASSERT_EQ(s.exact[tpi].c[0], ox);
    // Any plane through o, and any line through o, holds the point.
    const uint32_t u = s.Explicit(2 * ox - 3, 2 * oy + 1, 2 * oz - 2);
    const uint32_t v = s.Explicit(ox + 1, oy - 4, oz + 2);
    const uint32_t w = s.Explicit(ox - 2, oy + 3, oz + 5);
    ASSERT_EQ(s.store.orient3d(s[o], s[u], s[v], s[tpi]), 0) << it;
    ASSERT_EQ(s.store.orient3d(s[tpi], s[lpi], s[u], s[o]), 0) << it;
    ASSERT_EQ(s.store.orient3d(s[u], s[v], s[w], s[tpi]), s.store.orient3d(s[u], s[v], s[w], s[o])) << it;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (x != y) {
          ASSERT_EQ(s.store.orient2d(s[o], s[u], s[tpi], x, y), 0) << it;
          ASSERT_EQ(s.store.orient2d(s[u], s[tpi], s[v], x, y), s.store.orient2d(s[u], s[o], s[v], x, y)) << it;
        }
  }
}

TEST(GbxStoreOrientationOracle, NearlyParallelPlanes) {
  Scene s(51);
  brim::test::Rng rng(52);
  for (int it = 0; it < 200; ++it) {
    const Approx mode = it % 3 == 0 ? kNone : (it % 3 == 1 ? kTight : kLoose);
    // z = 0 and two planes tilted off it by tiny slopes. Odd rounds: all
    // three pass through (-8, -8, 0); even rounds: the third is lifted by h
    // and they meet far away.
    auto tiny = [&](int max_shift) {
      return std::ldexp(1.0 + rng.below(1000), -40 - static_cast<int>(rng.below(static_cast<uint32_t>(max_shift))));
    };
    const double h = it % 2 ? 0.0 : rng.uniform_int(1, 8) * 0.5;
    const double tilt = tiny(30), tilt2 = it % 2 ? tiny(30) : tiny(8);  // h + tilt2 stays exact
    const uint32_t a0 = s.Explicit(-8, -8, 0), b0 = s.Explicit(8, -8, 0), c0 = s.Explicit(-8, 8, 0);
    const uint32_t a1 = s.Explicit(-8, -8, 0), b1 = s.Explicit(8, -8, tilt), c1 = s.Explicit(-8, 8, 0);
    const uint32_t a2 = s.Explicit(-8, -8, h), b2 = s.Explicit(8, -8, h), c2 = s.Explicit(-8, 8, h + tilt2);
    const uint32_t t[9] = {a0, b0, c0, a1, b1, c1, a2, b2, c2};
    const uint32_t tpi = s.Tpi(t, mode);
    ASSERT_NE(tpi, kNoPoint);
    // A line almost parallel to the first plane.
    const uint32_t p = s.Explicit(s.Coordinate(false), s.Coordinate(false), tilt);
    const uint32_t q = s.Explicit(s.Coordinate(false), s.Coordinate(false), 2 * tilt);
    const uint32_t lpi = s.Lpi(p, q, a0, b0, c0, mode);
    ASSERT_NE(lpi, kNoPoint);
    const uint32_t e = s.RandomExplicit(false), f = s.RandomExplicit(false), g = s.RandomExplicit(false);
    s.ExpectOrient2(tpi, lpi, e, "nearly parallel");
    s.ExpectOrient3(tpi, lpi, e, f, "nearly parallel");
    s.ExpectOrient3(e, f, g, tpi, "explicit plane");
    s.ExpectOrient3(a1, b1, c1, lpi, "tilted plane");
    s.ExpectOrient3(a1, b1, c1, tpi, "its own plane");
  }
}

TEST(GbxStoreOrientation, SwapsNegateAndPlaneOrderOnlyFlipsW) {
  Scene s(61);
  brim::test::Rng rng(62);
  for (int it = 0; it < 100; ++it) {
    std::vector<uint32_t> e;
    for (int i = 0; i < 9; ++i) e.push_back(s.RandomExplicit(it % 2 == 0));
    const uint32_t t[9] = {e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]};
    const uint32_t swapped[9] = {e[3], e[4], e[5], e[0], e[1], e[2], e[6], e[7], e[8]};
    const uint32_t x = s.Tpi(t, kTight), y = s.Tpi(swapped, kTight);
    const uint32_t l = s.Lpi(e[0], e[4], e[6], e[7], e[8], kLoose);
    if (x == kNoPoint || y == kNoPoint || l == kNoPoint) continue;
    gbx::ExactPoint ex, ey;
    s.store.exact_coordinates(s[x], ex);
    s.store.exact_coordinates(s[y], ey);
    EXPECT_EQ(ex.v[3].sign, -ey.v[3].sign);
    for (const uint32_t pt : {x, y}) {
      const PointRecord &P = s[pt], &L = s[l], &E = s[e[1]], &F = s[e[2]];
      const int o3 = s.store.orient3d(P, L, E, F);
      EXPECT_EQ(s.store.orient3d(L, P, E, F), -o3);
      EXPECT_EQ(s.store.orient3d(P, L, F, E), -o3);
      EXPECT_EQ(s.store.orient3d(P, E, L, F), -o3);
      for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3;
        const int o2 = s.store.orient2d(P, L, E, a, b);
        EXPECT_EQ(s.store.orient2d(L, P, E, a, b), -o2);
        EXPECT_EQ(s.store.orient2d(P, L, E, b, a), -o2);
      }
    }
    EXPECT_EQ(s.store.orient3d(s[x], s[l], s[e[1]], s[e[2]]), s.store.orient3d(s[y], s[l], s[e[1]], s[e[2]]));
  }
}

TEST(GbxStoreOrientation, DerivedCentroidIsInsideItsTriangle) {
  Scene s(71);
  for (int it = 0; it < 200; ++it) {
    const uint32_t p = s.RandomExplicit(false), q = s.RandomExplicit(false), r = s.RandomExplicit(false);
    const uint32_t g = s.Derived(p, q, r, 1, 1, 1, it % 2 ? kTight : kNone);
    for (int a = 0; a < 3; ++a) {
      const int b = (a + 1) % 3;
      const int own = s.store.orient2d(s[p], s[q], s[r], a, b);
      if (own == 0) continue;
      EXPECT_EQ(s.store.orient2d(s[p], s[q], s[g], a, b), own);
      EXPECT_EQ(s.store.orient2d(s[q], s[r], s[g], a, b), own);
      EXPECT_EQ(s.store.orient2d(s[r], s[p], s[g], a, b), own);
    }
  }
}

TEST(GbxStoreOrientation, ExactEvaluationsAreCountedUnderTheStageTag) {
  Scene s(81);
  const uint32_t a = s.Explicit(1, 0, 0), b = s.Explicit(0, 1, 0), c = s.Explicit(0, 0, 1);
  const uint32_t p = s.Explicit(0, 0, 0), q = s.Explicit(1, 1, 1);
  const uint32_t l = s.Lpi(p, q, a, b, c, kNone);
  const uint32_t g = s.Derived(l, a, b, 1, 1, 1, kNone);
  int32_t* tag = gbx::stage_tag_slot();
  const int32_t old = *tag;
  *tag = 2;
  gbx::ExactCounters& n = gbx::exact_counters();
  const uint64_t before = n.homogeneous.load(), stage_before = n.per_stage[2].load();
  gbx::ExactPoint out;
  s.store.exact_coordinates(s[g], out);  // itself and its three points
  EXPECT_EQ(n.homogeneous.load() - before, 4u);
  EXPECT_EQ(n.per_stage[2].load() - stage_before, 4u);
  *tag = old;
}

#endif  // BRIM_HAVE_GMP

}  // namespace

// The orientation and in-circle signs against exact rational arithmetic
// (GMP's mpq) on inputs where doubles cannot decide: lattice points nudged
// by one unit in the last place, cocircular lattice points, and nearly
// collinear points near 1e15.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "geometry/triangulate/triangulate_polygon.h"
#include "support/random.h"

// Set by tests/CMakeLists.txt when GMP is found and linked (Linux builds).
#if defined(BRIM_TEST_ORACLES) && BRIM_TEST_ORACLES
#include <gmp.h>
#define BRIM_TEST_HAVE_GMP 1
#else
#define BRIM_TEST_HAVE_GMP 0
#endif

namespace brim::test {
namespace {

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

#if BRIM_TEST_HAVE_GMP

// An exact rational built from doubles; every double is a rational.
struct Q {
  mpq_t v;
  Q() { mpq_init(v); }
  explicit Q(double d) {
    mpq_init(v);
    mpq_set_d(v, d);
  }
  ~Q() { mpq_clear(v); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
};

// (a - c) x (b - c), exactly.
int Exact_orient(double ax, double ay, double bx, double by, double cx, double cy) {
  Q a_x(ax), a_y(ay), b_x(bx), b_y(by), c_x(cx), c_y(cy), l, r, t;
  mpq_sub(l.v, a_x.v, c_x.v);
  mpq_sub(t.v, b_y.v, c_y.v);
  mpq_mul(l.v, l.v, t.v);
  mpq_sub(r.v, b_x.v, c_x.v);
  mpq_sub(t.v, a_y.v, c_y.v);
  mpq_mul(r.v, r.v, t.v);
  mpq_sub(l.v, l.v, r.v);
  return mpq_sgn(l.v);
}

// The lifted 3x3 determinant with every point relative to d, exactly.
int Exact_incircle(const double* a, const double* b, const double* c, const double* d) {
  Q px[3], py[3], lift[3], dx(d[0]), dy(d[1]), t, u, sum;
  const double* p[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    Q x(p[i][0]), y(p[i][1]);
    mpq_sub(px[i].v, x.v, dx.v);
    mpq_sub(py[i].v, y.v, dy.v);
    mpq_mul(t.v, px[i].v, px[i].v);
    mpq_mul(u.v, py[i].v, py[i].v);
    mpq_add(lift[i].v, t.v, u.v);
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    // lift_i * (p_j x p_k)
    mpq_mul(t.v, px[j].v, py[k].v);
    mpq_mul(u.v, py[j].v, px[k].v);
    mpq_sub(t.v, t.v, u.v);
    mpq_mul(t.v, t.v, lift[i].v);
    mpq_add(sum.v, sum.v, t.v);
  }
  return mpq_sgn(sum.v);
}

std::string Points(const double* x, const double* y, int n) {
  std::string s;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, " (%a, %a)", x[i], y[i]);
    s += buf;
  }
  return s;
}

double Nudge(double v, int ulps) {
  for (; ulps > 0; --ulps) v = std::nextafter(v, INFINITY);
  for (; ulps < 0; ++ulps) v = std::nextafter(v, -INFINITY);
  return v;
}

TEST(PredicatesGmp, OrientSignsAgreeWithRationalArithmetic) {
  Rng rng(20);
  int exact_zero = 0, decided = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    double x[3], y[3];
    switch (trial % 3) {
      case 0: {  // lattice points, a few nudged by one or two ulps
        // The lattice stays clear of 0, whose neighbours are subnormal:
        // the expansions assume products do not underflow, which float
        // coordinates measured in double never do.
        for (int i = 0; i < 3; ++i) {
          x[i] = Nudge(double(rng.uniform_int(12, 20)), rng.uniform_int(-1, 1) * (trial % 5 == 0));
          y[i] = Nudge(double(rng.uniform_int(-20, -12)), rng.uniform_int(-2, 2) * (trial % 7 == 0));
        }
        break;
      }
      case 1: {  // three points on a line of random slope near 1e15
        const double base = 1e15, slope = rng.uniform_double(-3, 3);
        for (int i = 0; i < 3; ++i) {
          const double t = rng.uniform_double(-1e3, 1e3);
          x[i] = base + t;
          y[i] = Nudge(base + slope * t, trial % 4 == 1 ? rng.uniform_int(-1, 1) : 0);
        }
        break;
      }
      default: {  // an exactly representable line y = x through 1e15, one point off by an ulp
        const double base = 1e15;
        for (int i = 0; i < 3; ++i) x[i] = y[i] = base + 2.0 * rng.uniform_int(-1000, 1000);
        y[trial % 3 == 2 ? 1 : 0] = Nudge(y[1], rng.uniform_int(-1, 1));
        break;
      }
    }
    const int want = Exact_orient(x[0], y[0], x[1], y[1], x[2], y[2]);
    exact_zero += want == 0;
    decided += want != 0;
    const std::string points = Points(x, y, 3);
    ASSERT_EQ(Sign(MeshOps_orient2d(x[0], y[0], x[1], y[1], x[2], y[2])), want) << trial << points;
    ASSERT_EQ(Sign(MeshOps_orient2d_exact(x[0], y[0], x[1], y[1], x[2], y[2])), want) << trial << points;
  }
  // Both kinds of answer were really asked for.
  EXPECT_GT(exact_zero, 1000);
  EXPECT_GT(decided, 1000);
}

TEST(PredicatesGmp, IncircleSignsAgreeWithRationalArithmetic) {
  // Lattice points on circles x^2 + y^2 = 25 and 65, shifted and nudged.
  const double r25[][2] = {{3, 4}, {4, 3}, {5, 0}, {0, 5}, {-3, 4}, {-4, -3}, {0, -5}, {4, -3}};
  const double r65[][2] = {{1, 8}, {8, 1}, {4, 7}, {7, -4}, {-1, 8}, {-8, -1}, {-4, -7}, {7, 4}};
  Rng rng(21);
  int zeros = 0, decided = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const auto& ring = trial % 2 ? r65 : r25;
    double p[4][2];
    // Shifts keep every coordinate away from 0 (see above).
    const double sx = 1024 + 1e9 * rng.uniform_int(-3, 3), sy = double(rng.uniform_int(100, 300));
    for (int i = 0; i < 4; ++i) {
      const auto& q = ring[(trial / 2 + 3 * i) % 8];
      p[i][0] = q[0] + sx;
      p[i][1] = q[1] + sy;
    }
    if (trial % 3 == 0) p[3][0] = Nudge(p[3][0], rng.uniform_int(-1, 1));
    if (trial % 5 == 0) p[2][1] = Nudge(p[2][1], rng.uniform_int(-1, 1));
    // The predicates expect a, b, c counter-clockwise.
    if (Exact_orient(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1]) <= 0) std::swap(p[1], p[2]);
    const int want = Exact_incircle(p[0], p[1], p[2], p[3]);
    zeros += want == 0;
    decided += want != 0;
    const double xs[4] = {p[0][0], p[1][0], p[2][0], p[3][0]}, ys[4] = {p[0][1], p[1][1], p[2][1], p[3][1]};
    const std::string points = Points(xs, ys, 4);
    ASSERT_EQ(Sign(MeshOps_incircle(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1])), want)
        << trial << points;
    ASSERT_EQ(
        Sign(MeshOps_incircle_exact(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1])), want)
        << trial << points;
  }
  EXPECT_GT(zeros, 1000);
  EXPECT_GT(decided, 1000);
}

#else

TEST(PredicatesGmp, OrientSignsAgreeWithRationalArithmetic) {
  GTEST_SKIP() << "GMP is not available to this build (it is a Linux test dependency)";
}

#endif

}  // namespace
}  // namespace brim::test

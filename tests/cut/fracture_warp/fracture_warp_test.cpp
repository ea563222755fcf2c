// The noise warp (octaves, inversion, Jacobian, gradient noise against the
// numpy port in fracture_noise_port.py), the metric, the soup helpers and
// the point-id map.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cut/fracture_warp/fracture_warp.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

// Tests the noise warp, the metric applied after it, the triangle soup helpers and the point-id
// map. A point x is displaced to x + D(x) and then multiplied by the metric; unwarp undoes both,
// so noise setup and metric setup must come before any evaluation. Results are checked against
// reference values, against a second route such as central differences, or by a round trip. The
// soup tests wrap plain vectors in a FractureShell and let the shell functions allocate the
// derived arrays.
const float kYAxis[3] = {0, 1, 0};
const float kUnitScale[3] = {1, 1, 1};

// Zeroes the record, then sets up the noise and an identity metric, with the axis and the 99 fixed
// so that results repeat. Tests that need another metric call FractureMetric_setup again on the
// returned warp, which leaves the noise in place.
FractureNoiseWarp make_warp(float amplitude, double feature, float detail, float ridge, float stretch) {
  FractureNoiseWarp w;
  std::memset(&w, 0, sizeof w);
  const float axis[3] = {0.6f, 0.0f, 0.8f};
  FractureNoiseWarp_setup(&w, amplitude, feature, detail, ridge, axis, stretch, 99, nullptr);
  FractureMetric_setup(&w, kUnitScale, kYAxis, 1.0f);
  return w;
}

// The rows fit 1 + 4 * detail held to the range 1 to 6: 0.5 gives 3, -3 stops at 1, and 5 would
// give 21 but stops at 6.
TEST(FractureWarp, DetailSetsTheOctaveCount) {
  const struct {
    float detail;
    int octaves;
  } cases[] = {{0, 1}, {0.5f, 3}, {1, 5}, {-3, 1}, {5, 6}};
  for (const auto& c : cases) {
    FractureNoiseWarp w = make_warp(0.5f, 1.0, c.detail, 0, 0);
    EXPECT_EQ(w.octave_count, c.octaves) << c.detail;
    EXPECT_DOUBLE_EQ(w.smallest_wavelength, 1.0 / w.frequency[c.octaves - 1]);
  }
}

TEST(FractureWarp, InactiveWithoutAmplitudeOrFeatureSize) {
  const double features[] = {1.0, 0.0, -1.0, std::nan(""), INFINITY};
  for (double f : features) {
    // The row with feature size 1.0 tests zero amplitude; the others keep amplitude 0.5, so only
    // the bad feature size can switch the warp off.
    FractureNoiseWarp w = make_warp(f == 1.0 ? 0.0f : 0.5f, f, 0.5f, 0, 0);
    EXPECT_EQ(w.active, 0) << f;
  }
  // Inactive: unwarp applies the inverse metric alone.
  FractureNoiseWarp w = make_warp(0.0f, 1.0, 0.5f, 0, 0);
  const float scale[3] = {2, 4, 0.5f};
  FractureMetric_setup(&w, scale, kYAxis, 1.0f);
  ASSERT_EQ(w.metric_identity, 0);
  // y equals the scale in each component, so dividing it out must give exactly (1, 1, 1).
  const double y[3] = {2, 4, 0.5};
  double x[3];
  FractureNoiseWarp_unwarp(x, &w, y);
  EXPECT_DOUBLE_EQ(x[0], 1);
  EXPECT_DOUBLE_EQ(x[1], 1);
  EXPECT_DOUBLE_EQ(x[2], 1);
}

TEST(FractureWarp, NormalisedJacobianReachesTheTarget) {
  // One octave: the measured norm scales to amplitude x 0.72 exactly.
  FractureNoiseWarp w = make_warp(0.5f, 2.0, 0, 0, 0);
  ASSERT_EQ(w.active, 1);
  EXPECT_NEAR(FractureNoiseWarp_measure(&w), 0.5 * 0.72, 1e-12);
}

TEST(FractureWarp, UnwarpInvertsTheWarp) {
  const float params[][3] = {{0.5f, 0.5f, 0.0f}, {0.8f, 1.0f, 0.6f}, {0.3f, 0.0f, 1.0f}};
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-3, 3);
  for (const auto& p : params) {
    FractureNoiseWarp w = make_warp(p[0], 1.5, p[1], p[2], 0.4f);
    const float scale[3] = {1.5f, 0.75f, 1.0f};
    const float axis[3] = {0, 0, 1};
    FractureMetric_setup(&w, scale, axis, 0.5f);
    ASSERT_EQ(w.active, 1);
    // This is a squared length, to match e2 below. The factor of 100 there therefore allows ten
    // times the distance, and 1e-24 leaves room for rounding.
    const double tol = w.smallest_wavelength * w.smallest_wavelength * 1e-11;
    // Integer division gives 3333 points per parameter set, 9999 in all.
    for (int i = 0; i < 10000 / 3; ++i) {
      const double x[3] = {u(rng), u(rng), u(rng)};
      double d[3];
      FractureNoiseWarp_eval(d, &w, x[0], x[1], x[2], nullptr);
      const double q[3] = {x[0] + d[0], x[1] + d[1], x[2] + d[2]};
      double y[3];
      // The metric is stored by rows, so y is the full forward map M * (x + D(x)) that unwarp has
      // to invert.
      for (int r = 0; r < 3; ++r) y[r] = w.metric[3 * r] * q[0] + w.metric[3 * r + 1] * q[1] + w.metric[3 * r + 2] * q[2];
      double back[3];
      FractureNoiseWarp_unwarp(back, &w, y);
      const double e2 = (back[0] - x[0]) * (back[0] - x[0]) + (back[1] - x[1]) * (back[1] - x[1]) +
                        (back[2] - x[2]) * (back[2] - x[2]);
      // The residual test bounds |x + D(x) - y|; the error in x is of the
      // same order for a warp whose Jacobian norm is below 1.
      ASSERT_LE(e2, 100 * tol + 1e-24) << i;
    }
  }
}

// The noise runs in f32 (about 6e-8 in the lattice fraction), so the step
// balances that rounding against the truncation error of the high octaves.
TEST(FractureWarp, JacobianMatchesCentralDifferences) {
  FractureNoiseWarp w = make_warp(0.6f, 1.0, 1.0f, 0.0f, 0.5f);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-2, 2);
  const double h = 1e-3;
  double worst = 0;
  for (int i = 0; i < 200; ++i) {
    const double p[3] = {u(rng), u(rng), u(rng)};
    double d[3], j[9];
    FractureNoiseWarp_eval(d, &w, p[0], p[1], p[2], j);
    for (int c = 0; c < 3; ++c) {
      double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
      a[c] += h;
      b[c] -= h;
      double da[3], db[3];
      FractureNoiseWarp_eval(da, &w, a[0], a[1], a[2], nullptr);
      FractureNoiseWarp_eval(db, &w, b[0], b[1], b[2], nullptr);
      // j[3 * r + c] is the change of displacement component r along coordinate c. The largest
      // error over all 200 points and nine entries is kept and tested once after the loop.
      for (int r = 0; r < 3; ++r) worst = std::max(worst, std::fabs((da[r] - db[r]) / (2 * h) - j[3 * r + c]));
    }
  }
  EXPECT_LT(worst, 1e-3);
}

TEST(FractureWarp, GradientNoiseEqualsTheNumpyPort) {
  const struct {
    double p[3];
    uint32_t seed;
    float value;
    float grad[3];
  } cases[] = {
      {{0.3, 1.7, -2.2}, 7u, 0.178469833f, {1.03215932f, 0.31150019f, -0.625855695f}},
      {{10.25, -3.5, 0.125}, 123456789u, -0.125795558f, {0.442332327f, -1.34178888f, -0.111614466f}},
      {{-0.9, -0.1, 5.55}, 3735928559u, 0.0587615124f, {-0.967703392f, 0.750788403f, -0.83076773f}},
      {{1234.567, 89.01, -45.6}, 42u, -0.230404002f, {-0.421713486f, 0.488590857f, -0.358516196f}},
  };
  for (const auto& c : cases) {
    float g[3];
    EXPECT_NEAR(FractureNoise_gradient(c.p[0], c.p[1], c.p[2], c.seed, g), c.value, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], c.grad[k], 1e-5);
  }
  // Zero at every lattice point.
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y) EXPECT_EQ(FractureNoise_gradient(x, y, 2 * x - y, 11, nullptr), 0.0f);
}

// Doubles near 1e12 are about 1.2e-4 apart, so the fractions 0.3 and 0.6 survive, whereas floats
// there are 65536 apart. The fraction must therefore be split off in double before the noise drops
// to f32.
TEST(FractureWarp, FarOffCoordinatesStayDefined) {
  FractureNoiseWarp w = make_warp(0.5f, 1.0, 0.5f, 0.2f, 0.3f);
  const double ps[][3] = {{1e12, -1e12, 3e12}, {1e300, 0, -1e300}, {NAN, 1, 2}};
  for (const auto& p : ps) {
    double d[3], j[9];
    FractureNoiseWarp_eval(d, &w, p[0], p[1], p[2], j);
    if (std::isfinite(p[0])) {
      for (double v : d) EXPECT_TRUE(std::isfinite(v));
    }
    double back[3];
    // The result is not checked: the inversion only has to return, even for NaN or 1e300.
    FractureNoiseWarp_unwarp(back, &w, p);
  }
  // Noise near 1e12 still varies.
  EXPECT_NE(FractureNoise_gradient(1e12 + 0.3, 0.4, 0.5, 1, nullptr), FractureNoise_gradient(1e12 + 0.6, 0.4, 0.5, 1, nullptr));
}

TEST(FractureWarp, MetricIsIdentityOnlyForUnitScaleAndFactor) {
  const struct {
    float scale[3];
    float factor;
    int identity;
  } cases[] = {{{1, 1, 1}, 1.0f, 1}, {{1, 1, 1}, 1.0f + 1e-10f, 1}, {{1, 1, 1}, 0.5f, 0},
               {{1, 1, 1.001f}, 1.0f, 0}, {{-1, 1, 1}, 1.0f, 0}};
  // 1.0f + 1e-10f rounds to 1.0f, so the second row still counts as identity. The mirrored row
  // does not, although its scale has magnitude 1.
  for (const auto& c : cases) {
    FractureNoiseWarp w;
    std::memset(&w, 0, sizeof w);
    FractureMetric_setup(&w, c.scale, kYAxis, c.factor);
    EXPECT_EQ(w.metric_identity, c.identity) << c.factor << " " << c.scale[2];
  }
  // A singular metric falls back to the identity.
  FractureNoiseWarp w;
  std::memset(&w, 0, sizeof w);
  FractureMetric_setup(&w, kUnitScale, kYAxis, 0.0f);
  EXPECT_EQ(w.metric_identity, 1);
  // Entry 4 is the diagonal term along kYAxis, where the zero factor would otherwise show.
  EXPECT_EQ(w.metric[4], 1.0);
}

TEST(FractureWarp, Mat3InvertEqualsNumpy) {
  const double m[9] = {2.0, 0.5, -1.0, 0.25, 3.0, 0.75, -0.5, 1.5, 1.25};
  const double numpy[9] = {0.865979381443299,   -0.7010309278350515,  1.1134020618556701,
                           -0.22680412371134023, 0.65979381443298968,  -0.57731958762886593,
                           0.61855670103092786, -1.0721649484536082, 1.9381443298969072};
  double out[9];
  ASSERT_EQ(Mat3_invert(m, out), 1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], numpy[i], 1e-15);
  // The second row is twice the first, so the determinant is 0. The call must return 0 and leave
  // the output as it was, hence the sevens.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  double keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(Mat3_invert(singular, keep), 0);
  EXPECT_EQ(keep[0], 7);
  // The determinant is about 1e-303, which a double can hold, yet it is treated as singular.
  const double tiny[9] = {1e-101, 0, 0, 0, 1e-101, 0, 0, 0, 1e-101};
  EXPECT_EQ(Mat3_invert(tiny, out), 0);
}

// Owns the vectors and lends their storage to shell, so the vectors must not be resized or the
// Soup copied: a copy would point into the first object's vectors and free the same heap arrays
// twice. The constructor zeroes shell so that arrays never built are null in the destructor.
struct Soup {
  std::vector<float> points;
  std::vector<uint32_t> corners;
  FractureShell shell;
  Soup(std::vector<float> p, std::vector<uint32_t> c) : points(std::move(p)), corners(std::move(c)) {
    std::memset(&shell, 0, sizeof shell);
    shell.points = points.data();
    shell.corners = corners.data();
    shell.point_count = static_cast<uint32_t>(points.size() / 3);
    shell.triangle_count = static_cast<uint32_t>(corners.size() / 3);
  }
  ~Soup() {
    Heap_free(shell.edge_ends);
    Heap_free(shell.corner_edges);
    Heap_free(shell.warped);
  }
};

TEST(FractureSoup, EdgesTellWatertightAndOriented) {
  const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const struct {
    std::vector<uint32_t> corners;
    int watertight, oriented;
    uint32_t edges;
  } cases[] = {
      {{0, 1, 2, 0, 2, 1}, 1, 1, 3},  // closed pair
      {{0, 1, 2}, 0, 0, 3},           // lone triangle
      {{0, 1, 2, 0, 1, 2}, 1, 0, 3},  // shared edges run the same way
  };
  for (const auto& c : cases) {
    Soup s(tri, c.corners);
    s.shell.edges_stale = 1;
    int32_t watertight, oriented;
    ASSERT_EQ(FractureShell_build_edges(&s.shell, &watertight, &oriented), 1);
    // Watertight here means that the uses of an edge pair up; oriented also needs the two uses to
    // run in opposite directions. Repeating the same triangle therefore gives 1 and 0.
    EXPECT_EQ(watertight, c.watertight);
    EXPECT_EQ(oriented, c.oriented);
    EXPECT_EQ(s.shell.edge_count, c.edges);
    EXPECT_EQ(s.shell.edges_stale, 0);
    // Edges are numbered by (lower, higher): (0,1), (0,2), (1,2).
    EXPECT_EQ(s.shell.edge_ends[0], 0u);
    EXPECT_EQ(s.shell.edge_ends[1], 1u);
    EXPECT_EQ(s.shell.edge_ends[4], 1u);
    EXPECT_EQ(s.shell.edge_ends[5], 2u);
    // Entry c is the edge from corner c to the next corner of its triangle. Every row starts with
    // triangle 0, 1, 2, so these values hold for all three.
    EXPECT_EQ(s.shell.corner_edges[0], 0u);  // corner 0 runs 0 -> 1
    EXPECT_EQ(s.shell.corner_edges[1], 2u);  // 1 -> 2
    EXPECT_EQ(s.shell.corner_edges[2], 1u);  // 2 -> 0
  }
}

TEST(FractureSoup, SignedVolumeOfAUnitTetrahedron) {
  // Three faces contain the origin and span no volume with it; face (1, 2, 3) alone contributes
  // 1/6. The sign is positive because the faces wind outward.
  Soup s({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  EXPECT_DOUBLE_EQ(FractureShell_signed_volume(&s.shell), 1.0 / 6.0);
}

TEST(FractureSoup, WarpPointsAppliesNoiseThenMetricForAnyWorkerCount) {
  std::vector<float> pts;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 3 * 5000; ++i) pts.push_back(u(rng));
  Soup s(pts, {});
  s.shell.warp = make_warp(0.4f, 1.0, 0.5f, 0.0f, 0.0f);
  const float scale[3] = {2, 1, 1};
  FractureMetric_setup(&s.shell.warp, scale, kYAxis, 1.0f);
  ASSERT_EQ(FractureShell_warp_points(&s.shell, 0), 1);
  for (uint32_t i = 0; i < 5000; i += 97) {
    double d[3];
    FractureNoiseWarp_eval(d, &s.shell.warp, pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], nullptr);
    // Exact comparison works because the same evaluation is repeated and doubling a binary value
    // does not round.
    EXPECT_EQ(s.shell.warped[3 * i], 2 * (pts[3 * i] + d[0]));
    EXPECT_EQ(s.shell.warped[3 * i + 1], pts[3 * i + 1] + d[1]);
  }
}

TEST(PointIdMap, GrowsWhenHalfFull) {
  PointIdMap m;
  ASSERT_EQ(PointIdMap_init(&m, 10), 1);
  EXPECT_EQ(m.capacity, 64u);
  int32_t inserted = 0;
  for (uint64_t k = 0; k < 32; ++k) {
    uint32_t* v = PointIdMap_find_or_insert(&m, k * 1000003, &inserted);
    ASSERT_TRUE(v);
    EXPECT_EQ(inserted, 1);
    // A new entry holds 0xFFFFFFFF until the caller writes its value through the returned pointer.
    EXPECT_EQ(*v, 0xFFFFFFFFu);
    *v = static_cast<uint32_t>(k);
  }
  EXPECT_EQ(m.capacity, 64u);
  // At 32 of 64 entries the map grows on the next call, even though this key is already present.
  // Since any call may grow the map, a returned pointer should be used before the next one.
  uint32_t* v = PointIdMap_find_or_insert(&m, 5 * 1000003, &inserted);
  EXPECT_EQ(m.capacity, 128u);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(*v, 5u);
  for (uint64_t k = 0; k < 32; ++k) EXPECT_EQ(*PointIdMap_find_or_insert(&m, k * 1000003, &inserted), k);
  PointIdMap_free(&m);
}

}  // namespace
}  // namespace brim

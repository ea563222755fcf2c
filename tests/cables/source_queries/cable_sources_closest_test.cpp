// The hinted closest point on a source against a brute-force scan of all
// its segments, from hints near and far.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "cables/source_queries/cable_source_queries.h"

namespace brim {
namespace {

const float kUp[3] = {0, 1, 0};

struct Snapshot {
  Curves c;
  CableSources s{};
  Snapshot(const std::vector<Vec3>& pts, const std::vector<float>& radii) {
    Curves_init(&c);
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_TRUE(VectorArray_push(&c.positions, pts[i]));
      EXPECT_TRUE(FloatArray_push(&c.radius, radii[i]));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(pts.size())));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
    EXPECT_EQ(CableBuilder_sources_build(&c, 2, kUp, &s), 1);
  }
  ~Snapshot() {
    CableBuilder_sources_free(&s);
    Curves_free(&c);
  }
};

// Smallest distance from q to any segment, in double.
double brute(const CableSources& s, const float q[3]) {
  const CableSource& c = s.cables[0];
  double best = DBL_MAX;
  for (uint32_t i = c.first; i + 1 < c.first + c.count; ++i) {
    const double a[3] = {s.x[i], s.y[i], s.z[i]}, b[3] = {s.x[i + 1], s.y[i + 1], s.z[i + 1]};
    double d[3], w[3], dd = 0, t = 0;
    for (int k = 0; k < 3; ++k) d[k] = b[k] - a[k], w[k] = q[k] - a[k], dd += d[k] * d[k], t += w[k] * d[k];
    t = dd > 0 ? std::clamp(t / dd, 0.0, 1.0) : 0.0;
    double e = 0;
    for (int k = 0; k < 3; ++k) e += (a[k] + t * d[k] - q[k]) * (a[k] + t * d[k] - q[k]);
    best = std::min(best, std::sqrt(e));
  }
  return best;
}

TEST(CableSourcesClosest, AgreesWithBruteForceFromAnyHintOnAGentleCurve) {
  // A gentle arc of 200 points: distance to a query falls monotonically
  // toward its answer, so any hint finds the global closest point.
  std::vector<Vec3> pts;
  std::vector<float> radii;
  for (int i = 0; i < 200; ++i) {
    const float t = 0.01f * i;
    pts.push_back(Vec3{10 * std::cos(t), 10 * std::sin(t), 0.1f * t});
    radii.push_back(0.1f + 0.001f * i);
  }
  Snapshot snap(pts, radii);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ang(0.0f, 1.99f), off(-0.5f, 0.5f), hint(-3.0f, 25.0f);
  for (int i = 0; i < 300; ++i) {
    const float t = ang(rng);
    const float q[3] = {(10 + off(rng)) * std::cos(t), (10 + off(rng)) * std::sin(t), off(rng)};
    float p[3], r;
    const float at = CableBuilder_sources_closest(&snap.s, 0, q, hint(rng), p, &r);
    const double d = std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                               double(p[2] - q[2]) * (p[2] - q[2]));
    EXPECT_NEAR(d, brute(snap.s, q), 1e-4) << i;
    EXPECT_GE(at, 0.0f);
    EXPECT_LE(at, snap.s.cables[0].length + 1e-4f);
    EXPECT_GE(r, 0.1f - 1e-6f);
    EXPECT_LE(r, 0.3f);
  }
}

TEST(CableSourcesClosest, OnePointAndAFoldBack) {
  Snapshot two({Vec3{0, 0, 0}, Vec3{1, 0, 0}}, {0.5f, 1.5f});
  const float q[3] = {0.25f, 3, 0};
  float p[3], r;
  EXPECT_NEAR(CableBuilder_sources_closest(&two.s, 0, q, 0.0f, p, &r), 0.25f, 1e-6);
  EXPECT_NEAR(r, 0.75f, 1e-6);
  // A hairpin: from a hint on the first leg the answer stays on it.
  std::vector<Vec3> pts;
  std::vector<float> radii;
  for (int i = 0; i <= 40; ++i) pts.push_back(Vec3{float(i), 0, 0}), radii.push_back(0.1f);
  for (int i = 40; i >= 0; --i) pts.push_back(Vec3{float(i), 0, 2.0f}), radii.push_back(0.1f);
  Snapshot pin(pts, radii);
  const float near_second[3] = {10.0f, 0, 1.5f};
  const float first = CableBuilder_sources_closest(&pin.s, 0, near_second, 10.0f, p, &r);
  EXPECT_NEAR(first, 10.0f, 1e-4);
  EXPECT_NEAR(p[2], 0.0f, 1e-6);
}

}  // namespace
}  // namespace brim

// Hanging spans against scipy's catenary (span_reference.txt from
// make_span_reference.py), the closed-form cases, the wrap outline without
// and with a neighbour, the side direction, jitter, noise and smoothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cables/source_queries/cable_source_queries.h"
#include "cables/spans/cable_spans.h"
#include "geometry/curves/curves.h"

namespace brim {
namespace {

const float kUp[3] = {0, 1, 0};

TEST(CableSpanPeer, MatchesScipysCatenary) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/spans/span_reference.txt");
  ASSERT_TRUE(in.good());
  int spans = 0;
  double worst = 0.0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream head(line);
    double v[10];
    for (double& d : v) head >> d;
    const float start[3] = {float(v[0]), float(v[1]), float(v[2])}, end[3] = {float(v[3]), float(v[4]), float(v[5])};
    const float up[3] = {float(v[6]), float(v[7]), float(v[8])};
    const float length = float(v[9]);
    CableSpan span;
    CableSpan_init(&span, start, end, length, up);
    EXPECT_EQ(span.mode, 1) << spans;
    EXPECT_NEAR(span.length, length, 1e-6 * length);
    for (int k = 0; k < 19; ++k) {
      ASSERT_TRUE(std::getline(in, line));
      std::istringstream row(line);
      double s, p[3];
      row >> s >> p[0] >> p[1] >> p[2];
      float got[3];
      CableSpan_point(&span, float(s), got);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], p[c], 1e-5 * length) << "span " << spans << " s " << s;
        worst = std::max(worst, std::fabs(got[c] - p[c]) / length);
      }
    }
    ++spans;
  }
  EXPECT_EQ(spans, 200);
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(CableSpan, ClosedFormCases) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  CableSpan span;
  CableSpan_init(&span, a, b, 1.2f, kUp);
  ASSERT_EQ(span.mode, 1);
  EXPECT_NEAR(1.0 / (2.0 * span.a), 1.06487, 1e-5);  // w = r / 2a
  float p[3];
  CableSpan_point(&span, 0.6f, p);
  EXPECT_NEAR(p[0], 0.5f, 1e-5);
  EXPECT_NEAR(p[1], -0.29234f, 1e-5);
  CableSpan_point(&span, 0.0f, p);
  EXPECT_NEAR(p[0], 0.0f, 1e-6);
  EXPECT_NEAR(p[1], 0.0f, 1e-6);
  CableSpan_point(&span, 1.2f, p);
  EXPECT_NEAR(p[0], 1.0f, 1e-6);
  EXPECT_NEAR(p[1], 0.0f, 1e-6);
  float t[3];
  CableSpan_tangent(&span, 0.6f, t);  // level at the lowest point
  EXPECT_NEAR(t[0], 1.0f, 1e-5);
  EXPECT_NEAR(t[1], 0.0f, 1e-5);

  CableSpan_init(&span, a, b, 1.0004f, kUp);  // within 1.0005 chords: straight
  EXPECT_EQ(span.mode, 0);
  EXPECT_EQ(span.length, 1.0f);
  CableSpan_point(&span, 0.25f, p);
  EXPECT_FLOAT_EQ(p[0], 0.25f);
  CableSpan_init(&span, a, b, 0.5f, kUp);  // shorter than the chord: the chord
  EXPECT_EQ(span.mode, 0);
  EXPECT_EQ(span.length, 1.0f);

  const float below[3] = {0, -1, 0};
  CableSpan_init(&span, a, below, 3.0f, kUp);
  ASSERT_EQ(span.mode, 2);
  EXPECT_FLOAT_EQ(span.drop, 2.0f);  // (3 - (-1)) / 2
  CableSpan_point(&span, 2.0f, p);
  EXPECT_FLOAT_EQ(p[1], -2.0f);
  CableSpan_point(&span, 3.0f, p);
  EXPECT_FLOAT_EQ(p[1], -1.0f);
  CableSpan_tangent(&span, 1.0f, t);
  EXPECT_EQ(t[1], -1.0f);
  CableSpan_tangent(&span, 2.5f, t);
  EXPECT_EQ(t[1], 1.0f);

  CableSpan_init(&span, a, a, 2.0f, kUp);  // no chord: straight, length 0
  EXPECT_EQ(span.mode, 0);
  EXPECT_EQ(span.length, 0.0f);
  CableSpan_tangent(&span, 0.0f, t);
  EXPECT_EQ(t[0], 1.0f);
}

TEST(CableSpan, SolverStaysInItsRangeAndSolves) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  // Barely slack (w near its floor) to very slack (r still 1e-4 of it).
  for (float length : {1.00051f, 1.01f, 3.0f, 50.0f, 5000.0f}) {
    CableSpan span;
    CableSpan_init(&span, a, b, length, kUp);
    ASSERT_EQ(span.mode, 1) << length;
    const double w = 1.0 / (2.0 * span.a);
    EXPECT_GE(w, 0.001 * 0.9999) << length;
    EXPECT_LE(w, 30.0 * 1.0001) << length;
    EXPECT_NEAR(std::sinh(w) / w, double(length), 2e-5 * length) << length;
  }
  CableSpan span;
  CableSpan_init(&span, a, b, 1e6f, kUp);  // the chord under 1e-4 of the length
  EXPECT_EQ(span.mode, 2);
}

// Straight sources along x at (y, z) = (l[0], l[1]) with radius l[2].
struct Sources {
  Curves curves;
  CableSources src{};
  explicit Sources(const std::vector<std::array<float, 4>>& lines) {
    Curves_init(&curves);
    for (const auto& l : lines) {
      for (int i = 0; i <= 10; ++i) {
        EXPECT_TRUE(VectorArray_push(&curves.positions, Vec3{-5.0f + i, l[0], l[1]}));
        EXPECT_TRUE(FloatArray_push(&curves.radius, l[2]));
      }
      if (curves.offsets.count == 0) {
        EXPECT_TRUE(IntArray_push(&curves.offsets, 0));
      }
      EXPECT_TRUE(IntArray_push(&curves.offsets, int32_t(curves.positions.count)));
      EXPECT_TRUE(IntArray_push(&curves.closed, 0));
    }
    EXPECT_EQ(CableBuilder_sources_build(&curves, 2, kUp, &src), 1);
  }
  ~Sources() {
    CableBuilder_sources_free(&src);
    Curves_free(&curves);
  }
};

TEST(CableWrapOutline, AloneItIsTheFortyGonAndANeighbourPushesIt) {
  Sources s({{0, 0, 0.5f, 0}, {0, 1.0f, 0.3f, 0}});  // base at the origin, a neighbour at z 1
  CableSample f;
  CableBuilder_sources_sample(&s.src, 0, 5.0f, &f);
  ASSERT_NEAR(f.radius, 0.5f, 1e-6);
  const float r = 0.2f, R = r + 0.5f;
  float pt[3], dir[3], pos = -1, ang = 99;
  const double two_pi = 2 * M_PI;
  for (int i = 0; i < 40; ++i) {
    const float angle = float(two_pi * (i + 0.5) / 40);
    const int32_t owner = CableBuilder_wrap_outline_point(&s.src, &f, angle, r, nullptr, nullptr, 0, 0.1f, pt, dir,
                                                          &pos, &ang, nullptr, 5.0f);
    EXPECT_EQ(owner, -1);
    // Half way along a side of the 40-gon of radius R.
    const double mid = R * std::cos(M_PI / 40);
    const float rel[3] = {pt[0] - f.position[0], pt[1] - f.position[1], pt[2] - f.position[2]};
    EXPECT_NEAR(std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]), mid, 2e-5) << i;
    EXPECT_NEAR(rel[0], 0.0f, 1e-6);
    EXPECT_NEAR(std::remainder(double(ang) - angle, two_pi), 0.0, 1e-5) << i;
  }
  // With the neighbour (its gap 0.2 within the blend 0.3, so weight 1): the samples facing it reach it at its own radius +
  // r; the owner there is neighbour 0, and -2 in the blend between.
  const uint32_t nsrc[1] = {1};
  float npos[1] = {4.0f};
  CableWrapOutlineCache cache{};
  bool saw_owner = false, saw_between = false;
  for (int i = 0; i < 400; ++i) {
    const float angle = float(two_pi * i / 400);
    float cpt[3], cdir[3], cpos = -1, cang = 99;
    float upt[3], udir[3], upos = -1, uang = 99;
    float npos2[1] = {4.0f};
    const int32_t cached = CableBuilder_wrap_outline_point(&s.src, &f, angle, r, nsrc, npos, 1, 0.3f, cpt, cdir,
                                                           &cpos, &cang, &cache, 5.0f);
    const int32_t fresh = CableBuilder_wrap_outline_point(&s.src, &f, angle, r, nsrc, npos2, 1, 0.3f, upt, udir,
                                                          &upos, &uang, nullptr, 5.0f);
    ASSERT_EQ(cached, fresh) << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cpt[k], upt[k]);
    if (cached >= 0) {
      EXPECT_EQ(cang, uang);
    }
    saw_owner = saw_owner || cached == 0;
    saw_between = saw_between || cached == -2;
    if (cached == 0) {
      EXPECT_NEAR(cpos, 5.0f, 1e-5);  // the neighbour's closest point to the frame
      // On the neighbour's side the outline runs about 0.3 + r from its axis.
      const float dz = cpt[2] - 1.0f, dy = cpt[1];
      EXPECT_NEAR(std::sqrt(dz * dz + dy * dy), 0.5f, 1e-2) << i;  // chords, and the blend near the ends
    }
  }
  EXPECT_TRUE(saw_owner);
  EXPECT_TRUE(saw_between);
  // The sample straight toward the neighbour lies at its far reach. Angles
  // run along the outline's length, so that sample's angle comes from the
  // cached lengths.
  const double step = two_pi / 40;
  double toward = std::atan2(f.binormal[2], f.normal[2]);
  if (toward < 0) toward += two_pi;
  const int k = int(std::lround(toward / step)) % 40;
  ASSERT_NEAR(toward, k * step, 1e-4);
  const float at = float(two_pi * cache.length[k] / cache.length[40]);
  float p[3], d[3], q = 0, a = 0;
  float np[1] = {4.0f};
  EXPECT_EQ(CableBuilder_wrap_outline_point(&s.src, &f, at, r, nsrc, np, 1, 0.3f, p, d, &q, &a, nullptr, 5.0f), 0);
  EXPECT_NEAR(p[2], 1.0f + 0.3f + r, 1e-4);
  EXPECT_NEAR(p[1], 0.0f, 1e-4);
}

TEST(CableSideDirection, AcrossTheTangent) {
  CableSample f{};
  f.tangent[0] = 1;
  f.normal[1] = 1;
  f.binormal[2] = 1;
  const float dir[3] = {0.3f, 1, 0}, fallback[3] = {0, 0, 1};
  float out[3];
  CableBuilder_side_direction(&f, dir, 1.0f, fallback, out);
  EXPECT_NEAR(out[2], -1.0f, 1e-6);  // y × x = -z
  CableBuilder_side_direction(&f, dir, -1.0f, fallback, out);
  EXPECT_NEAR(out[2], 1.0f, 1e-6);
  const float along[3] = {2, 0, 0};
  CableBuilder_side_direction(&f, along, 1.0f, fallback, out);
  EXPECT_NEAR(out[2], -1.0f, 1e-6);  // -fallback
  CableBuilder_side_direction(&f, along, 1.0f, along, out);
  EXPECT_NEAR(std::fabs(out[1]) + std::fabs(out[2]), 1.0f, 1e-6);  // x × y
  EXPECT_NEAR(out[0], 0.0f, 1e-6);
}

TEST(CableCurveHelpers, JitterNoiseAndSmoothing) {
  for (uint32_t seed = 0; seed < 50; ++seed) {
    EXPECT_EQ(CableBuilder_jitter(seed, seed * 3, 1, 0.0f), 0.0f);
    EXPECT_EQ(CableBuilder_jitter(seed, seed * 3, 1, -2.0f), 0.0f);
    const float j = CableBuilder_jitter(seed, seed * 3, 1, 2.0f);
    EXPECT_LT(std::fabs(j), 1.8f);
    EXPECT_EQ(j, CableBuilder_jitter(seed, seed * 3, 1, 2.0f));
  }
  for (int i = -40; i < 40; ++i) {
    const float x = 0.37f * i;
    const float v = CableBuilder_value_noise(7, 3, x);
    EXPECT_GE(v, -1.0f);
    EXPECT_LT(v, 1.0f);
    // Continuous across lattice points.
    EXPECT_NEAR(CableBuilder_value_noise(7, 3, float(i) - 1e-4f), CableBuilder_value_noise(7, 3, float(i) + 1e-4f),
                2e-3);
  }
  float x[5] = {0, 4, 0, 4, 0}, y[5] = {0, 0, 0, 0, 0}, z[5] = {1, 1, 1, 1, 1};
  CableBuilder_smooth_polyline(x, y, z, 0, 4, 1);
  // 1: 0.25 (0 + 0) + 2 = 2; 2: 0.25 (4 + 4) + 0 = 2 from the old 1; 3: 0.25 (0 + 0) + 2.
  EXPECT_FLOAT_EQ(x[1], 2.0f);
  EXPECT_FLOAT_EQ(x[2], 2.0f);
  EXPECT_FLOAT_EQ(x[3], 2.0f);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[4], 0.0f);
  float a[3] = {0, 5, 0};
  CableBuilder_smooth_polyline(a, a, a, 1, 2, 3);  // last = first + 1
  EXPECT_EQ(a[1], 5.0f);
}

}  // namespace
}  // namespace brim

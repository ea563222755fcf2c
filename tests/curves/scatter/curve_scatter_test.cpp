// Scatter along curves: hairs at arc-length positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/scatter/curve_scatter.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// Scatters hairs along simple curves and checks where they start, which way they point and how
// long they are. Each test starts from the same option set and changes a few fields. Placement 0
// uses the source points, 1 even steps and 2 random positions; direction 0 grows along the up
// vector, 1 sideways and 2 at a random angle round the curve. A hair is an output curve of
// segments + 1 points, base first, which is how the tests index bases and tips.
CurvesScatterOptions Options(int32_t placement, int32_t direction, int32_t count) {
  // Filled by position, so a change to the field order of the struct has to be repeated here. The
  // values give hairs of one segment and length 1 over the whole curve, without jitter.
  return CurvesScatterOptions{placement, direction, count, 1, 0.0f, 1.0f, 1, 1.0f, 1, 0.0f, 0, Vec3{0, 1, 0}};
}

std::vector<float> HairBases(const Curves* out, uint64_t m) {
  std::vector<float> x;
  // m is the number of points per hair; h * m finds the bases only because all hairs of a result
  // have the same number.
  for (uint64_t h = 0; h < Curves_curve_count(out); ++h) x.push_back(P(out, h * m).x);
  return x;
}

TEST(CurvesScatter, EvenlySpacedAndMiddle) {
  OwnedCurves c{{{{0, 0, 0}, {4, 0, 0}}}};
  OwnedCurves five, one;
  CurvesScatterOptions o = Options(1, 0, 5);
  Curves_scatter(c.get(), &o, five.get());
  // Both ends are included: five hairs on length 4 stand 4 / (5 - 1) = 1 apart.
  EXPECT_EQ(HairBases(five.get(), 2), (std::vector<float>{0, 1, 2, 3, 4}));
  o.count = 1;
  Curves_scatter(c.get(), &o, one.get());
  // A single hair has no step to divide by and goes to the middle of the range.
  EXPECT_EQ(HairBases(one.get(), 2), (std::vector<float>{2}));
}

TEST(CurvesScatter, RangeIsOrderedAndClamped) {
  OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}}};
  OwnedCurves a, b;
  CurvesScatterOptions o = Options(1, 0, 3);
  // Start above end: the two are put in order, so the range is 0.2 to 0.8 and the hairs stand at
  // 2, 5 and 8 of 10.
  o.t_start = 0.8f;
  o.t_end = 0.2f;
  Curves_scatter(c.get(), &o, a.get());
  const std::vector<float> got = HairBases(a.get(), 2);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(got[0], 2, 1e-5f);
  EXPECT_NEAR(got[1], 5, 1e-5f);
  EXPECT_NEAR(got[2], 8, 1e-5f);
  // Values outside 0 to 1 are clamped, so the hairs cover exactly the whole curve.
  o.t_start = -1;
  o.t_end = 2;
  Curves_scatter(c.get(), &o, b.get());
  EXPECT_EQ(HairBases(b.get(), 2), (std::vector<float>{0, 5, 10}));
}

TEST(CurvesScatter, AtExistingPointsWithAStep) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}, {{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}}}};
  CurvesScatterOptions o = Options(0, 0, 1);
  o.step = 2;
  OwnedCurves out;
  Curves_scatter(c.get(), &o, out.get());
  // The step starts afresh on each curve. Counted over the whole set, it would take point 6, at x
  // = 11, instead of 10 and 12. The count of 1 plays no part in this placement.
  EXPECT_EQ(HairBases(out.get(), 2), (std::vector<float>{0, 2, 4, 10, 12}));
}

TEST(CurvesScatter, RandomPlacementStaysInRange) {
  OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}}};
  CurvesScatterOptions o = Options(2, 0, 200);
  o.t_start = 0.25f;
  o.t_end = 0.5f;
  o.seed = 5;
  OwnedCurves out;
  Curves_scatter(c.get(), &o, out.get());
  const std::vector<float> x = HairBases(out.get(), 2);
  ASSERT_EQ(x.size(), 200u);
  for (float v : x) {
    EXPECT_GE(v, 2.5f - 1e-5f);
    EXPECT_LE(v, 5.0f + 1e-5f);
  }
  // The first position follows from one SplitMix64 step of the seed.
  uint64_t z = 5 + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The top 23 bits divided by 2^23 give a fraction in [0, 1), scaled to the range 0.25 to 0.5 of
  // length 10. SplitMix64's last step, z ^ (z >> 31), can be left out because it changes only the
  // low 33 bits, which the shift drops.
  EXPECT_NEAR(x[0], 10 * (0.25 + double(z >> 41) / 8388608.0 * 0.25), 1e-4);
}

TEST(CurvesScatter, DirectionsOnAnXLineAndTheVerticalFallback) {
  struct Case {
    Vec3 a, b;
    int32_t direction;
    // The base stands at the middle of the segment. With the tangent along x and up along y, the
    // sideways direction is x cross y = z.
    Vec3 tip;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, 0, {0.5f, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, 1, {0.5f, 0, 1}},
      {{0, 0, 0}, {0, 1, 0}, 0, {1, 0.5f, 0}},  // up along the tangent: the x axis steps in
  };
  for (const Case& k : cases) {
    OwnedCurves c{{{k.a, k.b}}};
    const CurvesScatterOptions o = Options(1, k.direction, 1);
    OwnedCurves out;
    Curves_scatter(c.get(), &o, out.get());
    ASSERT_EQ(Curves_point_count(out.get()), 2u);
    ExpectNear(P(out.get(), 1), k.tip);
  }
}

TEST(CurvesScatter, RandomAnglesArePerpendicularAtFullLength) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  CurvesScatterOptions o = Options(1, 2, 50);
  o.seed = 3;
  OwnedCurves out;
  Curves_scatter(c.get(), &o, out.get());
  for (uint64_t h = 0; h < 50; ++h) {
    const Vec3 d = Vec3_sub(P(out.get(), 2 * h + 1), P(out.get(), 2 * h));
    // The curve runs along x, so a perpendicular hair has no x part.
    EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    EXPECT_NEAR(Vec3_length(d), 1.0f, 1e-5f);
  }
}

TEST(CurvesScatter, SegmentsZeroLengthZeroAndJitterNeverNegative) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  CurvesScatterOptions o = Options(1, 0, 100);
  o.segments = 0;
  o.length = 0;
  OwnedCurves flat;
  Curves_scatter(c.get(), &o, flat.get());
  // Zero segments count as one, so each of the 100 hairs still has two points.
  ASSERT_EQ(Curves_point_count(flat.get()), 200u);
  for (uint64_t h = 0; h < 100; ++h) ExpectNear(P(flat.get(), 2 * h + 1), P(flat.get(), 2 * h), 0);
  o.length = 1;
  // Jitter 2 on length 1 spreads lengths over 1 - 2 to 1 + 2, so the negative part has to be held
  // at zero.
  o.length_jitter = 2;
  o.segments = 3;
  o.seed = 17;
  OwnedCurves j;
  Curves_scatter(c.get(), &o, j.get());
  float lo = 10, hi = -10;
  for (uint64_t h = 0; h < 100; ++h) {
    // Three segments make four points, the last being the tip. The curve lies at y = 0 and the
    // hairs grow along y, so the tip's y is the length.
    const float len = P(j.get(), 4 * h + 3).y;
    EXPECT_GE(len, 0.0f);
    EXPECT_LE(len, 3.0f);
    lo = std::min(lo, len), hi = std::max(hi, len);
  }
  EXPECT_EQ(lo, 0.0f);  // some draws fall below zero and are held there
  EXPECT_GT(hi, 2.0f);
}

TEST(CurvesScatter, NoLengthOrNoPositionsIsEmpty) {
  OwnedCurves c{{{{1, 1, 1}, {1, 1, 1}}}};
  const CurvesScatterOptions o = Options(1, 0, 5);
  OwnedCurves out;
  Curves_scatter(c.get(), &o, out.get());
  // Coincident points leave no arc length to place hairs on.
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  OwnedCurves line{{{{0, 0, 0}, {1, 0, 0}}}};
  CurvesScatterOptions huge = Options(1, 0, 3);
  huge.segments = 0x7fffffff;  // 3 x 2^31 points: past the int32 offsets
  Curves_scatter(line.get(), &huge, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  // The refused request must not leave empty hairs behind either.
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
}

TEST(CurvesScatter, SeededResultsEqualAtAnyWorkerCount) {
  OwnedCurves c;
  for (int k = 0; k < 20; ++k) {
    VectorArray p;
    VectorArray_init(&p);
    for (int j = 0; j < 30; ++j) VectorArray_push(&p, Vec3{j * 0.1f, std::sin(j * 0.3f + k), std::cos(j * 0.2f * k)});
    Curves_add_curve(c.get(), &p, 0);
    VectorArray_free(&p);
  }
  CurvesScatterOptions o = Options(2, 2, 20000);
  o.length_jitter = 0.5f;
  o.segments = 3;
  o.seed = 99;
  test::ExpectSameOnOneThreadAndPool([&](Curves* out) {
    Curves_scatter(c.get(), &o, out);
    // 20000 hairs of four points: the count is for the whole set, not for each of the 20 curves.
    // For both runs to agree, a hair's random values must not depend on which worker makes it.
    EXPECT_EQ(Curves_point_count(out), 80000u);
  });
}

}  // namespace
}  // namespace brim

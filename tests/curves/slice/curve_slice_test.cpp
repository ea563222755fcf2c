// Splitting at arc-length cuts, slicing stretches, random slices and the
// hashed random value.
#include "curves/slice/curve_slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "api/shapeforge.h"
#include "curves/handle/curves_handle.h"
#include "curves/edit/curve_edit_fixtures.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurveXs;
using test::CurveSpec;
using test::ExpectNear;
using test::ExpectSameShape;
using test::Ints;
using test::Line;
using test::OwnedCurves;
using test::Points;
using test::UnitSquare;

// Owns a FloatArray for the length of a test and frees it on scope exit. Empty braces also reach
// the list constructor, which then pushes nothing and leaves a zeroed array with count 0. Don't
// copy one: both copies would free the same buffer.
struct Floats {
  FloatArray a{};
  Floats(std::initializer_list<float> v) {
    for (float x : v) FloatArray_push(&a, x);
  }
  ~Floats() { PodArray_free(AsPod(&a)); }
};


// ------------------------------------------------------------ splitting

TEST(CurveSplit, CutsAreClampedSortedAndDeduplicated) {
  // On a line of length 10 the normalized cuts fall at 5, 2, 5 and 10. Sorted and without the
  // repeat they are 2 and 5; the cut at 10 is the end of the curve and makes no extra piece. Each
  // cut point appears in both pieces that meet there.
  OwnedCurves c{Line(10, 11)};
  Floats params{0.5f, 0.2f, 0.5f, 1.0f};
  OwnedCurves out;
  Curves_split_at_params(c.get(), &params.a, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  EXPECT_EQ(CurveXs(out.get(), 0), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(CurveXs(out.get(), 1), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(CurveXs(out.get(), 2), (std::vector<float>{5, 6, 7, 8, 9, 10}));
  for (uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(Curves_is_closed(out.get(), i));
}

// The flag 0 makes the params absolute lengths, and -1 and 20 lie outside both the line of length
// 10 and the square of perimeter 4. Being given params at all still opens the closed square, which
// then needs its first corner repeated to keep the last side. An empty param array is different:
// the square stays closed.
TEST(CurveSplit, NoValidCutEmitsTheCurveWholeAndOpen) {
  OwnedCurves c{Line(10, 3), UnitSquare(1)};
  Floats params{-1.0f, 20.0f};
  OwnedCurves out;
  Curves_split_at_params(c.get(), &params.a, 0, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 2u);
  EXPECT_EQ(CurveXs(out.get(), 0), (std::vector<float>{0, 5, 10}));
  // The square runs all the way round to its first point again.
  const auto sq = CurvePoints(out.get(), 1);
  ASSERT_EQ(sq.size(), 5u);
  ExpectNear(sq.back(), sq.front(), 0.0f);
  EXPECT_FALSE(Curves_is_closed(out.get(), 1));
  // No params at all: a copy.
  Floats none{};
  Curves_split_at_params(c.get(), &none.a, 0, out.get());
  ExpectSameShape(out.get(), c.get());
}

// Half of the perimeter 4 is length 2, the corner (1, 1). A closed curve is also opened at its
// first point, which is why a single cut yields two pieces. The cut lands on a source corner, so
// the positions are compared with no tolerance.
TEST(CurveSplit, AClosedSquareAtOneHalfGivesTwoOpenPieces) {
  OwnedCurves c{UnitSquare(1)};
  Floats params{0.5f};
  OwnedCurves out;
  Curves_split_at_params(c.get(), &params.a, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 2u);
  const auto a = CurvePoints(out.get(), 0), b = CurvePoints(out.get(), 1);
  ExpectNear(a.back(), Vec3{1, 1, 0}, 0.0f);
  ExpectNear(b.front(), Vec3{1, 1, 0}, 0.0f);
  ExpectNear(b.back(), Vec3{0, 0, 0}, 0.0f);
  EXPECT_FALSE(Curves_is_closed(out.get(), 0));
  EXPECT_FALSE(Curves_is_closed(out.get(), 1));
}

TEST(CurveSplit, CutPointsShareOneIdAcrossPieces) {
  OwnedCurves c{Line(4, 5)};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  Floats params{2.0f, 2.5f};  // on source point 2, then inside a segment
  OwnedCurves out;
  Curves_split_at_params(c.get(), &params.a, 0, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  ASSERT_EQ(out->point_ids.count, Curves_point_count(out.get()));
  const std::vector<int32_t> ids = Ints(out->point_ids);
  // Pieces [0,2]: 0 1 2 | [2,2.5]: 2 c | [2.5,4]: c 3 4.
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_EQ(ids[2], ids[3]);  // the cut on point 2 keeps that point's id on both pieces
  EXPECT_EQ(ids[4], ids[5]);  // the cut inside a segment: one id for both pieces
  const std::set<int32_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 6u);  // 5 source points and one new
  // Exactly two uses show that the new id belongs to the cut alone and does not collide with the
  // id of a source point.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[4]), 2);
}

// ------------------------------------------------------------ slicing

TEST(CurveSlice, OpenAndClosedTable) {
  struct Case {
    const char* name;
    CurveSpec curve;
    float start, end;
    int normalized;
    std::vector<Vec3> points;
    int closed;
  } cases[] = {
      {"open, start after end", Line(10, 11), 0.8f, 0.2f, 1,
       {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}, 0},
      {"open, start equals end", Line(10, 3), 0.3f, 0.3f, 1, {{3, 0, 0}}, 0},
      {"open, absolute lengths clamped", Line(10, 3), -4.0f, 7.5f, 0, {{0, 0, 0}, {5, 0, 0}, {7.5f, 0, 0}}, 0},
      {"closed, through the first point", UnitSquare(1), 0.75f, 0.25f, 1, {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 0},
      {"closed, a stretch inside", UnitSquare(1), 0.125f, 0.375f, 1, {{0.5f, 0, 0}, {1, 0, 0}, {1, 0.5f, 0}}, 0},
      {"closed, the whole curve", UnitSquare(1), 0.0f, 1.0f, 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c{k.curve};
    Floats s{k.start}, e{k.end};
    OwnedCurves out;
    Curves_slice(c.get(), &s.a, &e.a, k.normalized, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 1u);
    const auto p = Points(out.get());
    ASSERT_EQ(p.size(), k.points.size());
    for (size_t i = 0; i < p.size(); ++i) ExpectNear(p[i], k.points[i], 1e-6f);
    EXPECT_EQ(Curves_is_closed(out.get(), 0), k.closed);
  }
}

TEST(CurveSlice, PerCurveValuesAndTheirDefaults) {
  OwnedCurves c{Line(10, 2), Line(10, 2), Line(10, 2)};
  // The arrays are shorter than the three curves on purpose of the checks below: the single end
  // 0.5 serves all three curves, whereas the third curve, past the two starts, begins at 0. With
  // both arrays empty each curve runs its full length.
  Floats starts{0.1f, 0.2f}, ends{0.5f};
  OwnedCurves out;
  Curves_slice(c.get(), &starts.a, &ends.a, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  EXPECT_EQ(CurveXs(out.get(), 0), (std::vector<float>{1, 5}));
  EXPECT_EQ(CurveXs(out.get(), 1), (std::vector<float>{2, 5}));
  EXPECT_EQ(CurveXs(out.get(), 2), (std::vector<float>{0, 5}));  // a start past the array is 0
  Floats empty{};
  Curves_slice(c.get(), &empty.a, &empty.a, 1, out.get());
  EXPECT_EQ(CurveXs(out.get(), 2), (std::vector<float>{0, 10}));
}

// ------------------------------------------------------------ random

// SplitMix64 as published, the stream's reference.
uint64_t ReferenceSplitMix(uint64_t* x) {
  // The state advances by a constant and the mixing works on a copy, so the caller's state holds
  // nothing but the running sum.
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The start is drawn from 0 + [0, 0.5) and the end from 1 + [-0.5, 0). The line has length 1, so
// the x of an end point is the drawn parameter itself. Each curve takes two draws, start first,
// and the second curve goes on from where the first left the stream; reordering the draws would
// change the result for a given seed.
TEST(CurveSliceRandom, DrawsFollowTheSeededStream) {
  OwnedCurves c{Line(1, 2), Line(1, 2)};
  OwnedCurves out;
  Curves_slice_randomized(c.get(), 0, 1, 0.0f, 0.5f, -0.5f, 0.0f, 42, 0, out.get());
  uint64_t state = 42 ^ 0xC0FFEEull;
  for (uint64_t i = 0; i < 2; ++i) {
    float r[2];
    for (float& v : r) {
      // Puts the top 23 bits of the draw into the mantissa of a float with the exponent of 1,
      // giving a value in [1, 2). Subtracting 1 leaves [0, 1).
      const uint32_t bits = 0x3F800000u | uint32_t(ReferenceSplitMix(&state) >> 41);
      std::memcpy(&v, &bits, 4);
      v -= 1.0f;
    }
    const float u = 0.5f * r[0], w = 0.5f + 0.5f * r[1];
    const auto x = CurveXs(out.get(), i);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_FLOAT_EQ(x.front(), std::fmin(u, w));
    EXPECT_FLOAT_EQ(x.back(), std::fmax(u, w));
  }
}

TEST(CurveSliceRandom, ZeroJitterKeepsCurvesWholeAndSeedsRepeat) {
  OwnedCurves c{Line(3, 4), UnitSquare(1)};
  ::Curves* h = reinterpret_cast<::Curves*>(c.get());
  ::Curves* whole = Vevuvez_Curves_slice_randomized(h, 0.0f, 0.0f, 7.0f, 3, 1);
  ASSERT_NE(whole, nullptr);
  ExpectSameShape(reinterpret_cast<Curves*>(whole), c.get());
  ::Curves* a = Vevuvez_Curves_slice_randomized(h, -0.3f, 0.2f, 0.0f, -5, 1);
  ::Curves* b = Vevuvez_Curves_slice_randomized(h, 0.2f, -0.3f, 1.0f, 0, 1);
  ::Curves* d = Vevuvez_Curves_slice_randomized(h, -0.3f, 0.2f, 0.0f, 11, 1);
  // The two calls differ in three ways that must not matter: the jitter bounds are swapped, the
  // float after them differs, and the seed is -5 in one and 0 in the other, since a negative seed
  // acts as 0. The next check changes the seed alone and must see another result.
  EXPECT_EQ(Vevuvez_Curves_hash(a), Vevuvez_Curves_hash(b));
  EXPECT_NE(Vevuvez_Curves_hash(a), Vevuvez_Curves_hash(d));
  // The four results belong to the caller and are released here; h is just a cast of the set that
  // c owns.
  for (::Curves* r : {whole, a, b, d}) Vevuvez_release_curves(r);
}

// An empty range returns its bound, and swapped bounds give the same value for the same keys. The
// upper bound is excluded.
TEST(CurveRandomInRange, DeterministicAndInsideItsRange) {
  EXPECT_EQ(Curves_random_in_range(2, 2, 1, 2, 3), 2.0f);
  std::set<float> seen;
  for (int k = 0; k < 1000; ++k) {
    const float v = Curves_random_in_range(5.0f, -1.0f, 7, k, 0);
    EXPECT_GE(v, -1.0f);
    EXPECT_LT(v, 5.0f);
    EXPECT_EQ(v, Curves_random_in_range(-1.0f, 5.0f, 7, k, 0));
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 990u);  // distinct keys give (nearly always) distinct values
  // The mean of a uniform draw over [-1, 5) is 2.
  double sum = 0;
  for (float v : seen) sum += v;
  // The standard deviation of a uniform draw of width 6 is about 1.73, so the mean of about 1000
  // draws strays by roughly 0.055; 0.2 leaves ample room. The keys are fixed, so the outcome is
  // the same on each run.
  EXPECT_NEAR(sum / double(seen.size()), 2.0, 0.2);
}

}  // namespace
}  // namespace brim

// Deleting curves, cropping by a plane, reversing and fitting a set's box.
#include "curves/edit/curve_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "api/shapeforge.h"
#include "curves/handle/curves_handle.h"
#include "curves/attributes/curve_attributes.h"
#include "curves/edit/curve_edit_fixtures.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurveSpec;
using test::ExpectNear;
using test::Ints;
using test::Line;
using test::OwnedCurves;
using test::Points;
using test::UnitSquare;

::Curves* H(Curves* c) { return reinterpret_cast<::Curves*>(c); }
// No type check is made, so the entry must hold floats. A float3 entry reads as three floats in a
// row for each point.
float* F(AttributeEntry* e) { return static_cast<float*>(e->data); }

// Owns an index list for the length of a test. The array starts zeroed, the constructor pushes the
// values in order and the destructor frees it.
struct OwnedInts {
  IntArray a{};
  explicit OwnedInts(std::initializer_list<int32_t> v) {
    for (int32_t x : v) IntArray_push(&a, x);
  }
  ~OwnedInts() { PodArray_free(AsPod(&a)); }
};

// Three curves whose first x coordinates are 0, 10 and 20, with a point
// attribute equal to x and a curve attribute equal to the curve index.
void ThreeCurves(Curves* c) {
  Curves_free(c);
  // The curves hold 2, 3 and 2 points, numbered 0 to 1, 2 to 4 and 5 to 6; only the middle one is
  // closed.
  test::BuildCurves(c, {{{{0, 0, 0}, {1, 0, 0}}}, {{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}}, 1}, {{{20, 0, 0}, {21, 0, 0}}}});
  AttributeEntry* p = Curves_get_or_add_attribute(c, "x", kAttributeFloat, kCurvesDomainPoint);
  for (uint64_t i = 0; i < Curves_point_count(c); ++i) F(p)[i] = c->positions.x.data[i];
  AttributeEntry* k = Curves_get_or_add_attribute(c, "k", kAttributeFloat, kCurvesDomainCurve);
  for (int i = 0; i < 3; ++i) F(k)[i] = float(i);
  ASSERT_TRUE(Curves_assign_point_ids(c));
}

// ------------------------------------------------------------ deleting

struct DeleteCase {
  const char* name;
  std::initializer_list<int32_t> indices;
  std::vector<float> first_x;  // first x of every remaining curve
};

TEST(CurveDelete, KeepsTheUnmarkedCurvesWithTheirAttributesAndIds) {
  // A repeated index marks its curve once and an index past the end is ignored, so {1, 1, 7}
  // removes only curve 1. Read as unsigned, -1 is far past the end, which leaves {-1, 0} removing
  // only curve 0.
  const DeleteCase cases[] = {
      {"repeated and out of range", {1, 1, 7}, {0, 20}},
      {"negative reads as huge", {-1, 0}, {10, 20}},
      {"every curve", {2, 0, 1}, {}},
      {"none named", {5, 3}, {0, 10, 20}},
  };
  for (const DeleteCase& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c;
    ThreeCurves(c.get());
    OwnedInts idx(k.indices);
    // The call returns 1 even when no listed index names a curve.
    ASSERT_EQ(Vevuvez_Curves_delete_segments(H(c.get()), reinterpret_cast<::IntArray*>(&idx.a)), 1);
    // Checked first with an assertion, because the loop below uses the expected count to index the
    // set.
    ASSERT_EQ(Curves_curve_count(c.get()), k.first_x.size());
    const AttributeEntry* p = Curves_find_attribute(c.get(), "x", kCurvesDomainPoint);
    const AttributeEntry* kk = Curves_find_attribute(c.get(), "k", kCurvesDomainCurve);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(kk, nullptr);
    for (size_t i = 0; i < k.first_x.size(); ++i) {
      uint64_t f = 0;
      Curves_point_range(c.get(), i, &f, nullptr);
      EXPECT_EQ(c->positions.x.data[f], k.first_x[i]);
      // The attribute was the curve's index before the deletion, and first x was ten times that.
      // After curve 1 goes, the curve starting at 20 sits at index 1 but must still carry 2.
      EXPECT_EQ(static_cast<const float*>(kk->data)[i], k.first_x[i] / 10.0f);
    }
    for (uint64_t i = 0; i < Curves_point_count(c.get()); ++i)
      EXPECT_EQ(static_cast<const float*>(p->data)[i], c->positions.x.data[i]);
    // Every kept point keeps its own id, one per point.
    if (Curves_point_count(c.get())) {
      ASSERT_EQ(c->point_ids.count, Curves_point_count(c.get()));
      // The id counter ends at the number of kept points: removing the middle curve leaves 4 of
      // the 7 points and a next id of 4.
      EXPECT_EQ(c->next_point_id, Curves_point_count(c.get()));
    }
  }
}

TEST(CurveDelete, AnEmptyIndexListChangesNothing) {
  OwnedCurves c;
  ThreeCurves(c.get());
  const uint64_t before = Curves_hash(c.get());
  OwnedInts idx({});
  // Nothing to delete counts as success, and the hash shows the set was not touched.
  EXPECT_EQ(Vevuvez_Curves_delete_segments(H(c.get()), reinterpret_cast<::IntArray*>(&idx.a)), 1);
  EXPECT_EQ(Curves_hash(c.get()), before);
}

TEST(CurveDelete, JunctionIdsSurvive) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{5, 5, 5}, {6, 6, 6}}}, {{{1, 0, 0}, {2, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->point_ids.data[4] = c->point_ids.data[1];  // the third curve starts where the first ends
  OwnedInts idx({1});
  Curves_delete_segments(c.get(), &idx.a);
  ASSERT_EQ(Curves_point_count(c.get()), 4u);
  // Removing the middle curve moves old points 4 and 5 to 2 and 3. The junction between old points
  // 1 and 4 must therefore show as equal ids at 1 and 2.
  EXPECT_EQ(c->point_ids.data[1], c->point_ids.data[2]);
  EXPECT_NE(c->point_ids.data[0], c->point_ids.data[3]);
}

// ------------------------------------------------------------ cropping

TEST(CurveCrop, KeepsTheChosenSideOfALine) {
  OwnedCurves c{{{{-1, 0, 0}, {1, 0, 0}}}};
  // 1 keeps the side the normal points to and 0 the other. The same cut at x = 0 gives 0 to 1 in
  // one case and -1 to 0 in the other.
  for (int keep : {1, 0}) {
    OwnedCurves out;
    Curves_crop(c.get(), Vec3{0, 0, 0}, Vec3{1, 0, 0}, keep, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 1u);
    const auto p = Points(out.get());
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p.front().x, keep ? 0.0f : -1.0f);
    EXPECT_EQ(p.back().x, keep ? 1.0f : 0.0f);
    EXPECT_FALSE(Curves_is_closed(out.get(), 0));
  }
}

TEST(CurveCrop, APointOnThePlaneIsInsideOnEitherSide) {
  OwnedCurves c{{{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}};
  for (int keep : {1, 0}) {
    OwnedCurves out;
    Curves_crop(c.get(), Vec3{0, 0, 0}, Vec3{1, 0, 0}, keep, out.get());
    const auto p = Points(out.get());
    // The cut lands on the on-plane point, which is kept as well.
    ASSERT_EQ(p.size(), 3u);
    // Keeping the positive side gives x = 0, 0, 1 and keeping the negative side gives -1, 0, 0, so
    // the pair on the plane sits at the start or at the end.
    EXPECT_EQ(p[keep ? 0 : 1].x, 0.0f);
    EXPECT_EQ(p[keep ? 1 : 2].x, 0.0f);
    EXPECT_EQ(p[keep ? 2 : 0].x, keep ? 1.0f : -1.0f);
  }
}

TEST(CurveCrop, ACutPointLiesOnThePlaneWithBlendedChannels) {
  OwnedCurves c{{{{-1, 0, 0}, {3, 0, 0}}}};
  ASSERT_TRUE(Curves_ensure_point_arrays(c.get()));
  c->radius.data[0] = 2.0f;
  c->radius.data[1] = 6.0f;
  OwnedCurves out;
  Curves_crop(c.get(), Vec3{0, 0, 0}, Vec3{2, 0, 0}, 1, out.get());  // the normal is normalised
  ASSERT_EQ(Curves_point_count(out.get()), 2u);
  EXPECT_EQ(out->positions.x.data[0], 0.0f);
  // The plane cuts a quarter of the way from x = -1 to 3, so the radius is 2 + 0.25 * (6 - 2) = 3.
  EXPECT_FLOAT_EQ(out->radius.data[0], 3.0f);
  EXPECT_EQ(out->radius.data[1], 6.0f);
}

TEST(CurveCrop, AZeroNormalMeansUp) {
  OwnedCurves c{{{{0, -1, 0}, {0, 1, 0}}}};
  OwnedCurves out;
  // A zero vector cannot be normalised, so the crop falls back to +y and keeps the half from y = 0
  // to 1.
  Curves_crop(c.get(), Vec3{0, 0, 0}, Vec3{0, 0, 0}, 1, out.get());
  const auto p = Points(out.get());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].y, 0.0f);
  EXPECT_EQ(p[1].y, 1.0f);
}

TEST(CurveCrop, ClosedCurvesStayClosedOnlyWhenUncut) {
  OwnedCurves inside{UnitSquare()};
  OwnedCurves out;
  // The plane lies well below the square with its normal pointing up, so no side is cut and the
  // closed flag has to survive.
  Curves_crop(inside.get(), Vec3{0, -5, 0}, Vec3{0, 1, 0}, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  EXPECT_EQ(Points(out.get()).size(), 4u);
  // Cut through two sides: whatever the pieces, none is closed, and each
  // point lies on the kept side.
  for (int keep : {0, 1}) {
    // The plane crosses the bottom and top sides at x = 0.5. The output still holds the previous
    // crop, which each call replaces.
    Curves_crop(inside.get(), Vec3{0.5f, 0, 0}, Vec3{1, 0, 0}, keep, out.get());
    ASSERT_GE(Curves_curve_count(out.get()), 1u);
    for (uint64_t i = 0; i < Curves_curve_count(out.get()); ++i) EXPECT_FALSE(Curves_is_closed(out.get(), i));
    // The comparisons include 0.5 because the cut points lie exactly on the plane.
    for (const Vec3& p : Points(out.get())) EXPECT_TRUE(keep ? p.x >= 0.5f : p.x <= 0.5f);
  }
}

TEST(CurveCrop, APointOnThePlaneBetweenOutsideEndsGivesThreeCoincidentPoints) {
  OwnedCurves c{{{{-1, -1, 0}, {0, 0, 0}, {1, -1, 0}}}};
  OwnedCurves out;
  Curves_crop(c.get(), Vec3{0, 0, 0}, Vec3{0, 1, 0}, 1, out.get());
  const auto p = Points(out.get());
  // The line enters and leaves the kept side at the same place, so the entry cut, the point itself
  // and the exit cut all fall on the origin.
  ASSERT_EQ(p.size(), 3u);
  for (const Vec3& v : p) ExpectNear(v, Vec3{0, 0, 0}, 0.0f);
}

TEST(CurveCrop, ACutInsideASegmentGivesANewIdAndKeptPointsTheirs) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  OwnedCurves out;
  // The normal points down x, so the kept side is x <= 1.5: points 0 and 1 stay and the cut at 1.5
  // replaces point 2.
  Curves_crop(c.get(), Vec3{1.5f, 0, 0}, Vec3{-1, 0, 0}, 1, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 3u);
  ASSERT_EQ(out->point_ids.count, 3u);
  // The kept points hold ids 0 and 1, the cut takes 2, and the counter then stands at 3.
  EXPECT_EQ(Ints(out->point_ids), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(out->next_point_id, 3u);
}

// ------------------------------------------------------------ reversing

// Point ids, a float3 point attribute and right-handed stored frames.
void Decorate(Curves* c) {
  const uint64_t n = Curves_point_count(c);
  // This has to come before the loop, which writes to the radius, roll and colour of every point
  // by index.
  ASSERT_TRUE(Curves_ensure_point_arrays(c));
  ASSERT_TRUE(Curves_assign_point_ids(c));
  AttributeEntry* a = Curves_get_or_add_attribute(c, "v", kAttributeFloat3, kCurvesDomainPoint);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(VectorArray_resize(&c->frame_tangents, n) && VectorArray_resize(&c->frame_normals, n) &&
              VectorArray_resize(&c->frame_binormals, n));
  for (uint64_t i = 0; i < n; ++i) {
    c->radius.data[i] = 1.0f + float(i);
    c->roll.data[i] = 0.1f * float(i);
    VectorArray_set(&c->colors, i, Vec3{float(i), 0, 1});
    // Point i holds 10i, 10i + 1 and 10i + 2, so a value tells which point and component it came
    // from; point 2 starts with 20.
    for (int k = 0; k < 3; ++k) F(a)[3 * i + k] = float(10 * i + k);
    const float ang = 0.3f * float(i);
    // The tangent turns by 0.3 radians per point in the xy plane with the normal a quarter turn
    // ahead, so their cross product is +z throughout.
    const Vec3 t{std::cos(ang), std::sin(ang), 0}, nn{-std::sin(ang), std::cos(ang), 0};
    VectorArray_set(&c->frame_tangents, i, t);
    VectorArray_set(&c->frame_normals, i, nn);
    VectorArray_set(&c->frame_binormals, i, Vec3_cross(t, nn));
  }
}

TEST(CurveReverse, ReversesEveryPerPointArrayAndTwiceRestoresEverything) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}}, {{{5, 5, 5}}}, {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}, 1}};
  Decorate(c.get());
  OwnedCurves before;
  ASSERT_TRUE(Curves_copy(c.get(), before.get()));
  // The number is copied before the reversal, because it is compared below with the entry's new
  // version.
  const uint64_t version = Curves_find_attribute(c.get(), "v", kCurvesDomainPoint)->version;

  ASSERT_EQ(Vevuvez_Curves_reverse(H(c.get()), 0), 1);
  // The first curve now starts at its old last point, with that point's
  // channels, id, attribute and a turned-round frame.
  EXPECT_EQ(c->positions.x.data[0], 2.0f);
  EXPECT_EQ(c->radius.data[0], before->radius.data[2]);
  EXPECT_EQ(c->point_ids.data[0], before->point_ids.data[2]);
  const AttributeEntry* a = Curves_find_attribute(c.get(), "v", kCurvesDomainPoint);
  EXPECT_EQ(static_cast<const float*>(a->data)[0], 20.0f);
  EXPECT_NE(a->version, version);
  // The tangent changes sign and the normal does not. For the frame to stay right-handed the
  // binormal has to change sign too, which the loop below checks.
  EXPECT_EQ(c->frame_tangents.x.data[0], -before->frame_tangents.x.data[2]);
  EXPECT_EQ(c->frame_normals.x.data[0], before->frame_normals.x.data[2]);
  // The one-point curve is left alone; every frame stays right-handed.
  EXPECT_EQ(c->positions.x.data[3], 5.0f);
  EXPECT_EQ(c->frame_tangents.x.data[3], before->frame_tangents.x.data[3]);
  for (uint64_t i = 0; i < Curves_point_count(c.get()); ++i) {
    const Vec3 b = Vec3_cross(VectorArray_get(&c->frame_tangents, i), VectorArray_get(&c->frame_normals, i));
    ExpectNear(b, VectorArray_get(&c->frame_binormals, i), 1e-6f, "binormal");
  }

  Curves_reverse(c.get());
  // Swapping points and flipping signs lose no precision, so a second reversal must restore the
  // exact values and the hashes can be compared. The frame arrays are compared separately.
  EXPECT_EQ(Curves_hash(c.get()), Curves_hash(before.get()));
  EXPECT_EQ(VectorArray_hash(&c->frame_tangents), VectorArray_hash(&before->frame_tangents));
  EXPECT_EQ(VectorArray_hash(&c->frame_normals), VectorArray_hash(&before->frame_normals));
  EXPECT_EQ(VectorArray_hash(&c->frame_binormals), VectorArray_hash(&before->frame_binormals));
}

TEST(CurveReverse, ShortChannelsAndAOnePointCurveStayAsTheyAre) {
  OwnedCurves c{{{{7, 0, 0}}}};
  const uint64_t before = Curves_hash(c.get());
  Curves_reverse(c.get());
  EXPECT_EQ(Curves_hash(c.get()), before);
  OwnedCurves d{Line(3, 4)};
  // The radius array now covers only two of the four points, so it cannot be matched to reversed
  // points and is left alone, while the positions still turn round.
  PodArray_truncate(AsPod(&d->radius), 2);
  d->radius.data[0] = 9.0f;
  Curves_reverse(d.get());
  EXPECT_EQ(d->radius.data[0], 9.0f);
  EXPECT_EQ(d->positions.x.data[0], 3.0f);
}

// ------------------------------------------------------------ match size

MatchSizeOptions Fit(float size, uint32_t mode) {
  // Zeroed options put the target centre at the origin; tests that want another centre set it
  // afterwards.
  MatchSizeOptions o{};
  for (int k = 0; k < 3; ++k) o.target_size[k] = size;
  o.fit_mode = mode;
  return o;
}

TEST(CurveMatchSize, ScalingDropsStoredFramesAndKeepsRadii) {
  OwnedCurves c{{{{0, 0, 0}, {2, 1, 0.5f}, {4, 2, 1}}}};
  Decorate(c.get());
  const MatchSizeOptions o = Fit(2.0f, 0);
  ASSERT_EQ(Vevuvez_Curves_match_size(H(c.get()), reinterpret_cast<const ::MatchSizeOptions*>(&o)), 1);
  Vec3 lo, hi;
  Curves_bounds(c.get(), &lo, &hi);
  // The box is 4 by 2 by 1, so fitting it into 2 scales everything by 2 / 4 = 0.5.
  EXPECT_NEAR(hi.x - lo.x, 2.0f, 1e-6f);  // the longest side fits the target
  EXPECT_NEAR(0.5f * (hi.x + lo.x), 0.0f, 1e-6f);
  EXPECT_EQ(VectorArray_length(&c->frame_tangents), 0u);
  // Decorate gave point 2 a radius of 1 + 2 = 3, and the halving of the positions must not change
  // it.
  EXPECT_EQ(c->radius.data[2], 3.0f);
}

TEST(CurveMatchSize, MovingOnlyKeepsStoredFrames) {
  OwnedCurves c{{{{0, 0, 0}, {2, 1, 0.5f}, {4, 2, 1}}}};
  Decorate(c.get());
  // A zero target size in mode 3 asks for no scaling. The box centre moves from x = 2 to 5, which
  // takes the first point from 0 to 3.
  MatchSizeOptions o = Fit(0.0f, 3);
  o.target_center[0] = 5.0f;
  ASSERT_EQ(Curves_match_size(c.get(), &o), 1);
  EXPECT_EQ(VectorArray_length(&c->frame_tangents), 3u);
  EXPECT_NEAR(c->positions.x.data[0], 3.0f, 1e-6f);
}

TEST(CurveMatchSize, RefusalsChangeNothing) {
  OwnedCurves c{{{{0, 0, 0}, {2, 1, 0.5f}}}};
  const uint64_t before = Curves_hash(c.get());
  EXPECT_EQ(Vevuvez_Curves_match_size(H(c.get()), nullptr), 0);
  // 9 is not an accepted fit mode, so the call refuses it before changing any point.
  MatchSizeOptions bad = Fit(1.0f, 9);
  EXPECT_EQ(Curves_match_size(c.get(), &bad), 0);
  PodArray_truncate(AsPod(&c->positions.y), 1);  // components of different lengths
  const MatchSizeOptions o = Fit(1.0f, 0);
  EXPECT_EQ(Curves_match_size(c.get(), &o), 0);
  // Truncating lowered only the count and left the stored value in place, so putting the count
  // back restores the set for the hash check.
  c->positions.y.count = 2;
  EXPECT_EQ(Curves_hash(c.get()), before);
  OwnedCurves empty;
  // An empty set has no box to fit, yet this counts as success and not as a refusal.
  EXPECT_EQ(Curves_match_size(empty.get(), &o), 1);
}

}  // namespace
}  // namespace brim

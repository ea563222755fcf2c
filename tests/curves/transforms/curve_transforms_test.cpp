// Euler rotation (against Blender's mathutils), scaling, translation and
// the two ramps.
#include "curves/transforms/curve_transforms.h"

#include <gtest/gtest.h>

#include "curves/deformers/curve_deform_fixtures.h"
#include "curves/transforms/blender_euler.h"

namespace brim::test {
namespace {

namespace be = blender_euler;

// Exercises the in-place transforms on curve sets: rotation, scaling, translation and the ramps
// that vary along a curve or a whole set. Rotation is compared with a precomputed table, while the
// other expectations are small enough to work out by hand. Because the calls modify their input, a
// test either starts from a fresh set or continues from the previous result.
CurveSpec OraclePoints() {
  CurveSpec s;
  for (const auto& p : be::kPoints) s.points.push_back(Vec3{p[0], p[1], p[2]});
  return s;
}

TEST(CurveDeformTransforms, RotateEulerTurnsXFirstAsBlendersXyzOrder) {
  for (size_t a = 0; a < std::size(be::kAngles); ++a) {
    OwnedCurves c{OraclePoints()};
    Curves_rotate_euler(c.get(), Vec3{be::kAngles[a][0], be::kAngles[a][1], be::kAngles[a][2]});
    for (size_t p = 0; p < std::size(be::kPoints); ++p) {
      // The table is grouped by angle, with one row per point inside each group.
      const float* w = be::kXyz[a * std::size(be::kPoints) + p];
      ExpectNear(P(c.get(), p), Vec3{w[0], w[1], w[2]}, 2e-6f);
    }
  }
}

TEST(CurveDeformTransforms, NormalsTurnOnlyWhenThereIsOnePerPoint) {
  OwnedCurves c{{{{0, 1, 0}, {1, 0, 0}}}};
  // Two normals for two points meet the one-per-point condition, so the quarter turn about x must
  // carry them from +y to +z.
  ASSERT_TRUE(VectorArray_fill(&c->normals, 2, Vec3{0, 1, 0}));
  Curves_rotate_euler(c.get(), Vec3{90, 0, 0});
  ExpectNear(P(c.get(), 0), Vec3{0, 0, 1}, 1e-6f);
  EXPECT_NEAR(c->normals.z.data[1], 1.0f, 1e-6f);
  OwnedCurves bare{{{{0, 1, 0}, {1, 0, 0}}}};
  VectorArray_clear(&bare->normals);
  Curves_rotate_euler(bare.get(), Vec3{90, 0, 0});
  // Rotation must not create normals for a set that has none.
  EXPECT_EQ(bare->normals.count, 0u);
}

TEST(CurveDeformTransforms, ScaleMinusOneMirrorsThroughTheOriginAndKeepsRadii) {
  OwnedCurves c{{{{1, 2, 3}, {-4, 5, 0.5f}}}};
  c->radius.data[1] = 0.25f;
  Curves_scale_uniform(c.get(), -1.0f);
  ExpectNear(P(c.get(), 0), Vec3{-1, -2, -3}, 0.0f);
  ExpectNear(P(c.get(), 1), Vec3{4, -5, -0.5f}, 0.0f);
  EXPECT_EQ(c->radius.data[1], 0.25f);
  Curves_scale_xyz(c.get(), Vec3{2, 0, -1});
  // This continues from the mirrored point: (-1, -2, -3) times (2, 0, -1) is (-2, 0, 3), and the
  // later shift by one gives (-1, 1, 4).
  ExpectNear(P(c.get(), 0), Vec3{-2, 0, 3}, 0.0f);
  Curves_translate(c.get(), Vec3{1, 1, 1});
  ExpectNear(P(c.get(), 0), Vec3{-1, 1, 4}, 0.0f);
}

TEST(CurveDeformTransforms, TranslateRampStepsByPointIndex) {
  // Uneven spacing: the steps still follow the index, not the length.
  OwnedCurves c{{{{0, 0, 0}, {0.1f, 0, 0}, {5, 0, 0}, {5.5f, 0, 0}, {9, 0, 0}}}, {{{3, 3, 3}}}};
  Curves_translate_ramp(c.get(), Vec3{4, 0, 0}, 1);
  // Four steps share the shift of 4, so point i moves by i: 0.1 + 1 = 1.1 and 5 + 2 = 7. The
  // second curve has one point and therefore no step, and it stays put.
  const float want[] = {0, 1.1f, 7, 8.5f, 13};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(P(c.get(), i).x, want[i], 1e-6f);
  ExpectNear(P(c.get(), 5), Vec3{3, 3, 3}, 0.0f);
}

TEST(CurveDeformTransforms, WholeSetTranslateRampRunsAcrossCurves) {
  OwnedCurves c{Line({0, 0, 0}, {2, 0, 0}, 2), Line({0, 1, 0}, {2, 1, 0}, 2)};
  Curves_translate_ramp(c.get(), Vec3{0, 0, 5}, 0);
  // With the last argument 0, the six points count as one run, so the second curve carries on at 3
  // instead of restarting at 0.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(P(c.get(), i).z, i, 1e-6f);
}

TEST(CurveDeformTransforms, ThicknessRampRunsOverTheWholeSet) {
  OwnedCurves c{Line({0, 0, 0}, {2, 0, 0}, 2), Line({0, 1, 0}, {2, 1, 0}, 2)};
  Curves_thickness_ramp(c.get(), 1.0f, 0.0f, ThicknessRampRange{0, 1, 0});
  // Arc lengths 0, 1, 2 | 2, 3, 4 of a total of 4.
  const float want[] = {1, 0.75f, 0.5f, 0.5f, 0.25f, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c->radius.data[i], want[i], 1e-6f);
}

TEST(CurveDeformTransforms, ThicknessRampReachesItsEndAtHalfLengthWithEndTwo) {
  OwnedCurves c{Line({0, 0, 0}, {4, 0, 0}, 4)};
  for (int i = 0; i <= 4; ++i) c->radius.data[i] = 2.0f;
  Curves_thickness_ramp(c.get(), 1.0f, 3.0f, ThicknessRampRange{0, 2, 1});
  // Position is doubled and held at 1, giving factors 1, 2, 3, 3, 3 that multiply the existing
  // radius of 2.
  const float want[] = {2, 4, 6, 6, 6};
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(c->radius.data[i], want[i], 1e-5f);
}

TEST(CurveDeformTransforms, ThicknessRampLeavesSetsWithoutLength) {
  OwnedCurves c{{{{1, 1, 1}}}, {{{2, 2, 2}}}};
  Curves_thickness_ramp(c.get(), 0.0f, 0.0f, ThicknessRampRange{0, 1, 0});
  // Both factors are 0, so an unchanged radius of 1 shows that the ramp was skipped.
  EXPECT_EQ(c->radius.data[0], 1.0f);
  EXPECT_EQ(c->radius.data[1], 1.0f);
}

TEST(CurveDeformTransforms, JoinedCurvesStayJoinedAfterTheRamp) {
  OwnedCurves c{Line({0, 0, 0}, {2, 0, 0}, 2), Line({2, 0, 0}, {2, 2, 0}, 2)};
  ShareId(c.get(), 2, 3);
  Curves_translate_ramp(c.get(), Vec3{0, 0, 1}, 1);
  // Taken alone, the ramp would lift point 2 by 1 as the end of its curve and leave point 3 at 0
  // as a start. The shared id must bring them to exactly the same place.
  ExpectNear(P(c.get(), 2), P(c.get(), 3), 0.0f);
}

}  // namespace
}  // namespace brim::test

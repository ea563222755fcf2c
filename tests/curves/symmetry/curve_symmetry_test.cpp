// Symmetry: copies of curves in their normal-binormal plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/symmetry/curve_symmetry.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// Checks that Curves_symmetry lays translated copies of a curve beside it, using a straight
// three-point source whose expected positions are simple numbers. Options supplies a base setup
// with distance 1, which tests then adjust by field before the call. With spread 0 the copies step
// outward along the frame normal, and with a nonzero spread they fan around the curve at one
// distance. Results are written copy after copy, so point j of copy u sits at 3 * u + j, except in
// per-point mode, where the grouping is turned round.
CurvesSymmetryOptions Options(int32_t copies, float spread = 0, int32_t mirror = 0) {
  return CurvesSymmetryOptions{1.0f, 1.0f, copies, 0, 0.0f, mirror, 0, spread, 0};
}

// A straight curve along x: its frame normal is +y and binormal +z (or -z).
OwnedCurves* Line(OwnedCurves* c) {
  // The holder's present contents are released before the set is built anew.
  Curves_free(c->get());
  test::BuildCurves(c->get(), {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}});
  return c;
}

TEST(CurvesSymmetry, LineModeCopiesAtGrowingDistances) {
  OwnedCurves c;
  Line(&c);
  for (int mirror = 0; mirror < 2; ++mirror) {
    OwnedCurves out;
    const CurvesSymmetryOptions o = Options(4, 0, mirror);
    Curves_symmetry(c.get(), &o, out.get());
    // Distances are the full distance times (u + 1) / 4, so the nearest copy is at 0.25 and none
    // lies on the source. Mirroring doubles the count to eight and orders the copies from the far
    // negative side to the far positive side.
    const std::vector<float> want = mirror ? std::vector<float>{-1, -0.75f, -0.5f, -0.25f, 0.25f, 0.5f, 0.75f, 1}
                                           : std::vector<float>{0.25f, 0.5f, 0.75f, 1};
    ASSERT_EQ(Curves_curve_count(out.get()), want.size());
    ASSERT_EQ(Curves_point_count(out.get()), 3 * want.size());
    for (size_t u = 0; u < want.size(); ++u)
      for (uint64_t j = 0; j < 3; ++j) {
        const Vec3 p = P(out.get(), 3 * u + j);
        EXPECT_NEAR(p.x, float(j), 1e-6f);
        EXPECT_NEAR(p.y, want[u], 1e-6f) << u;
        EXPECT_NEAR(p.z, 0.0f, 1e-6f);
      }
  }
}

// Angle of each copy's first point about the curve, in degrees from +y
// (the binormal's sign does not matter).
std::vector<double> CopyAngles(const Curves* out, uint64_t k) {
  std::vector<double> a;
  for (uint64_t u = 0; u < Curves_curve_count(out); ++u) {
    const Vec3 p = P(out, u * k);
    // Taking the absolute z folds angles into 0 to 180, so a copy at 270 degrees also reads as 90.
    // That makes the result independent of which way the binormal points.
    a.push_back(std::atan2(std::fabs(p.z), p.y) * 180.0 / M_PI);
  }
  return a;
}

TEST(CurvesSymmetry, ArcSpreadsWithoutADoubledCopy) {
  OwnedCurves c;
  Line(&c);
  {
    OwnedCurves out;
    // A full turn is divided by the number of copies, 360 / 6 = 60 degrees. Dividing by the five
    // gaps would give 72 and put the last copy on top of the first.
    const CurvesSymmetryOptions o = Options(6, 360.0f);
    Curves_symmetry(c.get(), &o, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 6u);
    // Six distinct directions 60 degrees apart, all at radius 1.
    for (uint64_t u = 0; u < 6; ++u) {
      const Vec3 p = P(out.get(), 3 * u);
      EXPECT_NEAR(std::hypot(p.y, p.z), 1.0, 1e-6);
      const Vec3 q = P(out.get(), 3 * ((u + 1) % 6));
      // The vectors have length 1, so their dot product is the cosine of the angle between them,
      // and cos 60 is 0.5. The modulo also compares the last copy with the first.
      EXPECT_NEAR(p.y * q.y + p.z * q.z, 0.5, 1e-5) << u;
    }
  }
  {
    OwnedCurves out;
    // A partial arc includes both ends, so three copies are 180 / 2 = 90 degrees apart.
    const CurvesSymmetryOptions o = Options(3, 180.0f);
    Curves_symmetry(c.get(), &o, out.get());
    const std::vector<double> a = CopyAngles(out.get(), 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_NEAR(a[0], 0, 1e-4);
    EXPECT_NEAR(a[1], 90, 1e-4);
    EXPECT_NEAR(a[2], 180, 1e-4);
  }
}

TEST(CurvesSymmetry, CopiesZeroIsOneAndKeepSourceAppends) {
  OwnedCurves c;
  Line(&c);
  OwnedCurves one, kept;
  CurvesSymmetryOptions o = Options(0);
  Curves_symmetry(c.get(), &o, one.get());
  EXPECT_EQ(Curves_curve_count(one.get()), 1u);
  o.keep_source = 1;
  Curves_symmetry(c.get(), &o, kept.get());
  ASSERT_EQ(Curves_curve_count(kept.get()), 2u);
  for (uint64_t j = 0; j < 3; ++j) {
    // The source follows the copies: points 0 to 2 are the single copy and 3 to 5 the untouched
    // original, hence the exact comparison.
    EXPECT_NEAR(P(kept.get(), 3 + j).x, float(j), 0);
    EXPECT_EQ(P(kept.get(), 3 + j).y, 0.0f);
  }
}

TEST(CurvesSymmetry, PerPointRingsAreOpenCurves) {
  OwnedCurves c;
  Line(&c);
  CurvesSymmetryOptions o = Options(8, 360.0f);
  // Each source point now yields one curve made of its eight copies, so the index becomes p * 8 +
  // u. The ring stays open even though the spread is a full turn.
  o.per_point = 1;
  OwnedCurves out;
  Curves_symmetry(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  for (uint64_t p = 0; p < 3; ++p) {
    EXPECT_FALSE(Curves_is_closed(out.get(), p));
    for (uint64_t u = 0; u < 8; ++u) {
      const Vec3 q = P(out.get(), p * 8 + u);
      EXPECT_NEAR(q.x, float(p), 1e-6f);
      EXPECT_NEAR(std::hypot(q.y, q.z), 1.0, 1e-6);
    }
  }
}

TEST(CurvesSymmetry, RandomRadiiStayInRangeAndRepeat) {
  OwnedCurves c;
  Line(&c);
  CurvesSymmetryOptions o = Options(5, 90.0f);
  o.radius = 0.5f;
  o.radius_max = 2.0f;
  o.seed = 7;
  OwnedCurves a, b;
  Curves_symmetry(c.get(), &o, a.get());
  Curves_symmetry(c.get(), &o, b.get());
  for (uint64_t u = 0; u < 5; ++u) {
    // One distance along each whole copy.
    const float r0 = std::hypot(P(a.get(), 3 * u).y, P(a.get(), 3 * u).z);
    EXPECT_GE(r0, 0.5f - 1e-6f);
    // The upper bound is exclusive, while the lower one allows for rounding in hypot.
    EXPECT_LT(r0, 2.0f);
    EXPECT_NEAR(std::hypot(P(a.get(), 3 * u + 2).y, P(a.get(), 3 * u + 2).z), r0, 1e-5f);
  }
  // Equal seeds must repeat bit for bit; 15 is five copies of three points.
  EXPECT_EQ(0, std::memcmp(a->positions.y.data, b->positions.y.data, 15 * sizeof(float)));
}

TEST(CurvesSymmetry, IdsAreFreshAndAttributesFollow) {
  OwnedCurves c;
  Line(&c);
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  AttributeEntry* k = AttributeTable_add(&c->attributes, "k", kAttributeFloat, kCurvesDomainPoint, 3, 1);
  ASSERT_TRUE(k);
  for (int i = 0; i < 3; ++i) static_cast<float*>(k->data)[i] = float(10 + i);
  const CurvesSymmetryOptions o = Options(2);
  OwnedCurves out;
  Curves_symmetry(c.get(), &o, out.get());
  ASSERT_EQ(out->point_ids.count, 6u);
  // The source ids 0, 1, 2 are not reused for the second copy, which would otherwise count as
  // joined to the first.
  EXPECT_EQ(test::Ints(out->point_ids), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  const AttributeEntry* w = AttributeTable_find(&out->attributes, "k", kCurvesDomainPoint);
  ASSERT_TRUE(w);
  const float* v = static_cast<const float*>(w->data);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{10, 11, 12, 10, 11, 12}));
}

TEST(CurvesSymmetry, PastTheInt32OffsetsNoCopies) {
  OwnedCurves c;
  Line(&c);
  const CurvesSymmetryOptions o = Options(0x40000000);  // 3 x 2^30 copy points
  OwnedCurves out;
  Curves_symmetry(c.get(), &o, out.get());
  // 3221225472 points exceed the largest 32-bit offset, 2147483647, and the result is then empty
  // rather than cut short.
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
}

TEST(CurvesSymmetry, SeededResultsEqualAtAnyWorkerCount) {
  // Curves long enough to split over their points, and many short ones.
  OwnedCurves c;
  for (int k = 0; k < 40; ++k) {
    VectorArray p;
    VectorArray_init(&p);
    // One curve has 9000 points and the other 39 have 51 to 89, so work can be divided inside a
    // curve as well as between curves.
    const int n = k == 0 ? 9000 : 50 + k;
    for (int j = 0; j < n; ++j) VectorArray_push(&p, Vec3{j * 0.01f, std::sin(j * 0.05f + k), float(k)});
    Curves_add_curve(c.get(), &p, k % 3 == 0);
    VectorArray_free(&p);
  }
  CurvesSymmetryOptions o = Options(8, 270.0f);
  o.radius = 0.1f;
  // Differing limits make the distances random, so the comparison also covers how the seed is used
  // across threads.
  o.radius_max = 0.4f;
  o.seed = 11;
  test::ExpectSameOnOneThreadAndPool([&](Curves* out) { Curves_symmetry(c.get(), &o, out); });
}

}  // namespace
}  // namespace brim

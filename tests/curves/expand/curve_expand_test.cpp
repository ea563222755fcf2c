// Expand and extend: new points beyond the ends of open curves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../curves_fixtures.h"
#include "api/shapeforge.h"
#include "curves/expand/curve_expand.h"

namespace brim {
namespace {

using test::OwnedCurves;

// Flattens all curves of the set into one list in storage order, so curve borders are lost. Tests
// that care about curve counts or closed flags have to check them separately.
std::vector<Vec3> Points(const Curves* c) {
  std::vector<Vec3> out;
  for (uint64_t k = 0; k < Curves_point_count(c); ++k) out.push_back(VectorArray_get(&c->positions, k));
  return out;
}

// The size check guards the indexing below: on a mismatch ASSERT_EQ leaves this helper before got
// or want is read out of range. It returns from the helper alone, so the calling test carries on
// with its next line.
void ExpectPoints(const Curves* c, const std::vector<Vec3>& want, float eps = 1e-6f) {
  const std::vector<Vec3> got = Points(c);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, eps) << i;
    EXPECT_NEAR(got[i].y, want[i].y, eps) << i;
    EXPECT_NEAR(got[i].z, want[i].z, eps) << i;
  }
}

TEST(CurvesExpand, TwoPointLineAtHalf) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves out;
  // The last argument picks the ends, and 2 means both. With blend 0 the end segment gives the
  // direction, so the new points land at 0 - 0.5 and 1 + 0.5.
  Curves_expand(c.get(), 0.5f, 0.0f, 2, out.get());
  ExpectPoints(out.get(), {{-0.5f, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1.5f, 0, 0}});
  EXPECT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_FALSE(Curves_is_closed(out.get(), 0));
}

TEST(CurvesExpand, EndsChooseTheSide) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves start, end;
  // Ends value 0 grows the start alone and 1 the end alone, so each result has three points
  // instead of four.
  Curves_expand(c.get(), 1.0f, 0.0f, 0, start.get());
  Curves_expand(c.get(), 1.0f, 0.0f, 1, end.get());
  ExpectPoints(start.get(), {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  ExpectPoints(end.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
}

TEST(CurvesExpand, DoubledFirstPointWithBlendZeroAndOne) {
  // P0 = P1: the first segment gives no direction. With blend 0 no point is
  // added at the start; with blend 1 the direction runs from P2 through P0.
  OwnedCurves c{{{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}};
  OwnedCurves none, full;
  Curves_expand(c.get(), 1.0f, 0.0f, 0, none.get());
  Curves_expand(c.get(), 1.0f, 1.0f, 0, full.get());
  EXPECT_EQ(Curves_point_count(none.get()), 4u);
  // P2 - P0 is +y, so the start grows along -y by 1 to (0, -1, 0). Both copies of the doubled
  // point stay in the result.
  ExpectPoints(full.get(), {{0, -1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}});
}

TEST(CurvesExpand, BlendOneIgnoresTheFirstNeighbour) {
  // From P2 = (2, 2, 0) through P0 = (0, 0, 0), whatever P1 is.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 2, 0}}}};
  OwnedCurves out;
  // The distance equals the length of (1, 1, 0), so one step from P0 away from P2 lands on (-1,
  // -1, 0). Following P1 instead would give about (-1.41, 0, 0).
  Curves_expand(c.get(), std::sqrt(2.0f), 1.0f, 0, out.get());
  EXPECT_NEAR(Points(out.get())[0].x, -1.0f, 1e-6f);
  EXPECT_NEAR(Points(out.get())[0].y, -1.0f, 1e-6f);
}

TEST(CurvesExpand, ClosedAndOnePointCurvesStayAndTinyDistancesCopy) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}, {{{5, 5, 5}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  // The first two distances are too small to add points. At 2 the distance is real, yet a closed
  // curve has no ends and a lone point no direction, so the same copy is expected.
  for (float d : {0.0f, 5e-8f, 2.0f}) {
    OwnedCurves out;
    Curves_expand(c.get(), d, 0.0f, 2, out.get());
    ExpectPoints(out.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}});
    EXPECT_TRUE(Curves_is_closed(out.get(), 0));
    EXPECT_EQ(test::Ints(out->point_ids), (std::vector<int32_t>{0, 1, 2, 3}));
  }
}

TEST(CurvesExpand, IdsAndAttributesFollowTheEnds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  AttributeEntry* a = AttributeTable_add(&c->attributes, "w", kAttributeFloat, kCurvesDomainPoint, 2, 1);
  ASSERT_TRUE(a);
  static_cast<float*>(a->data)[0] = 3;
  static_cast<float*>(a->data)[1] = 4;
  OwnedCurves out;
  Curves_expand(c.get(), 1.0f, 0.0f, 2, out.get());
  const AttributeEntry* w = AttributeTable_find(&out->attributes, "w", kCurvesDomainPoint);
  ASSERT_TRUE(w);
  const float* v = static_cast<const float*>(w->data);
  // Each new end takes the value of the end point it grew from: 3 is doubled at the start and 4 at
  // the end.
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{3, 3, 4, 4}));
  ASSERT_EQ(out->point_ids.count, 4u);
  // Copies keep ids 0 and 1 (in order of appearance after compaction the
  // new start point comes first), the new ends get ids of their own.
  const std::vector<int32_t> ids = test::Ints(out->point_ids);
  // Compares neighbours along the curve: new start with old start, old start with old end, old end
  // with new end.
  EXPECT_EQ(ids[1] != ids[0] && ids[2] != ids[3] && ids[1] != ids[2], true);
  EXPECT_EQ(out->next_point_id, 4u);
}

TEST(CurvesExpand, ExtendTwiceAddsTwoPointsPerEndInPlace) {
  OwnedCurves c{{{{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}}};
  ::Curves* h = reinterpret_cast<::Curves*>(c.get());
  // The export changes the set behind the handle, so the second call starts from the ends the
  // first one made: -0.5 then -1 on the left, 1.5 then 2 on the right. Three points become seven.
  EXPECT_EQ(Vevuvez_Curves_extend(h, 0.5f, 0.0f), 1);
  EXPECT_EQ(Vevuvez_Curves_extend(h, 0.5f, 0.0f), 1);
  ExpectPoints(c.get(), {{-1, 0, 0}, {-0.5f, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1.5f, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(Curves_curve_count(c.get()), 1u);
}

}  // namespace
}  // namespace brim

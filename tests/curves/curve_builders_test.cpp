// Attributes after adds and appends, ids through provenance, the weld and
// the attribute transfer in its four modes.
#include "curves/builders/curve_builders.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/shapeforge.h"
#include "curves/attributes/curve_attributes.h"
#include "curves_fixtures.h"

namespace brim {
namespace {

using test::Ints;
using test::OwnedCurves;

::Curves* H(Curves* c) { return reinterpret_cast<::Curves*>(c); }

float* F(AttributeEntry* e) { return static_cast<float*>(e->data); }
int64_t* I(AttributeEntry* e) { return static_cast<int64_t*>(e->data); }

// Four points and three new ones make 7 values, two curves and one new one make 3. Old values stay
// in front, as w[3] = 4 shows, and the new points start at 0.
TEST(CurveAttributes, AddingACurveGrowsPointAndCurveAttributes) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}};
  AttributeEntry* p = Curves_get_or_add_attribute(c.get(), "w", kAttributeFloat, kCurvesDomainPoint);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4; ++i) F(p)[i] = float(i + 1);
  ASSERT_NE(Curves_get_or_add_attribute(c.get(), "id", kAttributeInt64, kCurvesDomainCurve), nullptr);
  VectorArray pts;
  VectorArray_init(&pts);
  for (int i = 0; i < 3; ++i) VectorArray_push(&pts, Vec3{float(i), 1, 0});
  ASSERT_TRUE(Curves_add_curve(c.get(), &pts, 0));
  VectorArray_free(&pts);
  // Looked up afresh after the add, so the check does not depend on p outliving the growth.
  AttributeEntry* w = Curves_find_attribute(c.get(), "w", kCurvesDomainPoint);
  ASSERT_EQ(w->count, 7u);
  EXPECT_EQ(F(w)[3], 4.0f);
  EXPECT_EQ(F(w)[6], 0.0f);
  EXPECT_EQ(Curves_find_attribute(c.get(), "id", kCurvesDomainCurve)->count, 3u);
}

// Asking for a name with another type drops the old values instead of converting them: the 5 is
// gone and the float starts at 0, while the set still has one attribute. Domain 1 is refused with
// null, and the existing attribute stays. Pointers from before a change of type must not be used
// after it.
TEST(CurveAttributes, GetOrAddReplacesAnotherTypeAndRefusesOtherDomains) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  AttributeEntry* e = Curves_get_or_add_attribute(c.get(), "v", kAttributeInt64, kCurvesDomainPoint);
  I(e)[0] = 5;
  e = Curves_get_or_add_attribute(c.get(), "v", kAttributeFloat, kCurvesDomainPoint);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, kAttributeFloat);
  EXPECT_EQ(F(e)[0], 0.0f);
  EXPECT_EQ(c->attributes.count, 1u);
  EXPECT_EQ(Curves_get_or_add_attribute(c.get(), "v", kAttributeFloat, 1), nullptr);
  EXPECT_EQ(c->attributes.count, 1u);
}

// The destination has no "heat" of its own, so its two points are filled with 0 and the source's
// three values follow, 2 + 3 = 5 in all.
TEST(CurveAttributes, AppendBringsTheSourcesAttributesAlong) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}}};
  AttributeEntry* s = Curves_get_or_add_attribute(src.get(), "heat", kAttributeFloat, kCurvesDomainPoint);
  F(s)[0] = 1;
  F(s)[1] = 2;
  F(s)[2] = 3;
  ASSERT_TRUE(Curves_append(dst.get(), src.get()));
  AttributeEntry* d = Curves_find_attribute(dst.get(), "heat", kCurvesDomainPoint);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count, 5u);
  EXPECT_EQ(std::vector<float>(F(d), F(d) + 5), (std::vector<float>{0, 0, 1, 2, 3}));
}

TEST(CurveProvenance, IdsFollowSourcePointsSegmentsAndGroups) {
  OwnedCurves src{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  // Two points share id 4, as points welded together do. next_point_id has to lie above every id
  // in use, so the fresh ids start at 10.
  src->point_ids.data[0] = 4;
  src->point_ids.data[1] = 4;
  src->point_ids.data[2] = 9;
  src->next_point_id = 10;
  OwnedCurves out;
  ProvenanceLog log;
  ProvenanceLog_init(&log, src.get());
  // Covers the one group index, 0, that the records below use.
  log.group_count = 1;
  const PointProvenance recs[] = {
      {2, 0, 1, kProvenanceNone, 0.5f},  // between two points of id 4: id 4
      {2, 1, 2, kProvenanceNone, 0.5f},  // between 4 and 9: fresh
      {1, 2, 0, kProvenanceNone, 0.0f},  // copy of the id-9 point
      {0, kProvenanceNone, 0, 0, 0.0f},  // group 0
      {0, kProvenanceNone, 0, 0, 0.0f},  // group 0 again: same id
      {0, kProvenanceNone, 0, kProvenanceNone, 0.0f},
  };
  // Records and output points go in step: record i tells where output point i came from, and the
  // two counts must be equal when the ids are made.
  for (const PointProvenance& r : recs) {
    ASSERT_TRUE(ProvenanceLog_push(&log, r));
    VectorArray_push(&out->positions, Vec3{0, 0, 0});
  }
  ASSERT_TRUE(Curves_ids_from_provenance(&log, out.get()));
  ProvenanceLog_free(&log);
  // 4, fresh 10, 9, group 11, 11, fresh 12 -> compacted in order of appearance.
  EXPECT_EQ(Ints(out->point_ids), (std::vector<int32_t>{0, 1, 2, 3, 3, 4}));
  // Five distinct ids are left after compacting, 0 to 4, so 5 is the next free one.
  EXPECT_EQ(out->next_point_id, 5u);
}

// One record stands against two output points. The call fails as a whole and out ends up without
// ids, rather than with ids for some of its points.
TEST(CurveProvenance, AMismatchedLogLeavesNoIds) {
  OwnedCurves src{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  OwnedCurves out{{{{0, 0, 0}, {1, 0, 0}}}};
  ProvenanceLog log;
  ProvenanceLog_init(&log, src.get());
  ASSERT_TRUE(ProvenanceLog_push(&log, PointProvenance{1, 0, 0, kProvenanceNone, 0}));
  EXPECT_FALSE(Curves_ids_from_provenance(&log, out.get()));
  EXPECT_FALSE(Curves_has_point_ids(out.get()));
  ProvenanceLog_free(&log);
}

// Points 1 and 2 share id 1. After the moves they are at (1, 2, 0) and (3, 0, 0), so both end at
// the mean, (2, 1, 0).
TEST(CurveWeld, SharedEndsMeetAtTheMidpointOfTheirMovedPositions) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {2, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->point_ids.data[2] = 1;  // curve 1 starts at curve 0's end
  c->point_ids.data[3] = 2;
  // The ids in use are now 0, 1, 1 and 2, so the next free one drops to 3.
  c->next_point_id = 3;
  PointIdWeld w;
  // The weld begins before the points move and is applied after, so that what it averages is the
  // moved positions. It is active here because an id is shared.
  PointIdWeld_begin(&w, c.get());
  ASSERT_TRUE(w.active);
  c->positions.y.data[1] = 2.0f;  // move curve 0's end up
  c->positions.x.data[2] = 3.0f;  // and curve 1's start along x
  ASSERT_TRUE(PointIdWeld_apply(&w));
  PointIdWeld_free(&w);
  for (int i : {1, 2}) {
    EXPECT_FLOAT_EQ(c->positions.x.data[i], 2.0f);
    EXPECT_FLOAT_EQ(c->positions.y.data[i], 1.0f);
  }
}

// Destination points at 30% and 60% of a source segment from (0,0,0) to
// (10,0,0) with float values 1 and 11, int64 values 100 and 200.
struct TransferFixture : ::testing::Test {
  OwnedCurves src{{{{0, 0, 0}, {10, 0, 0}}}};
  // The first two points lie 1 off the segment and project onto it at 0.3 and 0.6. The third is
  // past the end, so its closest location is the end point itself.
  OwnedCurves dst{{{{3, 1, 0}, {6, -1, 0}, {20, 0, 0}}}};
  void SetUp() override {
    AttributeEntry* f = Curves_get_or_add_attribute(src.get(), "f", kAttributeFloat, kCurvesDomainPoint);
    F(f)[0] = 1.0f;
    F(f)[1] = 11.0f;
    AttributeEntry* i = Curves_get_or_add_attribute(src.get(), "i", kAttributeInt64, kCurvesDomainPoint);
    I(i)[0] = 100;
    I(i)[1] = 200;
  }
};

// The blends come to 4, 7 and 11. Integers are not blended: 0.3 is nearer the start and gives 100,
// 0.6 is nearer the end and gives 200. The last argument, 0, sets no distance limit, as the points
// lie 1 and 10 away from the source and still get values.
TEST_F(TransferFixture, ClosestLocationBlendsFloatsAndPicksTheNearerInteger) {
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "f", 6, 2, 0.0f), 1);
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "i", 6, 2, 0.0f), 1);
  AttributeEntry* f = Curves_find_attribute(dst.get(), "f", kCurvesDomainPoint);
  AttributeEntry* i = Curves_find_attribute(dst.get(), "i", kCurvesDomainPoint);
  EXPECT_FLOAT_EQ(F(f)[0], 0.7f * 1.0f + 0.3f * 11.0f);
  EXPECT_FLOAT_EQ(F(f)[1], 0.4f * 1.0f + 0.6f * 11.0f);
  EXPECT_FLOAT_EQ(F(f)[2], 11.0f);
  EXPECT_EQ(I(i)[0], 100);
  EXPECT_EQ(I(i)[1], 200);
}

// The positions are far from the source on purpose to the check: by closest location both points
// would land on the end at (10, 0, 0) and read 11, so the 1 in front shows a copy by index.
TEST_F(TransferFixture, ModeZeroCopiesWhenTheCountsMatch) {
  OwnedCurves same{{{{50, 50, 50}, {60, 60, 60}}}};
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(same.get()), H(src.get()), "f", 6, 0, 0.0f), 1);
  AttributeEntry* f = Curves_find_attribute(same.get(), "f", kCurvesDomainPoint);
  EXPECT_EQ(F(f)[0], 1.0f);
  EXPECT_EQ(F(f)[1], 11.0f);
  // Different counts: mode 0 goes by closest location.
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "f", 6, 0, 0.0f), 1);
  // Three points against two, so the first is blended at 0.3: 0.7 * 1 + 0.3 * 11 = 4.
  EXPECT_FLOAT_EQ(F(Curves_find_attribute(dst.get(), "f", kCurvesDomainPoint))[0], 4.0f);
}

// In the first transfer the nearest points are 0, 0.2 and 0.3 away, all within 0.5, so every old
// value is replaced.
TEST_F(TransferFixture, NearestElementWithinADistanceKeepsOtherValues) {
  AttributeEntry* old = Curves_get_or_add_attribute(dst.get(), "f", kAttributeFloat, kCurvesDomainPoint);
  F(old)[0] = -5.0f;
  F(old)[1] = -6.0f;
  F(old)[2] = -7.0f;
  OwnedCurves near{{{{3, 1, 0}, {6.2f, -1, 0}, {20.3f, 0, 0}}}};
  AttributeEntry* s = Curves_get_or_add_attribute(near.get(), "f", kAttributeFloat, kCurvesDomainPoint);
  F(s)[0] = 10;
  F(s)[1] = 20;
  F(s)[2] = 30;
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(near.get()), "f", 6, 3, 0.5f), 1);
  AttributeEntry* f = Curves_find_attribute(dst.get(), "f", kCurvesDomainPoint);
  EXPECT_EQ(F(f)[0], 10.0f);
  EXPECT_EQ(F(f)[1], 20.0f);
  EXPECT_EQ(F(f)[2], 30.0f);
  // Only the second point has a source within reach, 0.4 away. The first one's nearest is about
  // 3.8 away and the third one's about 14, so both keep what the first transfer gave them, 10 and
  // 30, not the older negative values.
  OwnedCurves far{{{{3, 9, 0}, {6, -1.4f, 0}, {40, 0, 0}}}};
  AttributeEntry* g = Curves_get_or_add_attribute(far.get(), "f", kAttributeFloat, kCurvesDomainPoint);
  F(g)[0] = 1;
  F(g)[1] = 2;
  F(g)[2] = 3;
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(far.get()), "f", 6, 3, 0.5f), 1);
  // f was fetched before the second transfer, so these reads need an attribute of the same type to
  // be filled in place.
  EXPECT_EQ(F(f)[0], 10.0f);  // nothing within 0.5: kept
  EXPECT_EQ(F(f)[1], 2.0f);
  EXPECT_EQ(F(f)[2], 30.0f);
}

// Source and destination are the same attribute here, so clearing or overwriting the destination
// before the source is read would lose the values. Each point is its own closest location at
// distance 0, which leaves nothing to blend and allows exact comparison.
TEST_F(TransferFixture, ASetTransferredOntoItselfKeepsItsValues) {
  for (int mode : {0, 2, 3}) {
    ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(src.get()), H(src.get()), "f", 6, mode, 0.0f), 1) << mode;
    AttributeEntry* f = Curves_find_attribute(src.get(), "f", kCurvesDomainPoint);
    EXPECT_EQ(F(f)[0], 1.0f) << mode;
    EXPECT_EQ(F(f)[1], 11.0f) << mode;
  }
  EXPECT_EQ(Vevuvez_Curves_transfer_all_attributes(H(src.get()), H(src.get()), 2, 0.0f), 1);
  EXPECT_EQ(I(Curves_find_attribute(src.get(), "i", kCurvesDomainPoint))[1], 200);
}

// The source centroids are (1, 0, 0) and (11, 0, 0). The destination's are (11, 1.5, 0), (1, 1.5,
// 0) and (11, 0, 0), which gives 8, 7, 8. The call passes 5 for the curve domain, where the point
// transfers pass 6.
TEST(CurveTransfer, CurveValuesGoToTheCurveWithTheNearestCentroid) {
  OwnedCurves src{{{{0, 0, 0}, {2, 0, 0}}}, {{{10, 0, 0}, {12, 0, 0}}}};
  AttributeEntry* s = Curves_get_or_add_attribute(src.get(), "k", kAttributeInt64, kCurvesDomainCurve);
  I(s)[0] = 7;
  I(s)[1] = 8;
  OwnedCurves dst{{{{11, 1, 0}, {11, 2, 0}}}, {{{1, 1, 0}, {1, 2, 0}}}, {{{9, 0, 0}, {13, 0, 0}}}};
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "k", 5, 1, 0.0f), 1);
  AttributeEntry* d = Curves_find_attribute(dst.get(), "k", kCurvesDomainCurve);
  EXPECT_EQ(std::vector<int64_t>(I(d), I(d) + 3), (std::vector<int64_t>{8, 7, 8}));
}

TEST_F(TransferFixture, ModesAreClamped) {
  // 7 acts as 3 (nearest point), -2 as 0 (closest location here).
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "f", 6, 7, 0.0f), 1);
  // The point (3, 1, 0) is nearer to the source point at 0 than to the one at 10, so it takes 1
  // whole, not the blend of 4 that mode 0 gives below.
  EXPECT_EQ(F(Curves_find_attribute(dst.get(), "f", kCurvesDomainPoint))[0], 1.0f);
  ASSERT_EQ(Vevuvez_Curves_transfer_attribute(H(dst.get()), H(src.get()), "f", 6, -2, 0.0f), 1);
  EXPECT_FLOAT_EQ(F(Curves_find_attribute(dst.get(), "f", kCurvesDomainPoint))[0], 4.0f);
  // A source without attributes is no failure; the call still returns 1.
  OwnedCurves bare{{{{0, 0, 0}, {1, 0, 0}}}};
  EXPECT_EQ(Vevuvez_Curves_transfer_all_attributes(H(dst.get()), H(bare.get()), 0, 0.0f), 1);
  EXPECT_EQ(Vevuvez_Curves_transfer_all_attributes(H(dst.get()), H(src.get()), 2, 0.0f), 1);
  // "i" reached dst only through the transfer of all attributes above, so removing it once
  // succeeds and the second try finds nothing and returns 0.
  EXPECT_EQ(Vevuvez_Curves_remove_attr(H(dst.get()), "i", 6), 1);
  EXPECT_EQ(Vevuvez_Curves_remove_attr(H(dst.get()), "i", 6), 0);
}

TEST(CurveHelpers, TurnAngleBiasAndArcs) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}}};
  // The path turns by a right angle at point 1 and the result is 0.5, so the unit is neither
  // radians nor degrees.
  EXPECT_FLOAT_EQ(Curves_turn_angle(c.get(), 0, 1, 2), 0.5f);
  // A bias of 0.5 makes the exponent ln 0.5 / ln 0.5 = 1 and leaves the value as it is.
  EXPECT_FLOAT_EQ(Bias_curve(0.25f, 0.5f), 0.25f);
  EXPECT_NEAR(Bias_curve(0.5f, 0.25f), 0.70710678f, 1e-6f);  // 0.5^(ln 0.5 / ln 0.25)
  VectorArray arc;
  VectorArray_init(&arc);
  // A count of 0 still gives both ends of the arc.
  ASSERT_TRUE(Arc_append_points(&arc, Vec3{0, 0, 0}, 1.0f, 0.0f, float(M_PI / 2), 0));
  EXPECT_EQ(VectorArray_length(&arc), 2u);
  // Starts at the angle where the first arc ended. With the shared point left out, this arc adds
  // two points to the two already there.
  ASSERT_TRUE(Arc_append_points(&arc, Vec3{0, 0, 0}, 1.0f, float(M_PI / 2), float(M_PI), 2));
  EXPECT_EQ(VectorArray_length(&arc), 4u);  // its first point repeats the last one
  VectorArray_free(&arc);
}

}  // namespace
}  // namespace brim

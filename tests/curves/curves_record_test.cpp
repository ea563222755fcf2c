// The curve set record: appends, copies, counts, ranges and point ids.
#include <gtest/gtest.h>

#include "curves/arc_length/arc_length.h"
#include "curves/frames/curve_frames.h"
#include "curves/handle/curves_handle.h"
#include "curves_fixtures.h"

namespace brim {
namespace {

using test::Ints;
using test::OwnedCurves;

TEST(CurvesRecord, AFreshSetHoldsOnlyTheLeadingOffset) {
  OwnedCurves c;
  EXPECT_EQ(Curves_point_count(c.get()), 0u);
  EXPECT_EQ(Curves_curve_count(c.get()), 0u);
  // There is one more offset than there are curves, so even an empty set keeps a 0. Appends read
  // the last offset as the start of the next curve.
  EXPECT_EQ(Ints(c->offsets), (std::vector<int32_t>{0}));
  EXPECT_EQ(Curves_segment_count(c.get()), 0u);
  EXPECT_FALSE(Curves_has_point_ids(c.get()));
  // The nines make sure the zeros checked below were written by Curves_bounds and were not there
  // before.
  Vec3 lo{9, 9, 9}, hi{9, 9, 9};
  Curves_bounds(c.get(), &lo, &hi);
  EXPECT_EQ(lo.x, 0.0f);
  EXPECT_EQ(hi.z, 0.0f);
}

TEST(CurvesRecord, SegmentCountsFollowTheCurveShapes) {
  struct Case {
    int points;
    int closed;
    uint64_t segments;
  };
  // An open curve of n points has n - 1 segments and a closed one has n, but only from three
  // points up. A closed pair counts 1, since closing it would run back over the same segment, and
  // a single point counts 0 either way.
  const Case cases[] = {{1, 0, 0}, {1, 1, 0}, {2, 0, 1}, {2, 1, 1}, {3, 1, 3}, {5, 0, 4}, {5, 1, 5}};
  for (const Case& k : cases) {
    test::CurveSpec s;
    // The points lie on a parabola, so no two of them coincide and no segment has zero length.
    for (int i = 0; i < k.points; ++i) s.points.push_back(Vec3{float(i), float(i * i), 0});
    s.closed = k.closed;
    OwnedCurves c{s};
    EXPECT_EQ(Curves_segment_count(c.get()), k.segments) << k.points << " points, closed " << k.closed;
  }
}

TEST(CurvesRecord, PointRangeOfTheLastCurveEndsAtThePointCount) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}};
  uint64_t f = 0, e = 0;
  // The offsets are 0, 2, 5, so curve 1 covers points 2, 3 and 4; the end is one past the last
  // point.
  ASSERT_TRUE(Curves_point_range(c.get(), 1, &f, &e));
  EXPECT_EQ(f, 2u);
  EXPECT_EQ(e, 5u);
  // Index 2 equals the curve count and is refused. The call after it shows that either output may
  // be null.
  EXPECT_FALSE(Curves_point_range(c.get(), 2, &f, &e));
  EXPECT_TRUE(Curves_point_range(c.get(), 0, nullptr, nullptr));
}

TEST(CurvesRecord, AppendCurveFillsShortChannelsWithDefaults) {
  OwnedCurves c;
  VectorArray p;
  VectorArray_init(&p);
  VectorArray_push(&p, Vec3{0, 0, 0});
  VectorArray_push(&p, Vec3{1, 0, 0});
  // Only positions are passed in. The other channels must still grow to two entries, with radius
  // and colour at 1, so that each point has a value in each channel.
  ASSERT_TRUE(Curves_append_curve(c.get(), &p, 1));
  VectorArray_free(&p);
  ASSERT_EQ(c->radius.count, 2u);
  EXPECT_EQ(c->radius.data[0], 1.0f);
  EXPECT_EQ(c->radius.data[1], 1.0f);
  EXPECT_EQ(c->colors.x.data[1], 1.0f);
  EXPECT_EQ(Ints(c->closed), (std::vector<int32_t>{1}));
}

TEST(CurvesRecord, AppendingNothingChangesNothing) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves empty;
  OwnedCurves no_curves;
  // The position is pushed straight into the array, so offsets still holds only its leading 0. The
  // append goes by curves, and the stray point must not reach dst.
  VectorArray_push(&no_curves->positions, Vec3{5, 5, 5});  // points but no curves
  const uint64_t before = Curves_hash(dst.get());
  EXPECT_TRUE(Curves_append(dst.get(), empty.get()));
  EXPECT_TRUE(Curves_append(dst.get(), no_curves.get()));
  EXPECT_EQ(Curves_hash(dst.get()), before);
}

// An empty destination takes the source as it is: ids are not shifted, next_point_id comes across
// as 3, and the stored frames come too, unlike in an append to a set that already has curves.
TEST(CurvesRecord, AppendingToAnEmptySetCopiesTheSourceExactly) {
  OwnedCurves src{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}};
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  ASSERT_TRUE(VectorArray_fill(&src->frame_tangents, 3, Vec3{1, 0, 0}));
  ASSERT_TRUE(VectorArray_fill(&src->frame_normals, 3, Vec3{0, 1, 0}));
  ASSERT_TRUE(VectorArray_fill(&src->frame_binormals, 3, Vec3{0, 0, 1}));
  OwnedCurves dst;
  ASSERT_TRUE(Curves_append(dst.get(), src.get()));
  EXPECT_EQ(Curves_hash(dst.get()), Curves_hash(src.get()));
  EXPECT_EQ(VectorArray_length(&dst->frame_normals), 3u);
  EXPECT_EQ(Ints(dst->point_ids), Ints(src->point_ids));
  EXPECT_EQ(dst->next_point_id, 3u);
}

TEST(CurvesRecord, AppendingASetToItselfDoublesItWithShiftedIds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {2, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->point_ids.data[2] = 1;  // a junction: curve 1 starts where curve 0 ends
  c->point_ids.data[3] = 2;
  // The ids are now 0, 1, 1, 2, so the next free one is 3. The counter has to stay above every id
  // in use, because an append shifts the incoming ids by it.
  c->next_point_id = 3;
  // Source and destination are the same set, so the append must work from the counts it had at the
  // start. Offsets 2 and 4 are shifted by the 4 points already there to 6 and 8. The ids are
  // shifted by 3 to 3, 4, 4, 5, and the counter becomes 3 + 3 = 6.
  ASSERT_TRUE(Curves_append(c.get(), c.get()));
  EXPECT_EQ(Curves_curve_count(c.get()), 4u);
  EXPECT_EQ(Ints(c->offsets), (std::vector<int32_t>{0, 2, 4, 6, 8}));
  EXPECT_EQ(Ints(c->point_ids), (std::vector<int32_t>{0, 1, 1, 2, 3, 4, 4, 5}));
  EXPECT_EQ(c->next_point_id, 6u);
}

TEST(CurvesRecord, AppendingIdsToASetWithoutIdsNumbersItsPointsFirst) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  // Both source points share id 7, so the result shows whether a junction survives the shift.
  src->point_ids.data[0] = 7;
  src->point_ids.data[1] = 7;
  src->next_point_id = 8;
  // The destination has no ids, so its points are numbered 0, 1, 2 first and its counter becomes
  // 3. The source ids then become 7 + 3 = 10, still shared, and the counter 8 + 3 = 11.
  ASSERT_TRUE(Curves_append(dst.get(), src.get()));
  EXPECT_EQ(Ints(dst->point_ids), (std::vector<int32_t>{0, 1, 2, 10, 10}));
  EXPECT_EQ(dst->next_point_id, 11u);
}

TEST(CurvesRecord, AnAppendWhoseIdsWouldOverflowLeavesTheDestinationAsItWas) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(dst.get()));
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  src->next_point_id = 0xfffffffeu;  // 2 + 0xfffffffe passes 0xffffffff
  const uint64_t before = Curves_hash(dst.get());
  EXPECT_FALSE(Curves_append(dst.get(), src.get()));
  EXPECT_EQ(Curves_hash(dst.get()), before);
  EXPECT_EQ(Curves_curve_count(dst.get()), 1u);
  // Without ids on dst the first step would number dst's points: refused too.
  OwnedCurves plain{{{{0, 0, 0}, {1, 0, 0}}}};
  EXPECT_FALSE(Curves_append(plain.get(), src.get()));
  // The refusal has to come before dst's points are numbered; otherwise a failed append would
  // leave ids on a set that had none.
  EXPECT_FALSE(Curves_has_point_ids(plain.get()));
}

TEST(CurvesRecord, AnAppendPastTheLargestOffsetIsRefused) {
  // A source that claims INT32_MAX points without storing them: only the
  // counts take part before the refusal, so nothing large is allocated.
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}}}};
  const uint64_t real = src->positions.x.count;
  // With the 2 points dst already holds, this adds up to kCurvesMaxPoints + 1, one past the limit.
  src->positions.x.count = kCurvesMaxPoints - 1;
  const uint64_t before = Curves_hash(dst.get());
  EXPECT_FALSE(Curves_append(dst.get(), src.get()));
  // The true count returns before src is destroyed, whatever the append answered.
  src->positions.x.count = real;
  EXPECT_EQ(Curves_hash(dst.get()), before);
}

TEST(CurvesRecord, AppendCarriesChannelsAndClosedFlags) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}, {6, 1, 0}}, 1}};
  src->radius.data[2] = 4.0f;
  // The set still has one curve but no flag for it. The append must first fill the gap with 0, or
  // the source's 1 would land on curve 0.
  PodArray_clear(AsPod(&dst->closed));  // a set whose flags went missing
  ASSERT_TRUE(Curves_append(dst.get(), src.get()));
  EXPECT_EQ(Ints(dst->closed), (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(dst->radius.count, 5u);
  // Source point 2 follows the two points of dst, so its radius is found at 2 + 2 = 4.
  EXPECT_EQ(dst->radius.data[4], 4.0f);
  EXPECT_EQ(dst->radius.data[0], 1.0f);
}

TEST(CurvesRecord, AppendDoesNotExtendStoredFrames) {
  OwnedCurves dst{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(VectorArray_fill(&dst->frame_tangents, 2, Vec3{1, 0, 0}));
  ASSERT_TRUE(VectorArray_fill(&dst->frame_normals, 2, Vec3{0, 1, 0}));
  ASSERT_TRUE(VectorArray_fill(&dst->frame_binormals, 2, Vec3{0, 0, 1}));
  OwnedCurves src{{{{5, 0, 0}, {6, 0, 0}}}};
  ASSERT_TRUE(Curves_append(dst.get(), src.get()));
  EXPECT_EQ(VectorArray_length(&dst->frame_normals), 2u);
  EXPECT_EQ(Curves_point_count(dst.get()), 4u);
  // Frames count as present only when they cover every point. Two frames for four points do not,
  // so callers will not read past their end.
  EXPECT_FALSE(Curves_has_frames(dst.get()));
}

TEST(CurvesRecord, CompactingIdsRenumbersInOrderOfFirstAppearance) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  // Walking in point order, 7 becomes 0, 3 becomes 1, the second 7 takes 0 again and 9 becomes 2.
  // Points that shared an id still share one, and the counter drops from 10 to 3.
  const int32_t ids[] = {7, 3, 7, 9};
  for (int i = 0; i < 4; ++i) c->point_ids.data[i] = ids[i];
  c->next_point_id = 10;
  ASSERT_TRUE(Curves_compact_point_ids(c.get()));
  EXPECT_EQ(Ints(c->point_ids), (std::vector<int32_t>{0, 1, 0, 2}));
  EXPECT_EQ(c->next_point_id, 3u);
  // An id must be below next_point_id. Here both are 10, so the set is inconsistent and compaction
  // refuses it.
  c->point_ids.data[3] = 10;
  c->next_point_id = 10;
  EXPECT_FALSE(Curves_compact_point_ids(c.get()));
}

TEST(CurvesRecord, CopyKeepsIdsAndReportsAFailureAsAnEmptySet) {
  OwnedCurves src{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(src.get()));
  OwnedCurves dst;
  ASSERT_TRUE(Curves_copy(src.get(), dst.get()));
  EXPECT_EQ(dst->next_point_id, 2u);
  EXPECT_EQ(Curves_hash(dst.get()), Curves_hash(src.get()));
  // An array whose count cannot be allocated makes the copy fail: the
  // destination is then empty, not half a copy.
  OwnedCurves huge{{{{0, 0, 0}, {1, 0, 0}}}};
  const uint64_t real = huge->roll.count;
  huge->roll.count = uint64_t{1} << 60;
  // The target starts with two points of its own, so the zero counts below show that a failed copy
  // also drops what was there before.
  OwnedCurves out{{{{9, 9, 9}, {8, 8, 8}}}};
  EXPECT_FALSE(Curves_copy(huge.get(), out.get()));
  huge->roll.count = real;
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
}

TEST(CurvesRecord, MoveHandsTheCacheOver) {
  OwnedCurves src{{{{0, 0, 0}, {1, 0, 0}}}};
  // Asking for the length builds the cache that the move is then expected to carry along.
  ASSERT_FLOAT_EQ(Curves_total_length(src.get()), 1.0f);
  const ArcLengthCache* cache = src->arc_length_cache;
  ASSERT_NE(cache, nullptr);
  OwnedCurves dst{{{{5, 5, 5}}}};
  // The move replaces what dst held and hands over the same cache pointer. The source must end up
  // with no cache and a lone leading offset, or both destructors would free the same memory.
  Curves_move(dst.get(), src.get());
  EXPECT_EQ(dst->arc_length_cache, cache);
  EXPECT_EQ(src->arc_length_cache, nullptr);
  EXPECT_EQ(Curves_point_count(dst.get()), 2u);
  EXPECT_EQ(Curves_point_count(src.get()), 0u);
  EXPECT_EQ(Ints(src->offsets), (std::vector<int32_t>{0}));
}

TEST(CurvesRecord, ClearKeepsStorageButForgetsIds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  Curves_clear(c.get());
  EXPECT_EQ(Curves_point_count(c.get()), 0u);
  EXPECT_EQ(Ints(c->offsets), (std::vector<int32_t>{0}));
  EXPECT_FALSE(Curves_has_point_ids(c.get()));
  // With the counter back at 0, the next numbering of this set starts from 0 again.
  EXPECT_EQ(c->next_point_id, 0u);
}

}  // namespace
}  // namespace brim

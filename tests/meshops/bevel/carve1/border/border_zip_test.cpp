// The zip step on crafted grids: which regions are rebuilt, the insertions
// of kept pieces, and its two failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_optional.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "region_case.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using test::RegionCase;

// The callers pass temporary lists, so the border gets a heap copy that outlives the call. Count
// and capacity both equal the list's size.
void set_added(CarveBorder* b, const std::vector<CarveAddedPoint>& added) {
  b->added_points = test::heap_copy(added);
  b->added_point_count = b->added_point_capacity = added.size();
}

TEST(CarveBorderZip, AddedPointsOfKeptRegionsBecomeSortedInsertions) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  // Real new points (the snapping pass reads their positions), listed
  // unsorted on purpose: stop 2 (edge 6 -> 7, piece 1) before stop 1 (piece 0).
  auto on_edge = [&](uint32_t a, uint32_t e, double x) {
    // Point a lies at x = a - 5 on the row y = 1, so the subtraction gives the fraction along the
    // edge: a = 6 and x = 1.6 give 0.6.
    const CarveLocation at{kCarveOnEdge, t.m.edge(a, e), x - (a - 5.0), Vec3d{x, 1, 0}};
    return Carve_new_point_at(&t.m.s, t.m.c, &at);
  };
  // p301 is created before p302 but lies further along the same edge, so creation order cannot
  // pass for sorted order below.
  const uint32_t p300 = on_edge(5, 6, 0.5), p301 = on_edge(6, 7, 1.6), p302 = on_edge(6, 7, 1.2);
  ASSERT_NE(p302, kBevelNone);
  set_added(&t.b, {{2, p301, 1.6}, {1, p300, 0.5}, {2, p302, 1.2}});
  ASSERT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 1);
  ASSERT_EQ(t.b.insertion_count, 3u);
  const CarveInsertion* x = t.b.insertions;
  // Order is by stop, then by distance along the run: (1, 0.5), (2, 1.2), (2, 1.6). Stop k ends
  // the edge that starts at stop k - 1, so its points go to piece k - 1.
  EXPECT_EQ(x[0].piece, 0u);
  EXPECT_EQ(x[0].point, p300);
  EXPECT_EQ(x[1].piece, 1u);
  EXPECT_EQ(x[1].corner, 0u);
  EXPECT_EQ(x[1].point, p302);
  EXPECT_EQ(x[2].point, p301);
  EXPECT_EQ(t.b.out_face_count, 0u);
  // The flags exist even though region 0 is not snapped; the assert guards the read of element 0.
  ASSERT_NE(t.b.region_snap, nullptr);
  EXPECT_EQ(t.b.region_snap[0], 0);
}

TEST(CarveBorderZip, DroppedStopsRebuildTheirRegionWithoutInsertions) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  // Only the interior stops are dropped; stops 0 and 4 must stay as the ends of rail A. Each
  // dropped stop also names its region, since this call is not given a region index.
  for (uint32_t k = 1; k < 4; ++k) t.b.stop_kind[k] = 2, t.b.stop_region[k] = 0;
  // A real new point halfway along 6 -> 7 (the zip reads its position).
  const CarveLocation at{kCarveOnEdge, t.m.edge(6, 7), 0.5, Vec3d{1.5, 1, 0}};
  const uint32_t p = Carve_new_point_at(&t.m.s, t.m.c, &at);
  ASSERT_NE(p, kBevelNone);
  set_added(&t.b, {{2, p, 1.5}});
  ASSERT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 1);
  EXPECT_EQ(t.b.region_zip[0], 1);
  // Insertions serve kept pieces only. Here the point has to arrive through the rebuilt faces
  // instead, which the corner scan below confirms.
  EXPECT_EQ(t.b.insertion_count, 0u);
  EXPECT_GT(t.b.out_face_count, 0u);
  // The new point is a corner of the rebuilt faces.
  bool used = false;
  for (uint32_t k = 0; k < t.b.out_corner_count; ++k) used = used || t.b.out_corners[k].point == p;
  EXPECT_TRUE(used);
}

TEST(CarveBorderZip, FailuresNameTheirReason) {
  {
    RegionCase t;  // the last stop dropped: rail A ends early
    t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
    ASSERT_EQ(t.run(), 1);
    t.b.stop_kind[4] = 2;
    t.b.stop_region[4] = 0;
    EXPECT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 0);
    EXPECT_STREQ(t.m.c->message, "border: no valid zipper");
    EXPECT_EQ(t.m.c->failing_face, 4);
  }
  {
    RegionCase t;  // an added point on a stop pair no border piece holds
    t.build(4, 2, {{{5, 6, 7, 8, 9}}, {{0, 1}, false}}, {4, 5, 6, 7});
    ASSERT_EQ(t.run(), 1);
    // The first run takes stops 0 to 4, so the second has 5 and 6, and stop 6 stands for edge 0 ->
    // 1. That edge is in the bottom row, away from faces 4 to 7.
    set_added(&t.b, {{6, 400, 0.5}});
    EXPECT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 0);
    EXPECT_STREQ(t.m.c->message, "border: rail point off the pieces");
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

TEST(CarveBorderNoSnap, TheSwitchLeavesNoSnapFlags) {
  if (!std::getenv("BRIM_BEVEL_NO_SNAP")) GTEST_SKIP() << "runs with BRIM_BEVEL_NO_SNAP set";
  test::RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  ASSERT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 1);
  // The switch leaves a null pointer, not an array of zeros, so readers of the flags must test the
  // pointer first.
  EXPECT_EQ(t.b.region_snap, nullptr);
}

TEST(CarveBorderDebug, TheOptionalCountsAndAFailedRegionAreDumped) {
  if (!std::getenv("BRIM_BEVEL_BORDER_DEBUG")) GTEST_SKIP() << "runs with BRIM_BEVEL_BORDER_DEBUG set";
  test::RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  t.m.s.carve_snap = 0.01;
  ASSERT_EQ(t.run(), 1);
  ::testing::internal::CaptureStderr();
  CarveBorder_optional_points(&t.m.s, t.m.c, &t.b);
  // Dropped only after the optional pass, so the counts describe the intact run: of its five
  // stops, the three interior ones are optional.
  t.b.stop_kind[4] = 2;
  t.b.stop_region[4] = 0;
  EXPECT_EQ(CarveBorder_zip(&t.m.s, t.m.c, &t.b), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("border optional: shared 0, hard edge 0, hard vertex 0, other 0, kept face 0, no/invalid region 0, "
                     "split regions 0, optional 3 (3 after shape)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("region 0 kind 1 pieces 4 loops 1 face 4\no loop0\nv 0.000000 1.000000 0.000000\n"),
            std::string::npos)
      << err;
  // The loop has ten corners, points 5 to 9 and then 14 back to 10. Vertices in the dump count
  // from 1, so "1 2" leaves point 5 and "10 1" closes the loop from point 10.
  EXPECT_NE(err.find("l 1 2 # C st5\n"), std::string::npos) << err;
  EXPECT_NE(err.find("l 10 1 # outer st10\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace brim

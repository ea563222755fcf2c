// The regions step on crafted carve lines and piece arrays over small
// grids (each kept piece a whole input face): which pieces touch the carve
// line, which join, the loops and the kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "region_case.h"
#include "meshops/bevel/carve1/carve1_border_regions.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using test::Line;
using test::RegionCase;

TEST(CarveBorderRegions, PiecesAlongOneLineJoinIntoOneRunRegion) {
  RegionCase t;
  t.build(3, 1, {{{0, 1, 2, 3}}}, {0, 1, 2});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.b.border_piece_count, 3u);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(t.loop_lengths(), (std::vector<uint32_t>{8}));
  EXPECT_EQ(t.b.region_face[0], 0u);
  // Point flags: bit 0 on the line, bit 2 on a rail; 4 to 7 untouched.
  for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(t.b.point_flags[p], 5u) << p;
  for (uint32_t p = 4; p < 8; ++p) EXPECT_EQ(t.b.point_flags[p], 0u) << p;
  uint64_t stop = 0;
  ASSERT_TRUE(CarveBorder_is_c_edge(&t.b, 1, 2, &stop));
  EXPECT_EQ(stop, 2u);
  EXPECT_FALSE(CarveBorder_is_c_edge(&t.b, 2, 1, nullptr));
}

TEST(CarveBorderRegions, ACreaseKeepsEveryPieceApart) {
  RegionCase t;
  t.build(3, 1, {{{0, 1, 2, 3}}}, {0, 1, 2});
  t.m.s.crease_cos = 1.5;  // no two faces count as smooth
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(t.loop_lengths(), (std::vector<uint32_t>{4, 4, 4}));
}

TEST(CarveBorderRegions, ABevelledEdgeBetweenFacesKeepsThemApart) {
  RegionCase t;
  t.build(3, 1, {{{0, 1, 2, 3}}}, {0, 1, 2});
  t.m.s.edge_bevel[t.m.edge(2, 6)] = 0;
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(t.loop_lengths(), (std::vector<uint32_t>{6, 4}));
  t.m.s.edge_bevel[t.m.edge(2, 6)] = kBevelNone;
}

TEST(CarveBorderRegions, APieceTouchingTheLineAtAPointOnlyIsNoBorderPiece) {
  RegionCase t;
  t.build(3, 1, {{{0, 1}}}, {0, 1, 2});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.b.border_piece_count, 1u);
  EXPECT_EQ(t.b.piece_border[1], kBevelNone);
}

TEST(CarveBorderRegions, AnEdgeAwayFromTheLineNeverJoins) {
  // Face 0's bottom and face 1's top are carve line; their shared edge 2-3 is not.
  RegionCase t;
  t.build(1, 2, {{{0, 1}}, {{5, 4}}}, {0, 1});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{1, 1}));
}

TEST(CarveBorderRegions, ARegionMeetingTheLineInTwoRunsStaysKept) {
  RegionCase t;
  t.build(2, 1, {{{0, 1}}, {{5, 4}}}, {0, 1});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(t.loop_lengths(), (std::vector<uint32_t>{6}));
}

TEST(CarveBorderRegions, APieceOnTwoUnconnectedLinesStaysAlone) {
  // Face 0 holds lines 0->1 and 4->3; line 1->2 shares point 1 with the first.
  RegionCase t;
  t.build(2, 1, {{{0, 1}}, {{4, 3}}, {{1, 2}}}, {0, 1});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.b.region_count, 2u);
  EXPECT_NE(t.b.border_region[0], t.b.border_region[1]);
}

TEST(CarveBorderRegions, AFaceAllOnTheLineIsClosed) {
  // The one face's boundary is all carve line: closed.
  RegionCase closed;
  closed.build(1, 1, {{{0, 1, 3, 2, 0}}}, {0});
  ASSERT_EQ(closed.run(), 1);
  EXPECT_EQ(closed.kinds(), (std::vector<uint32_t>{3}));
  // Edge 1 -> 3 off the line: one run of three C edges, a run region.
  RegionCase open;
  open.build(1, 1, {{{0, 1}}, {{3, 2, 0}}}, {0});
  ASSERT_EQ(open.run(), 1);
  EXPECT_EQ(open.kinds(), (std::vector<uint32_t>{1}));
  // Lines 0 -> 1 and 3 -> 2 alone: two runs, kept.
  RegionCase two_runs;
  two_runs.build(1, 1, {{{0, 1}}, {{3, 2}}}, {0});
  ASSERT_EQ(two_runs.run(), 1);
  EXPECT_EQ(two_runs.kinds(), (std::vector<uint32_t>{0}));
}

TEST(CarveBorderRegions, TableConflictsFailWithTheirReasons) {
  RegionCase twice;
  twice.build(1, 1, {{{0, 1}}, {{0, 1}}}, {0});
  EXPECT_EQ(twice.run(), 0);
  EXPECT_STREQ(twice.m.c->message, "border: C edge used twice");
  RegionCase doubled;
  doubled.build(1, 1, {{{0, 1}}}, {0, 0});
  EXPECT_EQ(doubled.run(), 0);
  EXPECT_STREQ(doubled.m.c->message, "border: half-edge used twice");
}

}  // namespace
}  // namespace brim

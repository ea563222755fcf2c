// The rebuild of the cut's pieces: unchanged without border pieces,
// insertions after the right corners in order of t, zipped regions
// replaced by their faces, and a zip face on an untouched face refused.
#include <gtest/gtest.h>

#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_rebuild.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "region_case.h"

namespace brim {
namespace {

using test::RegionCase;

// Pieces share one flat corner array, so a piece is read from its first corner onwards. The stored
// order is kept, so the comparisons below also fix which corner comes first.
std::vector<uint32_t> piece_points(const CarveState* c, uint32_t piece) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < c->piece_corner_count[piece]; ++k) out.push_back(c->piece_corners[c->piece_first_corner[piece] + k].point);
  return out;
}

TEST(CarveBorderRebuild, WithoutBorderPiecesEveryPieceIsCopied) {
  RegionCase t;
  t.build(2, 1, {}, {0, 1});
  ASSERT_EQ(t.run(), 1);
  EXPECT_EQ(t.b.border_piece_count, 0u);
  EXPECT_EQ(t.b.region_count, 0u);
  ASSERT_EQ(CarveBorder_rebuild(&t.m.s, t.m.c, &t.b), 1);
  ASSERT_EQ(t.m.c->piece_count, 2u);
  EXPECT_EQ(piece_points(t.m.c, 0), (std::vector<uint32_t>{0, 1, 4, 3}));
  EXPECT_EQ(piece_points(t.m.c, 1), (std::vector<uint32_t>{1, 2, 5, 4}));
  // The per-face index must still agree with the copied pieces: face 1 starts at piece 1.
  EXPECT_EQ(t.m.c->face_first_piece[1], 1u);
}

TEST(CarveBorderRebuild, InsertionsFollowTheirCornersInOrderOfT) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  // Each entry gives piece, corner within the piece, new point and t, listed in that order of
  // precedence. Points 200 and 201 share corner 0 of piece 1, so 0.3 comes out before 0.7, both
  // between points 6 and 7.
  CarveInsertion ins[] = {{1, 0, 200, 0.3}, {1, 0, 201, 0.7}, {1, 2, 202, 0.5}, {3, 1, 203, 0.1}};
  t.b.insertions = ins;
  t.b.insertion_count = 4;
  ASSERT_EQ(CarveBorder_rebuild(&t.m.s, t.m.c, &t.b), 1);
  // The array lives on this stack frame, so the record is detached from it before the fixture goes
  // out of scope.
  t.b.insertions = nullptr;
  t.b.insertion_count = 0;
  const CarveState* c = t.m.c;
  ASSERT_EQ(c->piece_count, 4u);
  // Face 5 is (6, 7, 12, 11).
  EXPECT_EQ(piece_points(c, 1), (std::vector<uint32_t>{6, 200, 201, 7, 12, 202, 11}));
  EXPECT_EQ(piece_points(c, 3), (std::vector<uint32_t>{8, 9, 203, 14, 13}));
  const CarveCorner& x = c->piece_corners[c->piece_first_corner[1] + 1];
  // An inserted corner has kind 2 and carries its face and that face's first corner with t 0; the
  // request's 0.3 only decides the order.
  EXPECT_EQ(x.kind, 2);
  EXPECT_EQ(x.face, 5u);
  EXPECT_EQ(x.corner, t.m.s.face_offsets[5]);
  EXPECT_EQ(x.t, 0.0f);
  EXPECT_EQ(c->piece_label[1], 1);
  EXPECT_EQ(c->piece_corner_total, 16u + 4u);
}

TEST(CarveBorderRebuild, AZippedRegionIsReplacedByItsFaces) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  // Of the line's five stops, the three interior ones are marked dropped.
  for (uint32_t k = 1; k < 4; ++k) t.b.stop_kind[k] = 2;
  t.b.region_zip[0] = 1;
  ZipWork w{};
  ASSERT_EQ(CarveBorder_zip_region(&t.m.s, t.m.c, &t.b, &w, 0), 1);
  ZipWork_free(&w);
  const uint32_t zipped = t.b.out_face_count;
  ASSERT_GT(zipped, 0u);
  ASSERT_EQ(CarveBorder_rebuild(&t.m.s, t.m.c, &t.b), 1);
  const CarveState* c = t.m.c;
  // The four kept quads give way to the zip's faces, all filed under the region's first face, 4,
  // so faces 5 to 7 end with no pieces.
  EXPECT_EQ(c->piece_count, zipped);
  EXPECT_EQ(c->face_first_piece[4], 0u);
  EXPECT_EQ(c->face_piece_count[4], zipped);
  for (uint32_t f = 5; f < 8; ++f) EXPECT_EQ(c->face_piece_count[f], 0u) << f;
  double area2 = 0;
  for (uint32_t p = 0; p < c->piece_count; ++p) {
    EXPECT_EQ(c->piece_label[p], 1);
    EXPECT_EQ(c->piece_face[p], 4u);
    std::vector<Vec3d> pos;
    for (uint32_t q : piece_points(c, p)) pos.push_back(t.m.at(q));
    area2 += test::Shoelace2(pos);
  }
  // The four unit quads have area 4 and the sum is doubled, so 8 means the replacement neither
  // loses nor adds area.
  EXPECT_NEAR(area2, 8.0, 1e-9);
}

TEST(CarveBorderRebuild, AZipFaceOnAnUntouchedFaceFailsAndKeepsThePieces) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  const CarveCorner tri[3] = {{0, 0, 0, 0.0f, 0}, {1, 0, 1, 0.0f, 0}, {6, 0, 2, 0.0f, 0}};
  ASSERT_EQ(CarveBorder_emit_corners(&t.b, tri, 3, 0), 1);  // face 0 is an untouched band face
  // Comparing the pointer as well as the count shows that a refused rebuild leaves the old arrays
  // in place.
  const uint32_t* before = t.m.c->piece_corner_count;
  EXPECT_EQ(CarveBorder_rebuild(&t.m.s, t.m.c, &t.b), 0);
  EXPECT_STREQ(t.m.c->message, "border: zipper on an untouched face");
  EXPECT_EQ(t.m.c->piece_corner_count, before);
  EXPECT_EQ(t.m.c->piece_count, 4u);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// The stage runs every step on the cut; a failing step (here the zip, by
// its test hook) ends it with its reason, border_started set and the
// pieces as cut.
TEST(CarveBorderRun, AFailedStepKeepsThePiecesAndBorderStartedSet) {
  test::RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  uint32_t start = 0, end = 4;
  t.m.c->span_start_point = &start;
  t.m.c->span_end_point = &end;
  // The hook returns its earlier setting, which is put back after the run so that the forced
  // failure does not reach later cases.
  const int32_t before = CarveBorder_fail_zip_for_test(1);
  EXPECT_EQ(CarveBorder_run(&t.m.s, t.m.c), 0);
  CarveBorder_fail_zip_for_test(before);
  EXPECT_EQ(t.m.c->border_started, 1);
  EXPECT_STREQ(t.m.c->message, "border: no valid zipper");
  EXPECT_EQ(t.m.c->piece_count, 4u);
  t.m.c->span_start_point = nullptr;
  t.m.c->span_end_point = nullptr;
  // A failing step before it names its own reason.
  test::RegionCase twice;
  // Both lines use the directed edge 0 -> 1, which the edge table refuses.
  twice.build(1, 1, {{{0, 1}}, {{0, 1}}}, {0});
  EXPECT_EQ(CarveBorder_run(&twice.m.s, twice.m.c), 0);
  EXPECT_STREQ(twice.m.c->message, "border: C edge used twice");
  EXPECT_EQ(twice.m.c->border_started, 1);
}

}  // namespace
}  // namespace brim

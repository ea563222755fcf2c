// One region's rebuild on crafted grids: a run region whose interior stops
// were dropped is zipped into faces that tile it; a closed region becomes
// one face; a run whose last C edge ends at a dropped stop cannot be zipped.
#include <gtest/gtest.h>

#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "region_case.h"

namespace brim {
namespace {

using test::RegionCase;

// Twice the area of each output face in the z = 0 plane.
std::vector<double> face_areas(const RegionCase& t) {
  std::vector<double> out;
  for (const auto& f : test::Border_faces(t.b)) {
    std::vector<Vec3d> p;
    for (const CarveCorner& c : f) p.push_back(t.m.at(c.point));
    out.push_back(test::Shoelace2(p));
  }
  return out;
}

TEST(CarveBorderZipRegion, ARunWithDroppedStopsIsZippedIntoFacesThatTileIt) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  ASSERT_EQ(t.kinds(), (std::vector<uint32_t>{1}));
  for (uint32_t k = 1; k < 4; ++k) t.b.stop_kind[k] = 2;
  ZipWork w{};
  uint32_t na = 0, nb = 0;
  ASSERT_EQ(CarveBorder_run_rails(&t.m.s, t.m.c, &t.b, &w, 0, &na, &nb), 1);
  ASSERT_EQ(na, 2u);
  ASSERT_EQ(nb, 7u);
  const uint32_t rail_b[] = {5, 10, 11, 12, 13, 14, 9};
  for (uint32_t k = 0; k < nb; ++k) EXPECT_EQ(w.rail_b[k].point, rail_b[k]) << k;
  EXPECT_EQ(w.rail_a[0].point, 5u);
  EXPECT_EQ(w.rail_a[1].point, 9u);
  // Four unit squares over a rail of length 4: mean width 1.
  EXPECT_DOUBLE_EQ(CarveBorder_zip_weight(&t.m.s, t.m.c, &t.b, 0, w.rail_a, na), 1.0);
  ASSERT_EQ(CarveBorder_zip_region(&t.m.s, t.m.c, &t.b, &w, 0), 1);
  double sum = 0;
  for (const double a : face_areas(t)) {
    EXPECT_GT(a, 0);
    sum += a;
  }
  EXPECT_NEAR(sum, 8.0, 1e-9);
  for (uint32_t f = 0; f < t.b.out_face_count; ++f) EXPECT_EQ(t.b.out_face_sources[f], 4u);
  ZipWork_free(&w);
}

TEST(CarveBorderZipRegion, AddedPointsJoinRailAInStopOrder) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  for (uint32_t k = 1; k < 4; ++k) t.b.stop_kind[k] = 2;
  // Two new points before stop 2, one before stop 4, sorted by stop then fwd.
  CarveAddedPoint added[] = {{2, 100, 1.2}, {2, 101, 1.7}, {4, 102, 3.5}};
  t.b.added_points = added;
  t.b.added_point_count = 3;
  ZipWork w{};
  uint32_t n = 0;
  const uint32_t loop = 0;
  const uint64_t* list = t.b.loop_half_edges + t.b.loop_offsets[loop];
  const uint32_t count = t.b.loop_offsets[loop + 1] - t.b.loop_offsets[loop];
  ASSERT_EQ(CarveBorder_loop_points(&t.m.s, t.m.c, &t.b, list, count, 0, 4, 1, &w.loop, &n, &w.loop_capacity), 1);
  std::vector<uint32_t> points;
  for (uint32_t i = 0; i < n; ++i) points.push_back(w.loop[i].point);
  EXPECT_EQ(points, (std::vector<uint32_t>{5, 100, 101, 102, 9}));
  EXPECT_EQ(w.loop[1].lead.kind, 2);
  EXPECT_EQ(w.loop[1].lead.corner, t.m.s.face_offsets[w.loop[1].lead.face]);
  t.b.added_points = nullptr;
  t.b.added_point_count = 0;
  ZipWork_free(&w);
}

TEST(CarveBorderZipRegion, ARunEndingAtADroppedStopCannotBeZipped) {
  RegionCase t;
  t.build(4, 2, {{{5, 6, 7, 8, 9}}}, {4, 5, 6, 7});
  ASSERT_EQ(t.run(), 1);
  t.b.stop_kind[4] = 2;
  ZipWork w{};
  EXPECT_EQ(CarveBorder_zip_region(&t.m.s, t.m.c, &t.b, &w, 0), 0);
  EXPECT_EQ(t.b.out_face_count, 0u);
  ZipWork_free(&w);
}

TEST(CarveBorderZipRegion, AClosedRegionBecomesOneFace) {
  RegionCase t;
  t.build(1, 1, {{{0, 1, 3, 2, 0}}}, {0});
  ASSERT_EQ(t.run(), 1);
  ASSERT_EQ(t.kinds(), (std::vector<uint32_t>{3}));
  ZipWork w{};
  ASSERT_EQ(CarveBorder_zip_region(&t.m.s, t.m.c, &t.b, &w, 0), 1);
  const auto faces = test::Border_faces(t.b);
  ASSERT_EQ(faces.size(), 1u);
  std::vector<uint32_t> points;
  for (const auto& c : faces[0]) points.push_back(c.point);
  EXPECT_EQ(points, (std::vector<uint32_t>{1, 3, 2, 0}));
  ZipWork_free(&w);
}

}  // namespace
}  // namespace brim

// The edge split export against its size bound: a split whose result the
// 32-bit corner and point indices cannot hold is refused before any pass.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace {

brim::GeometryHandle* Rec(Geometry* g) { return reinterpret_cast<brim::GeometryHandle*>(g); }

std::vector<float> Positions(Geometry* g) {
  std::vector<float> xyz(3 * Vevuvez_Geometry_point_count(g));
  EXPECT_EQ(Vevuvez_Geometry_write_positions_xyz(g, xyz.data(), Vevuvez_Geometry_point_count(g)), 1);
  return xyz;
}

std::vector<int32_t> Corners(Geometry* g) {
  std::vector<int32_t> c(Vevuvez_Geometry_corner_count(g));
  EXPECT_EQ(Vevuvez_Geometry_write_corner_indices(g, c.data(), c.size()), 1);
  return c;
}

// A unit box, 8 points, 6 quads, 24 corners, 12 edges each on two faces:
// every cut pass doubles the pieces, so n cuts on all edges give
// 8 + 12 (2^n - 1) points and 24 * 2^n corners, past INT32_MAX from n = 27.
TEST(ApiEdgeSplit, CutCountsPastTheIndexRangeChangeNothingAndFail) {
  for (int32_t cuts : {27, 64, 1000, INT32_MAX}) {
    SCOPED_TRACE(cuts);
    Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
    IntArray* all = Vevuvez_Geometry_all_edges(g);
    ASSERT_EQ(Vevuvez_IntArray_len(all), 12u);
    const std::vector<float> points = Positions(g);
    const std::vector<int32_t> corners = Corners(g);
    const uint64_t hash = brim::GeometryHandle_hash(Rec(g));
    EXPECT_EQ(Vevuvez_Geometry_edges_split(g, all, cuts), 0);
    EXPECT_EQ(Positions(g), points);
    EXPECT_EQ(Corners(g), corners);
    EXPECT_EQ(Vevuvez_Geometry_face_count(g), 6u);
    EXPECT_EQ(Rec(g)->hash_valid, 1) << "a refused split leaves the cached hash valid";
    EXPECT_EQ(Rec(g)->hash, hash);
    Vevuvez_release_int_array(all);
    Duvezaz_uravovu_didoradu(g);
  }
}

TEST(ApiEdgeSplit, CutsWithinTheRangeStillSplit) {
  Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
  IntArray* all = Vevuvez_Geometry_all_edges(g);
  EXPECT_EQ(Vevuvez_Geometry_edges_split(g, all, 3), 1);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 8u + 12u * 7u);
  EXPECT_EQ(Vevuvez_Geometry_corner_count(g), 24u * 8u);
  Vevuvez_release_int_array(all);
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace

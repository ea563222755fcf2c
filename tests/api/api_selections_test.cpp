// The selection and transform exports as the scripting layer calls them:
// clamped codes, handles for empty results, the hash left valid by list
// exports, and degrees against radians.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace {

// Drives the selection and transform exports on a small two-quad strip and compares list sizes,
// bit counts and moved coordinates. Strip builds the mesh, Ints makes an input list the test must
// release, and Take copies a returned list out and releases it. Rec views the opaque handle as its
// internal record, which is how the tests read the cached hash flag and raw positions. Since
// asking for the hash also makes it valid, the flag has to be read before the hash is asked for
// again.
const brim::GeometryHandle* Rec(const Geometry* g) { return reinterpret_cast<const brim::GeometryHandle*>(g); }

// Two unit quads side by side in z = 0: 6 points, 7 edges, 2 faces, 8 corners.
Geometry* Strip() {
  Geometry* g = Vevuvez_Geometry_create();
  // Point numbers run along x first: 0 to 2 at y = 0, 3 to 5 at y = 1. The two quads therefore
  // share the edge between points 1 and 4.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) Vevuvez_Geometry_add_point(g, float(i), float(j), 0);
  Vevuvez_Geometry_add_quad(g, 0, 1, 4, 3);
  Vevuvez_Geometry_add_quad(g, 1, 2, 5, 4);
  return g;
}

// Consumes the array: the handle must not be used or released by the caller afterwards. Null is
// reported as a failure and read as an empty list.
std::vector<int32_t> Take(IntArray* a) {
  EXPECT_NE(a, nullptr);
  std::vector<int32_t> out(a ? Vevuvez_IntArray_len(a) : 0);
  // An empty vector may have a null data pointer, so the copy is made only when there is something
  // to copy.
  if (!out.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(a, out.data(), out.size()), 1);
  }
  Vevuvez_release_int_array(a);
  return out;
}

IntArray* Ints(std::vector<int32_t> v) { return Vevuvez_IntArray_from_buffer(v.data(), v.size()); }

struct InvertCase {
  const char* name;
  int32_t domain;
  size_t count;  // of the complement of {0}
};

// Out-of-range codes are clamped: 7 means corners, -1 points.
const InvertCase kInvert[] = {
    {"Points", 0, 5}, {"Edges", 1, 6}, {"Faces", 2, 1}, {"Shells", 3, 0},
    {"Corners", 4, 7}, {"SevenIsCorners", 7, 7}, {"MinusOneIsPoints", -1, 5},
};

class SelectionApiInvert : public ::testing::TestWithParam<InvertCase> {};

// Expected sizes are the strip's totals less one: 6 points give 5, 7 edges 6, 2 faces 1, 8 corners
// 7, and its single shell 0. Both exports have to agree, and the input list serves both before it
// is released.
TEST_P(SelectionApiInvert, ClampsTheDomain) {
  Geometry* g = Strip();
  IntArray* first = Ints({0});
  EXPECT_EQ(Take(Vevuvez_Geometry_invert(g, GetParam().domain, first)).size(), GetParam().count);
  EXPECT_EQ(Take(Vevuvez_Geometry_invert_selection(g, GetParam().domain, first)).size(), GetParam().count);
  Vevuvez_release_int_array(first);
  Duvezaz_uravovu_didoradu(g);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionApiInvert, ::testing::ValuesIn(kInvert),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionApi, ListsLeaveTheHashValidAndEmptyResultsGetAHandle) {
  Geometry* g = Strip();
  // Asking for the hash fills the cache; without that there would be no valid flag for the list
  // calls to preserve.
  const uint64_t h = Vevuvez_Geometry_hash(g);
  ASSERT_TRUE(Rec(g)->hash_valid);
  EXPECT_EQ(Take(Vevuvez_Geometry_points(g)).size(), 6u);
  EXPECT_EQ(Take(Vevuvez_Geometry_edges(g)).size(), 7u);
  EXPECT_EQ(Take(Vevuvez_Geometry_faces(g)), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Take(Vevuvez_Geometry_boundary_faces(g)), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Take(Vevuvez_Geometry_boundary_vertices(g)).size(), 6u);
  EXPECT_EQ(Take(Vevuvez_Geometry_filter_shells_closed(g)).size(), 0u);  // empty, still a handle
  // The strip is one open shell, so the 2 counts its faces and not shells.
  EXPECT_EQ(Take(Vevuvez_Geometry_filter_shells_open(g)).size(), 2u);
  IntArray* none = Ints({});
  EXPECT_EQ(Take(Vevuvez_Geometry_expand_faces(g, none, 3)).size(), 0u);
  Vevuvez_release_int_array(none);
  // Checked before the next hash call, which would make a stale hash valid again and hide the
  // loss.
  EXPECT_TRUE(Rec(g)->hash_valid);
  EXPECT_EQ(Vevuvez_Geometry_hash(g), h);
  Duvezaz_uravovu_didoradu(g);
}

TEST(SelectionApi, BitFiltersClampTheirCodes) {
  Geometry* g = Strip();
  BitArray* pts = Vevuvez_Geometry_filter_angle(g, 5, 0, 1);  // domain 5 -> points: empty
  ASSERT_NE(pts, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_len(pts), 0u);
  Vevuvez_release_bit_array(pts);
  BitArray* edges = Vevuvez_Geometry_filter_boundary(g, 1);
  EXPECT_EQ(Vevuvez_BitArray_len(edges), 7u);
  // Six of the seven edges lie on the border; the one between points 1 and 4 has a face on both
  // sides.
  EXPECT_EQ(Vevuvez_BitArray_count(edges), 6);
  Vevuvez_release_bit_array(edges);
  BitArray* below = Vevuvez_Geometry_filter_neighbor_count(g, -3, 1, 99);  // faces, "<=" 1
  EXPECT_EQ(Vevuvez_BitArray_len(below), 2u);
  // Each quad has one neighbor across the shared edge, so both satisfy 1 <= 1.
  EXPECT_EQ(Vevuvez_BitArray_count(below), 2);
  Vevuvez_release_bit_array(below);
  Duvezaz_uravovu_didoradu(g);
}

// The whole-mesh transform reads radians, the list forms degrees.
TEST(SelectionApi, XformTakesRadiansAndTheListFormsDegrees) {
  Geometry* a = Strip();
  Geometry* b = Strip();
  // Fills the cache first, so that the transform has a valid hash to mark stale.
  const uint64_t h = Vevuvez_Geometry_hash(a);
  EXPECT_EQ(Vevuvez_Geometry_xform(a, 0, 0, 0, 0, 0, float(M_PI / 2), 1, 1, 1), 1);
  EXPECT_FALSE(Rec(a)->hash_valid);
  EXPECT_NE(Vevuvez_Geometry_hash(a), h);
  IntArray* two = Ints({1, 2});
  EXPECT_EQ(Vevuvez_Geometry_xform_vertices(b, two, 0, 0, 0, 0, 0, 90, 1, 1, 1), 1);
  for (int k : {1, 2}) {
    // A quarter turn about z given as pi / 2 to one strip and as 90 to the other must place points
    // 1 and 2 alike.
    EXPECT_NEAR(Rec(a)->geometry.positions.x.data[k], Rec(b)->geometry.positions.x.data[k], 1e-6f);
    EXPECT_NEAR(Rec(a)->geometry.positions.y.data[k], float(k), 1e-6f);  // (k, 0) turned to (0, k)
  }
  EXPECT_EQ(Rec(b)->geometry.positions.x.data[5], 2.0f);  // not listed
  IntArray* edge = Ints({0});
  EXPECT_EQ(Vevuvez_Geometry_xform_edges(b, edge, 1, 0, 0, 0, 0, 0, 1, 1, 1), 1);
  IntArray* face = Ints({1});
  EXPECT_EQ(Vevuvez_Geometry_xform_faces(b, face, 0, 0, 1, 0, 0, 0, 1, 1, 1), 1);
  // Face 1 has corners 1, 2, 5 and 4, so point 5 rises by the z offset of 1.
  EXPECT_EQ(Rec(b)->geometry.positions.z.data[5], 1.0f);
  Vevuvez_release_int_array(two);
  Vevuvez_release_int_array(edge);
  Vevuvez_release_int_array(face);
  Duvezaz_uravovu_didoradu(a);
  Duvezaz_uravovu_didoradu(b);
}

}  // namespace

// The UV pack export on handles: a packed cube's hash is computed afresh,
// and a mesh without UVs comes back unchanged with 0.
#include <gtest/gtest.h>

#include "api/shapeforge.h"

namespace {

// Checks the UV pack export by comparing the mesh hash before and after the call. The box
// projection runs first so that the cube has fresh UVs, and the first hash is taken after it, so
// the difference comes from packing alone.
TEST(UvPackExport, PacksInPlaceAndMarksTheHashStale) {
  Geometry* g = Vevuvez_Geometry_create_cube(1, 2, 3, 2, 2, 2);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Vevuvez_Geometry_uv_box(g), 1);
  const uint64_t before = Vevuvez_Geometry_hash(g);
  EXPECT_EQ(Vevuvez_Geometry_uv_pack(g, 0.002f, 1, 1), 1);
  EXPECT_NE(Vevuvez_Geometry_hash(g), before);
  Duvezaz_uravovu_didoradu(g);
}

// Builds a single quad with no UV channel, for which packing must return 0 and leave the hash as
// it was.
TEST(UvPackExport, NoUvsFailsAndChangesNothing) {
  const float x[4] = {0, 1, 1, 0}, y[4] = {0, 0, 1, 1}, z[4] = {0, 0, 0, 0};
  const int32_t offsets[2] = {0, 4}, corners[4] = {0, 1, 2, 3};
  VectorArray* points = Vevuvez_VectorArray_from_zw_soa(x, y, z, 4);
  IntArray* off = Vevuvez_IntArray_from_zw(offsets, 2);
  IntArray* cp = Vevuvez_IntArray_from_zw(corners, 4);
  Geometry* g = Vevuvez_Geometry_from_arrays(points, off, cp, nullptr, nullptr, nullptr, nullptr);
  // The inputs are released before the mesh is hashed or packed, so the mesh must not depend on
  // them.
  Vevuvez_release_vector_array(points);
  Vevuvez_release_int_array(off);
  Vevuvez_release_int_array(cp);
  ASSERT_NE(g, nullptr);
  const uint64_t before = Vevuvez_Geometry_hash(g);
  EXPECT_EQ(Vevuvez_Geometry_uv_pack(g, 0.002f, 1, 1), 0);
  EXPECT_EQ(Vevuvez_Geometry_hash(g), before);
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace

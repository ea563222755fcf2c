// Handle allocation: taking a built mesh or curve set over, and releasing.
#include "geometry/handle/geometry_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// The triangle hierarchy borrows the record's positions by address: after
// the take-over it must point into the handle, not at the dead local.
TEST(GeometryHandle, WrapTakesTheMeshOverWithItsCaches) {
  Geometry built;
  Geometry_init(&built);
  test::Mesh_unit_cube(&built);
  ASSERT_EQ(Geometry_ensure_triangle_bvh_corners_locked(&built), 1);
  ASSERT_NE(built.tri_bvh, nullptr);

  GeometryHandle* h = CApi_wrap_geometry(&built);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(AllZero(&built, sizeof(built)));
  EXPECT_EQ(h->hash_valid, 0);
  EXPECT_EQ(h->zw_uvs_cached, 0);
  EXPECT_EQ(Geometry_point_count(&h->geometry), 8u);
  ASSERT_NE(h->geometry.tri_bvh, nullptr);
  EXPECT_EQ(h->geometry.tri_bvh->points, &h->geometry.positions);

  ClosestHit hit{};
  const float q[3] = {0.5f, 0.5f, -2.0f};
  ASSERT_EQ(Geometry_closest_point(&h->geometry, q, -1.0f, -1, &hit), 1);
  EXPECT_NEAR(hit.distance2, 4.0f, 1e-5f);
  GeometryHandle_release(h);
  EXPECT_EQ(CApi_wrap_geometry(nullptr), nullptr);
}

TEST(GeometryHandle, WrapCurvesTakesTheRecordOver) {
  Curves built;
  Curves_init(&built);
  ASSERT_TRUE(VectorArray_zeros(&built.positions, 3));
  Curves* c = CApi_wrap_curves(&built);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(AllZero(&built, sizeof(built)));
  EXPECT_EQ(VectorArray_length(&c->positions), 3u);
  EXPECT_EQ(Curves_curve_count(c), 0u);
  Curves_free(c);
  std::free(c);
  EXPECT_EQ(CApi_wrap_curves(nullptr), nullptr);
}

TEST(GeometryHandle, HashIsCachedUntilMarkedStale) {
  GeometryHandle* h = GeometryHandle_create();
  ASSERT_NE(h, nullptr);
  test::Mesh_two_triangles(&h->geometry);
  const uint64_t first = GeometryHandle_hash(h);
  EXPECT_EQ(h->hash_valid, 1);
  h->geometry.positions.x.data[0] = 5;  // behind the handle's back
  EXPECT_EQ(GeometryHandle_hash(h), first);
  GeometryHandle_mark_stale(h);
  EXPECT_NE(GeometryHandle_hash(h), first);
  GeometryHandle_mark_stale(nullptr);
  EXPECT_EQ(GeometryHandle_hash(nullptr), 0u);
  GeometryHandle_release(h);
  GeometryHandle_release(nullptr);
}

}  // namespace
}  // namespace brim

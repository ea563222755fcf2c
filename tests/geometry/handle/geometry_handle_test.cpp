// Handle allocation: taking a built mesh or curve set over, and releasing.
#include "geometry/handle/geometry_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "geometry/hash/geometry_hash.h"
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

// Readers share one unchanging handle: hashing and copying it from many
// threads at once gives every copy the same hash (and is clean under the
// thread sanitizer, which once caught the cached hash being written while a
// copy read it).
TEST(GeometryHandle, ConcurrentHashAndCopyAgree) {
  GeometryHandle* h = GeometryHandle_create();
  ASSERT_NE(h, nullptr);
  test::Mesh_unit_cube(&h->geometry);
  const uint64_t want = Geometry_hash(&h->geometry);
  for (int round = 0; round < 4; ++round) {
    GeometryHandle_mark_stale(h);
    std::vector<std::thread> threads;
    std::vector<uint64_t> seen(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          GeometryHandle* c = GeometryHandle_copy(h);
          const uint64_t a = GeometryHandle_hash(h);
          const uint64_t b = c ? GeometryHandle_hash(c) : 0;
          seen[t] = (a == want && b == want) ? seen[t] + 1 : 0;
          GeometryHandle_release(c);
        }
      });
    }
    for (auto& th : threads) th.join();
    for (uint64_t s : seen) EXPECT_EQ(s, 20u);
  }
  GeometryHandle_release(h);
}

}  // namespace
}  // namespace brim

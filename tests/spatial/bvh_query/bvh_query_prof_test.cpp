// The BVH_PROF line of layered casts. The switch is read once per process:
// this test runs in its own process with BVH_PROF set (tests/env_tests.cmake)
// and skips elsewhere.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime/os/os.h"
#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Tree;

TEST(BvhQueryProfLines, CastRaysPrintsAndResetsTheTotals) {
  if (!Os_getenv("BVH_PROF")) GTEST_SKIP() << "BVH_PROF not set";
  Mesh m(test::TriMesh_random_soup(2000, 3));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  test::Rng r(1);
  for (int i = 0; i < 500; ++i) {
    VectorArray_push(&o, Vec3{r.uniform(0, 100), r.uniform(0, 100), -10});
    VectorArray_push(&d, Vec3{0.01f, 0.02f, 1});
  }
  const RaySet set{&o, &d, nullptr, 0, 0, 0};
  const std::regex line(
      "\\[bvhprof\\] rays=500 alloc=[0-9]+us trace=[0-9]+us busy=[0-9]+us nodes=([0-9]+) aabb=([0-9]+) "
      "tri=([0-9]+) calls=([0-9]+) wmask=[0-9a-f]+\n");
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStdout();
    RayHitLayers layers = Bvh_cast_rays(t.get(), &set, 2, 0, 0.01f);
    const std::string out = testing::internal::GetCapturedStdout();
    RayHitLayers_free(&layers);
    std::smatch got;
    ASSERT_TRUE(std::regex_search(out, got, line)) << out;
    // Every ray visits the root; 500 rays in tasks of 64 give at most 8
    // tasks (one when the loop runs inline); each cast reports only its own
    // totals, so the second round reads the same as the first.
    EXPECT_GE(std::stoull(got[1]), 500u);
    EXPECT_GE(std::stoull(got[2]), std::stoull(got[1]));
    EXPECT_GT(std::stoull(got[3]), 0u);
    EXPECT_GE(std::stoull(got[4]), 1u);
    EXPECT_LE(std::stoull(got[4]), 8u);
  }
  VectorArray_free(&o);
  VectorArray_free(&d);
}

}  // namespace
}  // namespace brim

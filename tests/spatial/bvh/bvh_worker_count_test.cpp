// The shape of a tree depends on the data only. Node numbers of the
// parallel builds may change with timing, so trees are compared as walked
// from the root: the Morton builders keep even the slot order, the binned
// builder keeps the set of primitives in every leaf (its serial and
// two-phase partitions order a leaf's slots differently).
//
// Each build is compared with the same build under the serial switch; the
// digests below tie the runs pinned to 1, 2 and 3 processors (where the
// serial and parallel paths of the builders differ) to each other.
#include <gtest/gtest.h>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

std::string Build(const Mesh& m, uint32_t builder, uint32_t grain, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Tree t;
  const BvhBuildOptions o = Options(builder, 48, grain);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  Parallel_set_serial(was);
  EXPECT_TRUE(test::TreeIsValid(t.t, m.triangles(), 48));
  EXPECT_TRUE(test::PackedLayerMatches(t.t));
  return test::Canonical(t.t, builder == 0);
}

TEST(BvhWorkerCount, SameTreeAtAnyWorkerCount) {
  struct Case {
    uint32_t builder;
    uint32_t grain;
    uint64_t digest;
  };
  // 150000 triangles: two-phase for builder 0, parallel treelets with
  // frontier items for builder 2.
  const Case cases[] = {
      {0, 32768, 0x1257c84a222e8110ull},
      {1, 32768, 0x2c286a3fffcf0accull},
      {2, 32768, 0x16d3f62ae3bccce7ull},
      {2, 2000, 0xc0b7a5e089f0574cull},
  };
  Mesh m(test::TriMesh_random_soup(150000, 2024));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "builder " << c.builder << " grain " << c.grain);
    const std::string pool = Build(m, c.builder, c.grain, false);
    const std::string serial = Build(m, c.builder, c.grain, true);
    EXPECT_TRUE(pool == serial);
    EXPECT_EQ(test::Fnv1a(pool), c.digest) << std::hex << "0x" << test::Fnv1a(pool);
  }
}

TEST(BvhWorkerCount, BoxesAndSegmentsToo) {
  test::Boxes b = test::Boxes_random(90000, 77);
  for (uint32_t builder : {0u, 2u}) {
    SCOPED_TRACE(builder);
    const BvhBuildOptions o = Options(builder, 16, 4096);
    Tree pool;
    test::BuildBoxes(pool.get(), b, &o);
    const int32_t was = Parallel_set_serial(1);
    Tree serial;
    test::BuildBoxes(serial.get(), b, &o);
    Parallel_set_serial(was);
    ASSERT_TRUE(test::TreeIsValid(pool.t, b.count(), 16));
    EXPECT_TRUE(test::Canonical(pool.t, builder == 0) == test::Canonical(serial.t, builder == 0));
  }
}

}  // namespace
}  // namespace brim

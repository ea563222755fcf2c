// Hierarchy builds with each of their heap allocations refused in turn. A
// refused build leaves no nodes or the very tree the unhindered build
// makes: closest-point queries settle distance ties by the tree's order,
// so a tree of another shape would hand callers other answers.
#include <gtest/gtest.h>

#include <string>

#include "spatial/bvh/bvh_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

TEST(BvhAllocFailure, RefusedBuildsLeaveNoNodesOrTheSameTree) {
  struct Case {
    const char* name;
    uint32_t triangles, builder, leaf, grain;
  };
  // One leaf's worth (the Morton sort of the whole set only reorders it),
  // Morton runs below the binned top, and treelets under a binned top tree.
  const Case cases[] = {
      {"hlbvh, one leaf", 18, 2, 48, 32768},     {"hlbvh, treelets", 3000, 2, 8, 400},
      {"morton runs", 3000, 1, 8, 32768},        {"binned", 3000, 0, 8, 32768},
      {"binned, small runs", 200, 0, 4, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m(test::TriMesh_random_soup(c.triangles, 91));
    const BvhBuildOptions o = Options(c.builder, c.leaf, c.grain);
    const bool sets_only = c.builder == 0;
    std::string want;
    {
      test::HeapFailScope none(0);
      Tree t;
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      ASSERT_GT(t->node_count, 0u);
      want = test::Canonical(t.t, sets_only);
    }
    bool refused = true;
    for (uint64_t n = 1; refused; ++n) {
      Tree t;
      {
        test::HeapFailScope scope(n);
        Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
        refused = scope.refused();
      }
      if (t->node_count == 0) continue;
      ASSERT_EQ(test::Canonical(t.t, sets_only), want) << "allocation " << n << " refused";
    }
  }
}

}  // namespace
}  // namespace brim

// KdTree build: structure invariants over many point sets and leaf sizes,
// the split rules (variance axis, mean with ties to the right, median of
// coincident points, minimum side size), the record's life cycle, and the
// level-by-level builder matching the inline build whatever the workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kdtree_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using kdtest::CheckTree;
using kdtest::P3;
using kdtest::Points;
using kdtest::Tree;

TEST(KdTreeBuild, InvariantsHoldOverPointSetsAndLeafSizes) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    for (uint32_t leaf : {1u, 2u, 5u, 16u, 64u}) {
      SCOPED_TRACE(set.name + " leaf " + std::to_string(leaf));
      Points p(set.points);
      Tree t(p, leaf);
      EXPECT_EQ(t.t.leaf_size, leaf);
      EXPECT_EQ(t.t.work_permutation.data, nullptr) << "work array moved into the permutation";
      EXPECT_EQ(t.t.ordered.count, 3 * (set.points.size() + kKdOrderedPad)) << "coordinates kept in tree order";
      CheckTree(t.t, set.points);
    }
  }
}

TEST(KdTreeBuild, NoPointsGiveAnEmptyTree) {
  Points p;
  Tree t(p, 16);
  EXPECT_EQ(KdTree_is_empty(&t.t), 1);
  EXPECT_EQ(KdTree_point_count(&t.t), 0u);
  EXPECT_EQ(t.t.nodes.count, 0u);

  Tree u;
  KdTree_build(&u.t, nullptr, 16);
  EXPECT_EQ(KdTree_is_empty(&u.t), 1);
  EXPECT_EQ(KdTree_is_empty(nullptr), 1);
  KdTree_build(nullptr, &p.v, 16);  // ignored
}

TEST(KdTreeBuild, FewPointsMakeOneLeafWithBounds) {
  const std::vector<P3> pts = {{1, 5, -2}, {3, -1, 4}, {-7, 2, 0}};
  Points p(pts);
  Tree t(p, 16);
  ASSERT_EQ(t.t.nodes.count, 1u);
  EXPECT_TRUE(KdNode_is_leaf(t.t.nodes.data[0]));
  EXPECT_EQ(t.t.nodes.data[0].count, 3u);
  const float mn[3] = {-7, -1, -2}, mx[3] = {3, 5, 4};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(t.t.bounds_min[a], mn[a]);
    EXPECT_EQ(t.t.bounds_max[a], mx[a]);
  }
}

TEST(KdTreeBuild, LeafSizeZeroCountsAsOne) {
  Points p(kdtest::Uniform(50, 9));
  Tree t(p, 0);
  EXPECT_EQ(t.t.leaf_size, 1u);
  CheckTree(t.t, kdtest::Read(p.v));
}

// Leaf size 16 needs 9 points on each side: coincident points split at the
// middle position from 18 points up, so leaves hold up to 17.
TEST(KdTreeBuild, CoincidentPointsSplitAtTheMedianPosition) {
  struct Case {
    uint32_t n;
    uint64_t nodes;
  } cases[] = {{17, 1}, {18, 3}, {35, 5}, {36, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Points p(kdtest::AllEqual(c.n));
    Tree t(p, 16);
    ASSERT_EQ(t.t.nodes.count, c.nodes);
    if (c.nodes > 1) {
      const KdNode& root = t.t.nodes.data[0];
      EXPECT_EQ(KdNode_axis(root), 0u);
      EXPECT_EQ(root.split, 1.0f);
      EXPECT_EQ(t.t.nodes.data[1].count, c.n / 2);
    }
    for (uint64_t i = 0; i < t.t.nodes.count; ++i)
      if (KdNode_is_leaf(t.t.nodes.data[i])) {
        EXPECT_LE(t.t.nodes.data[i].count, 17u);
      }
  }
}

TEST(KdTreeBuild, OutliersTooFewForASideLeaveTheRootALeaf) {
  std::vector<P3> pts = kdtest::Uniform(1000, 11, 0.0f, 1e-3f);
  for (int i = 0; i < 5; ++i) pts.push_back({1000.0f + i, 0.0f, 0.0f});
  Points p(pts);
  Tree t(p, 16);
  ASSERT_EQ(t.t.nodes.count, 1u);
  EXPECT_EQ(t.t.nodes.data[0].count, 1005u);
}

TEST(KdTreeBuild, EqualVariancesSplitOnX) {
  std::vector<P3> pts;
  for (int r = 0; r < 10; ++r) {
    pts.push_back({1, 0, 0});
    pts.push_back({-1, 0, 0});
    pts.push_back({0, 1, 0});
    pts.push_back({0, -1, 0});
  }
  Points p(pts);
  Tree t(p, 4);
  ASSERT_GT(t.t.nodes.count, 1u);
  EXPECT_EQ(KdNode_axis(t.t.nodes.data[0]), 0u);
  EXPECT_EQ(t.t.nodes.data[0].split, 0.0f);
  EXPECT_EQ(t.t.nodes.data[1].count, 10u) << "only x < mean goes left";
}

TEST(KdTreeBuild, CoordinateEqualToTheMeanGoesRight) {
  std::vector<P3> pts;
  for (int r = 0; r < 5; ++r) {
    pts.push_back({-1, 0, 0});
    pts.push_back({0, 0, 0});
    pts.push_back({1, 0, 0});
  }
  Points p(pts);
  Tree t(p, 2);
  const KdNode& root = t.t.nodes.data[0];
  ASSERT_FALSE(KdNode_is_leaf(root));
  EXPECT_EQ(root.split, 0.0f);
  ASSERT_EQ(t.t.nodes.data[1].count, 5u);
  const auto* perm = static_cast<const uint32_t*>(t.t.permutation.data);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(pts[perm[i]][0], -1.0f);
  CheckTree(t.t, pts);
}

TEST(KdTreeBuild, RebuildReplacesNodesPermutationAndBounds) {
  Points a(kdtest::Uniform(500, 1));
  const std::vector<P3> bpts = kdtest::Uniform(40, 2, 100.0f, 200.0f);
  Points b(bpts);
  Tree t(a, 4);
  const KdNode* storage = t.t.nodes.data;
  KdTree_build(&t.t, &b.v, 16);
  EXPECT_EQ(t.t.points, &b.v);
  EXPECT_EQ(KdTree_point_count(&t.t), 40u);
  EXPECT_EQ(t.t.leaf_size, 16u);
  EXPECT_EQ(t.t.nodes.data, storage) << "node storage is reused";
  CheckTree(t.t, bpts);
  // Over nothing, the same record reads as empty.
  Points none;
  KdTree_build(&t.t, &none.v, 16);
  EXPECT_EQ(KdTree_is_empty(&t.t), 1);
  EXPECT_EQ(t.t.permutation.data, nullptr);
}

TEST(KdTreeBuild, MalformedPointArrayGivesAnEmptyTree) {
  Points p(kdtest::Uniform(100, 3));
  p.v.z.count = 50;  // z shorter than x: never read past it
  Tree t(p, 16);
  EXPECT_EQ(KdTree_is_empty(&t.t), 1);
  p.v.z.count = 100;
}

TEST(KdTreeBuild, FreeLeavesAnEmptyRecordThatCanBeReused) {
  Points p(kdtest::Uniform(100, 3));
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &p.v, 16);
  EXPECT_EQ(KdTree_is_empty(&t), 0);
  KdTree_free(&t);
  EXPECT_EQ(KdTree_is_empty(&t), 1);
  KdTree_init(&t);
  KdTree_build(&t, &p.v, 16);
  EXPECT_EQ(KdTree_is_empty(&t), 0);
  KdTree_free(&t);
}

// Coordinates that are not numbers still end in a valid tree.
TEST(KdTreeBuild, NanCoordinatesKeepTheTreeValid) {
  std::vector<P3> pts = kdtest::Uniform(400, 21);
  for (size_t i = 0; i < pts.size(); i += 7) pts[i][i % 3] = NAN;
  std::vector<P3> all_nan(100, P3{NAN, NAN, NAN});
  for (const auto& set : {pts, all_nan}) {
    Points p(set);
    Tree t(p, 4);
    ASSERT_FALSE(KdTree_is_empty(&t.t));
    uint32_t depth = 0;
    EXPECT_EQ(kdtest::CheckSubtree(t.t, 0, 0, t.t.point_count, 0, &depth), t.t.nodes.count);
  }
}

std::vector<P3> LargeSet(uint32_t seed) {
  // Uniform, clustered and duplicated parts: every split path shows up.
  std::vector<P3> pts = kdtest::Uniform(90000, seed);
  const std::vector<P3> c = kdtest::Clustered(60000, seed + 1);
  const std::vector<P3> d = kdtest::Duplicates(40000, seed + 2, 30);
  pts.insert(pts.end(), c.begin(), c.end());
  pts.insert(pts.end(), d.begin(), d.end());
  return pts;
}

bool SameTree(const KdTree& a, const KdTree& b) {
  return a.nodes.count == b.nodes.count && a.permutation.count == b.permutation.count &&
         std::memcmp(a.nodes.data, b.nodes.data, a.nodes.count * sizeof(KdNode)) == 0 &&
         std::memcmp(a.permutation.data, b.permutation.data, a.permutation.count * 4) == 0 &&
         std::memcmp(a.bounds_min, b.bounds_min, sizeof(a.bounds_min)) == 0 &&
         std::memcmp(a.bounds_max, b.bounds_max, sizeof(a.bounds_max)) == 0;
}

TEST(KdTreeBuild, LargeSetBuildsLevelByLevelWithValidStructure) {
  const std::vector<P3> pts = LargeSet(31);
  ASSERT_GE(pts.size(), 131072u);
  Points p(pts);
  Tree t(p, 16);
  const uint32_t depth = CheckTree(t.t, pts);
  EXPECT_LT(depth, 64u);
  // Queries over it answer like brute force.
  const std::vector<P3> queries = kdtest::QueriesFor(pts, 30, 32);
  Points q(queries);
  kdtest::Neighbors n, k;
  KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n.r);
  KdTree_k_nearest_each(&t.t, &q.v, 4, nullptr, 1, &k.r);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(n.r.indices.data[i], kdtest::NearestOracle(pts, queries[i]).index) << "query " << i;
    const std::vector<kdtest::Hit> want = kdtest::KNearestOracle(pts, queries[i], 4);
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(k.r.indices.data[i * 4 + j], want[j].index) << "query " << i;
  }
}

// Past eight million or so points a level holds more than a thousand small
// tasks, each reserving a few slots beyond its share; a fixed task array
// then ran out and the build stopped splitting, leaving leaves of
// thousands of points. Every leaf here must stay near the leaf size.
TEST(KdTreeBuild, VeryLargeSetSplitsDownToTheLeafSize) {
  constexpr uint32_t kCount = 8800000;
  constexpr uint32_t kLeaf = 256;
  VectorArray v;
  VectorArray_init(&v);
  ASSERT_TRUE(VectorArray_resize(&v, kCount));
  test::Rng rng(77);
  for (uint32_t i = 0; i < kCount; ++i) {
    v.x.data[i] = rng.uniform(0.0f, 100.0f);
    v.y.data[i] = rng.uniform(0.0f, 100.0f);
    v.z.data[i] = rng.uniform(0.0f, 100.0f);
  }
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &v, kLeaf);
  ASSERT_FALSE(KdTree_is_empty(&t));
  uint32_t largest = 0;
  for (uint64_t i = 0; i < t.nodes.count; ++i)
    if (KdNode_is_leaf(t.nodes.data[i])) largest = std::max(largest, t.nodes.data[i].count);
  EXPECT_LE(largest, 4 * kLeaf);
  KdTree_free(&t);
  VectorArray_free(&v);
}

// The same tree, node for node, whether the pool runs the build or every
// loop runs inline; the pinned reruns repeat this at 1, 2 and 3 processors.
TEST(KdTreeBuild, LargeBuildIsTheSameAtAnyWorkerCount) {
  const std::vector<P3> pts = LargeSet(41);
  Points p(pts);
  Tree pooled(p, 16);
  const int32_t was = Parallel_set_serial(1);
  Tree inline_built(p, 16);
  Parallel_set_serial(was);
  EXPECT_TRUE(SameTree(pooled.t, inline_built.t));
  Tree again(p, 16);
  EXPECT_TRUE(SameTree(pooled.t, again.t));
}

}  // namespace
}  // namespace brim

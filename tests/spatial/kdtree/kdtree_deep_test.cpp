// Trees far deeper than any fixed traversal stack: a hand-made chain whose
// every inner node peels one point off, walked by every query. A stack that
// dropped subtrees once full (256 entries for the nearest search, 64 for the
// box walks) would miss the answers placed deep in the chain.
#include <gtest/gtest.h>

#include "kdtree_fixture.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using kdtest::FloatList;
using kdtest::Hit;
using kdtest::Neighbors;
using kdtest::P3;
using kdtest::Points;

constexpr uint32_t kChain = 1200;

// Point k at (k, y_k, 0). Chain node k (number 2k) splits at x = k + 0.5
// with leaf {k} on the left and the rest of the chain on the right.
std::vector<P3> ChainPoints() {
  std::vector<P3> p(kChain);
  for (uint32_t k = 0; k < kChain; ++k) p[k] = {float(k), 1000.0f, 0.0f};
  p[kChain - 1][1] = 1e6f;  // the chain's end is far off the axis
  p[990] = {990.0f, 0.0f, 0.0f};
  p[480] = {480.0f, 0.0f, 0.0f};
  p[540] = {540.0f, 3.0f, 0.0f};
  return p;
}

struct ChainTree {
  Points points{ChainPoints()};
  KdTree t;
  ChainTree() {
    KdTree_init(&t);
    const uint64_t nodes = 2 * kChain - 1;
    t.points = &points.v;
    t.point_count = kChain;
    t.leaf_size = 1;
    t.nodes.data = static_cast<KdNode*>(Heap_alloc(nodes * sizeof(KdNode)));
    t.nodes.count = t.nodes.capacity = nodes;
    for (uint32_t k = 0; k + 1 < kChain; ++k) {
      t.nodes.data[2 * k] = KdNode{float(k) + 0.5f, 1, 0, kChain - k, k};
      t.nodes.data[2 * k + 1] = KdNode{0.0f, k, 1 | kKdLeafBit, 1, k};
    }
    t.nodes.data[nodes - 1] = KdNode{0.0f, kChain - 1, 1 | kKdLeafBit, 1, kChain - 1};
    EXPECT_TRUE(PodArray_resize(&t.permutation, kChain));
    for (uint32_t k = 0; k < kChain; ++k) static_cast<uint32_t*>(t.permutation.data)[k] = k;
    const std::vector<P3> p = ChainPoints();
    for (int a = 0; a < 3; ++a) {
      t.bounds_min[a] = 3.4028235e38f;
      t.bounds_max[a] = -3.4028235e38f;
      for (const P3& q : p) {
        t.bounds_min[a] = std::min(t.bounds_min[a], q[a]);
        t.bounds_max[a] = std::max(t.bounds_max[a], q[a]);
      }
    }
  }
  ~ChainTree() { KdTree_free(&t); }
};

TEST(KdTreeDeep, ChainFixtureIsAValidTree) {
  ChainTree c;
  EXPECT_EQ(kdtest::CheckTree(c.t, ChainPoints()), kChain - 1);
}

// Queries past the chain's far end push every peeled leaf before reaching
// the end; the true answers sit deep in the chain.
TEST(KdTreeDeep, NearestAndKNearestSearchTheWholeChain) {
  ChainTree c;
  const std::vector<P3> pts = ChainPoints();
  const std::vector<P3> queries = {{5000, 0, 0}, {2000, 0, 0}, {-800, 0, 0}, {600, 0, 0}, {990, 0.5f, 0}};
  Points q(queries);
  Neighbors n;
  KdTree_nearest_each(&c.t, &q.v, nullptr, 1, &n.r);
  ASSERT_EQ(n.r.indices.count, queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    const Hit want = kdtest::NearestOracle(pts, queries[i]);
    EXPECT_EQ(n.r.indices.data[i], want.index) << "query " << i;
    EXPECT_EQ(n.r.distances.data[i], want.distance);
  }

  FloatList mins({1.0f});
  Neighbors nm;
  KdTree_nearest_each(&c.t, &q.v, &mins.a, 1, &nm.r);
  for (size_t i = 0; i < queries.size(); ++i)
    EXPECT_EQ(nm.r.indices.data[i], kdtest::NearestOracle(pts, queries[i], 1.0f).index) << "query " << i;

  for (uint32_t k : {3u, 70u}) {
    Neighbors kn;
    KdTree_k_nearest_each(&c.t, &q.v, k, nullptr, 1, &kn.r);
    for (size_t i = 0; i < queries.size(); ++i) {
      const std::vector<Hit> want = kdtest::KNearestOracle(pts, queries[i], k);
      for (uint32_t j = 0; j < k; ++j) EXPECT_EQ(kn.r.indices.data[i * k + j], want[j].index) << i << " " << j;
    }
  }
}

TEST(KdTreeDeep, RadiusAndAnyWithinSearchTheWholeChain) {
  ChainTree c;
  const std::vector<P3> pts = ChainPoints();
  // From x = 500 with radius 100 the walk pushes the leaves 400 .. 499 in
  // that order; the only point within reach, 480, is among the last pushed.
  const P3 centre{500, 0, 0};
  EXPECT_EQ(KdTree_any_within(&c.t, centre.data(), 100.0f), 1);
  EXPECT_EQ(KdTree_any_within(&c.t, centre.data(), 20.0f), 1);
  EXPECT_EQ(KdTree_any_within(&c.t, centre.data(), 19.5f), 0);
  for (float r : {19.5f, 20.0f, 41.0f, 100.0f, 2000.0f}) {
    Points q({centre, {5000, 0, 0}});
    FloatList radii({r});
    KdRadiusResult res;
    KdRadiusResult_init(&res);
    KdTree_radius_each(&c.t, &q.v, &radii.a, 0, &res);
    ASSERT_EQ(res.offsets.count, 3u);
    for (size_t i = 0; i < 2; ++i) {
      std::vector<int32_t> got(res.indices.data + res.offsets.data[i], res.indices.data + res.offsets.data[i + 1]);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, kdtest::RadiusOracle(pts, q.at(i), r)) << "radius " << r;
    }
    KdRadiusResult_free(&res);
  }
}

// Clusters of 9 spread geometrically make the builder peel one cluster per
// split (its most lopsided trees); they still answer like brute force.
TEST(KdTreeDeep, LopsidedBuiltTreesMatchBruteForce) {
  std::vector<P3> pts;
  float x = 1.0f;
  for (int c = 0; c < 30; ++c) {
    for (int i = 0; i < 9; ++i) pts.push_back({x, float(i % 3), 0.0f});
    x *= 6.0f;
  }
  for (uint32_t leaf : {1u, 16u}) {
    Points p(pts);
    kdtest::Tree t(p, leaf);
    kdtest::CheckTree(t.t, pts);
    const std::vector<P3> queries = kdtest::QueriesFor(pts, 50, 3);
    Points q(queries);
    Neighbors n;
    KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n.r);
    for (size_t i = 0; i < queries.size(); ++i)
      EXPECT_EQ(n.r.indices.data[i], kdtest::NearestOracle(pts, queries[i]).index);
  }
}

}  // namespace
}  // namespace brim

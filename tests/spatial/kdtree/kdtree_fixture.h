// Point sets built in code and brute-force answers for the k-d tree tests.
// The oracles form squared distances exactly as the searches define them
// (dy^2 + dx^2 + dz^2 unfused for nearest, radius and any-within; the fused
// form for k-nearest), so their answers must match bit for bit, ties
// included.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "spatial/kdtree/kdtree.h"
#include "support/array_fixtures.h"
#include "support/random.h"

namespace brim {
namespace kdtest {

using P3 = std::array<float, 3>;

using Points = test::PointArray;

struct Tree {
  KdTree t;
  Tree() { KdTree_init(&t); }
  Tree(const Points& p, uint32_t leaf) {
    KdTree_init(&t);
    KdTree_build(&t, &p.v, leaf);
  }
  ~Tree() { KdTree_free(&t); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

struct Neighbors {
  KdNeighbors r;
  Neighbors() { KdNeighbors_init(&r); }
  ~Neighbors() { KdNeighbors_free(&r); }
  std::vector<int32_t> indices() const { return {r.indices.data, r.indices.data + r.indices.count}; }
  std::vector<float> distances() const { return {r.distances.data, r.distances.data + r.distances.count}; }
};

struct FloatList {
  FloatArray a{nullptr, 0, 0};
  explicit FloatList(const std::vector<float>& v) { EXPECT_TRUE(PodArray_from_buffer(AsPod(&a), v.data(), v.size())); }
  ~FloatList() { PodArray_free(AsPod(&a)); }
};

// ------------------------------------------------------------ point sets

inline std::vector<P3> Uniform(size_t n, uint32_t seed, float lo = -10.0f, float hi = 10.0f) {
  test::Rng g(seed);
  std::vector<P3> p(n);
  for (auto& q : p) q = {g.uniform(lo, hi), g.uniform(lo, hi), g.uniform(lo, hi)};
  return p;
}

// Tight clusters around a few centres.
inline std::vector<P3> Clustered(size_t n, uint32_t seed) {
  test::Rng g(seed);
  std::vector<P3> centres(8);
  for (auto& q : centres) q = {g.uniform(-50.0f, 50.0f), g.uniform(-50.0f, 50.0f), g.uniform(-50.0f, 50.0f)};
  auto off = [&] { return static_cast<float>(0.05 * g.normal()); };
  std::vector<P3> p(n);
  for (size_t i = 0; i < n; ++i) {
    const P3& m = centres[g.below(static_cast<uint32_t>(centres.size()))];
    p[i] = {m[0] + off(), m[1] + off(), m[2] + off()};
  }
  return p;
}

// Many copies of few distinct positions.
inline std::vector<P3> Duplicates(size_t n, uint32_t seed, size_t distinct = 40) {
  const std::vector<P3> base = Uniform(distinct, seed ^ 0x5bd1e995u);
  test::Rng g(seed);
  std::vector<P3> p(n);
  for (auto& q : p) q = base[g.below(static_cast<uint32_t>(distinct))];
  return p;
}

inline std::vector<P3> AllEqual(size_t n) { return std::vector<P3>(n, P3{1.0f, 2.0f, 3.0f}); }

inline std::vector<P3> Collinear(size_t n, uint32_t seed) {
  test::Rng g(seed);
  std::vector<P3> p(n);
  for (auto& q : p) {
    const float s = g.uniform(-5.0f, 5.0f);
    q = {s, 2.0f * s + 1.0f, -s};
  }
  return p;
}

// Small integers: every distance is exact, so ties are real ties.
inline std::vector<P3> IntegerGrid(int side) {
  std::vector<P3> p;
  for (int z = 0; z < side; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) p.push_back({float(x), float(y), float(z)});
  return p;
}

struct NamedSet {
  std::string name;
  std::vector<P3> points;
};

// The sets every query oracle runs over.
inline std::vector<NamedSet> OracleSets() {
  std::vector<P3> shuffled_grid = IntegerGrid(9);
  test::Rng(7).shuffle(shuffled_grid.begin(), shuffled_grid.end());
  std::vector<P3> dup_grid = IntegerGrid(4);
  for (int r = 0; r < 3; ++r) {
    const std::vector<P3> g = IntegerGrid(4);
    dup_grid.insert(dup_grid.end(), g.begin(), g.end());
  }
  return {
      {"empty", {}},
      {"one", {{1.0f, 2.0f, 3.0f}}},
      {"two", {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}},
      {"uniform", Uniform(3000, 1)},
      {"clustered", Clustered(3000, 2)},
      {"duplicates", Duplicates(3000, 3)},
      {"all_equal", AllEqual(500)},
      {"collinear", Collinear(1500, 4)},
      {"planar",
       [] {
         auto p = Uniform(1500, 5);
         for (auto& q : p) q[2] = 0.0f;
         return p;
       }()},
      {"integer_grid", shuffled_grid},
      {"repeated_grid", dup_grid},
  };
}

// Queries: random ones around the set, every tenth tree point exactly, and
// a few far away.
inline std::vector<P3> QueriesFor(const std::vector<P3>& pts, size_t n, uint32_t seed) {
  std::vector<P3> q = Uniform(n, seed, -12.0f, 12.0f);
  for (size_t i = 0; i < pts.size(); i += std::max<size_t>(1, pts.size() / 30)) q.push_back(pts[i]);
  q.push_back({1e4f, -1e4f, 3e3f});
  q.push_back({0.5f, 0.5f, 0.5f});
  return q;
}

// ------------------------------------------------------------ oracles

inline float Dist2(const P3& p, const P3& q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  float s = dy * dy;
  s = s + dx * dx;
  return s + dz * dz;
}
inline float Dist2Fma(const P3& p, const P3& q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return std::fmaf(dz, dz, std::fmaf(dx, dx, dy * dy));
}

struct Hit {
  int32_t index;
  float distance;
};

// The nearest point with d^2 >= min_d2; {-1, inf} when none.
inline Hit NearestOracle(const std::vector<P3>& pts, const P3& q, float min_d2 = -INFINITY) {
  float best = 3.4028235e38f;
  int64_t idx = -1;
  for (size_t i = 0; i < pts.size(); ++i) {
    const float d2 = Dist2(pts[i], q);
    if (!(d2 >= min_d2)) continue;
    if (d2 < best || (d2 == best && idx < 0)) {
      best = d2;
      idx = static_cast<int64_t>(i);
    }
  }
  return idx < 0 ? Hit{-1, INFINITY} : Hit{static_cast<int32_t>(idx), std::sqrt(best)};
}

// The k nearest (d^2 < 1e30, >= min_d2) by (d^2, index), padded to k.
inline std::vector<Hit> KNearestOracle(const std::vector<P3>& pts, const P3& q, uint32_t k, float min_d2 = -INFINITY) {
  std::vector<std::pair<float, uint32_t>> c;
  for (size_t i = 0; i < pts.size(); ++i) {
    const float d2 = Dist2Fma(pts[i], q);
    if (d2 >= 0.0f && d2 < 1e30f && d2 >= min_d2) c.push_back({d2, static_cast<uint32_t>(i)});
  }
  const size_t keep = std::min<size_t>(k, c.size());
  std::partial_sort(c.begin(), c.begin() + keep, c.end());
  std::vector<Hit> out;
  for (uint32_t j = 0; j < k; ++j)
    out.push_back(j < c.size() ? Hit{static_cast<int32_t>(c[j].second), std::sqrt(c[j].first)} : Hit{-1, INFINITY});
  return out;
}

// Ascending indices of the points with d^2 <= r^2.
inline std::vector<int32_t> RadiusOracle(const std::vector<P3>& pts, const P3& q, float r) {
  std::vector<int32_t> out;
  if (!(r >= 0.0f)) return out;
  const float r2 = r * r;
  for (size_t i = 0; i < pts.size(); ++i)
    if (Dist2(pts[i], q) <= r2) out.push_back(static_cast<int32_t>(i));
  return out;
}

// ------------------------------------------------------------ structure

// Checks the node invariants below node i over positions [first, first +
// count); returns the next node after the subtree and raises *depth.
inline uint32_t CheckSubtree(const KdTree& t, uint32_t i, uint32_t first, uint32_t count, uint32_t level,
                             uint32_t* depth) {
  *depth = std::max(*depth, level);
  EXPECT_LT(i, t.nodes.count);
  if (i >= t.nodes.count) return i + 1;
  const KdNode& n = t.nodes.data[i];
  EXPECT_EQ(n.first, first);
  EXPECT_EQ(n.count, count);
  if (KdNode_is_leaf(n)) {
    EXPECT_EQ(n.tag, count | kKdLeafBit);
    EXPECT_EQ(n.link, first);
    EXPECT_EQ(n.split, 0.0f);
    return i + 1;
  }
  const uint32_t axis = KdNode_axis(n);
  EXPECT_LE(axis, 2u);
  EXPECT_EQ(n.tag & ~3u, 0u);
  const uint32_t h = t.leaf_size / 2 + 1;
  const KdNode& left = t.nodes.data[i + 1];
  const uint32_t lc = left.count;
  EXPECT_GE(lc, h);
  EXPECT_GE(count - lc, h);
  const auto* perm = static_cast<const uint32_t*>(t.permutation.data);
  const FloatArray* c = axis == 0 ? &t.points->x : axis == 1 ? &t.points->y : &t.points->z;
  for (uint32_t p = first; p < first + lc; ++p) EXPECT_FALSE(c->data[perm[p]] > n.split) << "left of split";
  for (uint32_t p = first + lc; p < first + count; ++p) EXPECT_FALSE(c->data[perm[p]] < n.split) << "right of split";
  const uint32_t j = CheckSubtree(t, i + 1, first, lc, level + 1, depth);
  EXPECT_EQ(j, i + n.link + 1);
  return CheckSubtree(t, j, first + lc, count - lc, level + 1, depth);
}

// Every structural promise of a built tree; returns its depth.
inline uint32_t CheckTree(const KdTree& t, const std::vector<P3>& pts) {
  EXPECT_FALSE(KdTree_is_empty(&t));
  EXPECT_EQ(t.point_count, pts.size());
  EXPECT_EQ(t.permutation.count, pts.size());
  std::vector<uint32_t> perm(static_cast<const uint32_t*>(t.permutation.data),
                             static_cast<const uint32_t*>(t.permutation.data) + t.permutation.count);
  std::sort(perm.begin(), perm.end());
  for (size_t i = 0; i < perm.size(); ++i)
    if (perm[i] != i) {
      ADD_FAILURE() << "permutation misses " << i;
      break;
    }
  for (int a = 0; a < 3; ++a) {
    float mn = 3.4028235e38f, mx = -3.4028235e38f;
    for (const P3& p : pts) {
      if (p[a] < mn) mn = p[a];
      if (p[a] > mx) mx = p[a];
    }
    EXPECT_EQ(t.bounds_min[a], mn);
    EXPECT_EQ(t.bounds_max[a], mx);
  }
  // The coordinates kept in tree order (a built tree has them, a tree made
  // by hand may not) are the points' own, bit for bit, with zeros in the
  // padding.
  const uint64_t stride = uint64_t{t.point_count} + kKdOrderedPad;
  if (t.ordered.count != 0) {
    EXPECT_EQ(t.ordered.count, 3 * stride);
  }
  if (t.ordered.count == 3 * stride) {
    const auto* o = static_cast<const float*>(t.ordered.data);
    const auto* pm = static_cast<const uint32_t*>(t.permutation.data);
    size_t wrong = 0;
    for (int a = 0; a < 3; ++a) {
      for (uint64_t p = 0; p < t.point_count; ++p)
        wrong += std::memcmp(&o[a * stride + p], &pts[pm[p]][a], sizeof(float)) != 0;
      for (uint64_t p = t.point_count; p < stride; ++p) wrong += o[a * stride + p] != 0.0f;
    }
    EXPECT_EQ(wrong, 0u);
  }
  uint32_t depth = 0;
  EXPECT_EQ(CheckSubtree(t, 0, 0, t.point_count, 0, &depth), t.nodes.count);
  return depth;
}

inline std::vector<P3> Read(const VectorArray& v) {
  std::vector<P3> p(v.x.count);
  for (size_t i = 0; i < p.size(); ++i) p[i] = {v.x.data[i], v.y.data[i], v.z.data[i]};
  return p;
}

}  // namespace kdtest
}  // namespace brim

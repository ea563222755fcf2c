// Morton codes, the stable radix sort of code keys, the split at the
// highest differing code bit, and the treelet builder's hand-offs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_fixture.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {
using test::Options;
using test::Tree;

// Keys with few distinct codes and payloads that record the input order;
// sizes reach the blocked parallel form.
TEST(BvhRadixSort, StableByLowHalf) {
  test::Rng r(17);
  for (uint64_t n : {0ull, 1ull, 2ull, 1000ull, 70000ull, 131072ull + 17, 2097152ull + 4321}) {
    SCOPED_TRACE(n);
    std::vector<uint64_t> keys(n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t code = static_cast<uint32_t>(r.next()) & (i % 2 ? 0x3FFFFFFFu : 0x00000F0Fu);
      keys[i] = code | (i << 32);
    }
    std::vector<uint64_t> want = keys;
    std::stable_sort(want.begin(), want.end(),
                     [](uint64_t a, uint64_t b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); });
    ASSERT_EQ(Bvh_radix_sort_keys(keys.data(), n), 1);
    EXPECT_TRUE(keys == want);
  }
}

TEST(BvhMorton, Codes) {
  const float lo[3] = {0, 0, 0};
  const float bounds[6] = {0, 0, 0, 1, 1, 1};
  float scale[3];
  Bvh_morton_scale(bounds, scale);
  const float x_only[3] = {1, 0, 0}, y_only[3] = {0, 1, 0}, z_only[3] = {0, 0, 1}, all[3] = {1, 1, 1};
  EXPECT_EQ(Bvh_morton_code(x_only, lo, scale), 0x09249249u);  // bits 0, 3, 6, ...
  EXPECT_EQ(Bvh_morton_code(y_only, lo, scale), 0x09249249u << 1);
  EXPECT_EQ(Bvh_morton_code(z_only, lo, scale), 0x09249249u << 2);
  EXPECT_EQ(Bvh_morton_code(all, lo, scale), 0x3FFFFFFFu);
  const float half[3] = {0.5f, 0.25f, 2.0f};  // 512 (rounded), 256, clamped 1023
  EXPECT_EQ(Bvh_morton_code(half, lo, scale) & 0x7, 0x4u);
  // Flat axes quantise to 0: all centres equal give code 0.
  const float flat[6] = {3, 3, 3, 3, 3, 3};
  Bvh_morton_scale(flat, scale);
  EXPECT_EQ(scale[0], 0.0f);
  const float c[3] = {3, 3, 3};
  EXPECT_EQ(Bvh_morton_code(c, flat, scale), 0u);
}

TEST(BvhMorton, SplitAtHighestDifferingBit) {
  struct Case {
    std::vector<uint32_t> codes;
    uint32_t split;
  };
  const Case cases[] = {
      {{0b000, 0b001, 0b011, 0b100, 0b101}, 3},  // bit 2 first set at slot 3
      {{0b000, 0b100}, 1},
      {{5, 5, 5, 5, 5}, 2},  // equal codes: the middle
      {{1, 1, 1, 1 | (1u << 29)}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bvh_morton_split(c.codes.data(), 10, 10 + static_cast<uint32_t>(c.codes.size())), 10 + c.split);
  }
}

TEST(BvhMorton, SortRangeOrdersRecordsByCode) {
  test::Boxes b = test::Boxes_random(5000, 2);
  std::vector<BvhPrimRef> refs(5010);
  for (uint32_t i = 0; i < 5000; ++i) {
    refs[i + 5] = {b.v[0][i], b.v[1][i], b.v[2][i], b.v[3][i], b.v[4][i], b.v[5][i], i};
  }
  const float bounds[6] = {-50, -50, -50, 53, 53, 53};
  uint32_t* codes = Bvh_morton_sort_range(refs.data(), 5, 5000, bounds);
  ASSERT_NE(codes, nullptr);
  float scale[3];
  Bvh_morton_scale(bounds, scale);
  std::vector<uint8_t> seen(5000, 0);
  for (uint32_t i = 0; i < 5000; ++i) {
    const BvhPrimRef& r = refs[i + 5];
    const float c[3] = {BvhPrimRef_centre(r, 0), BvhPrimRef_centre(r, 1), BvhPrimRef_centre(r, 2)};
    EXPECT_EQ(codes[i], Bvh_morton_code(c, bounds, scale));
    if (i) {
      EXPECT_LE(codes[i - 1], codes[i]);
    }
    seen[r.index]++;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 5000);
  Heap_free(codes);
}

// Builder 2 with no more records than the treelet size: one treelet whose
// root takes over node 0, built like builder 0 on Morton-ordered input.
TEST(BvhHierarchicalMorton, OneTreelet) {
  test::Mesh m(test::TriMesh_random_soup(3000, 6));
  Tree a, b;
  const BvhBuildOptions two = Options(2, 8, 4096), zero = Options(0, 8, 4096);
  Bvh_build_triangles(a.get(), &m.points, &m.indices, &two);
  Bvh_build_triangles(b.get(), &m.points, &m.indices, &zero);
  ASSERT_TRUE(test::TreeIsValid(a.t, 3000, 8));
  EXPECT_EQ(test::Canonical(a.t, true), test::Canonical(b.t, true));
}

// Clusters of identical boxes make identical treelet boxes; the top tree
// cannot separate them, builder 2 gives up, and the fallback still builds
// a valid tree (Morton subtrees below the grain).
TEST(BvhHierarchicalMorton, FallbackOnIdenticalTreeletBoxes) {
  test::Boxes b;
  for (int i = 0; i < 40000; ++i) b.add(0, 0, 0, 1, 1, 1);
  for (int i = 0; i < 40000; ++i) b.add(5, 0, 0, 6, 1, 1);
  Tree t;
  const BvhBuildOptions o = Options(2, 16, 8192);
  test::BuildBoxes(t.get(), b, &o);
  ASSERT_TRUE(test::TreeIsValid(t.t, b.count(), 16));
  EXPECT_EQ(t->builder_used, 2u);
}

// Many treelets, small grain, frontier hand-offs inside treelets: the tree
// is valid whichever form (serial or parallel) runs.
TEST(BvhHierarchicalMorton, ManyTreelets) {
  for (uint32_t grain : {96u, 5000u, 32768u}) {
    SCOPED_TRACE(grain);
    test::Mesh m(test::TriMesh_random_soup(150000, grain));
    Tree t;
    const BvhBuildOptions o = Options(2, 48, grain);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    ASSERT_TRUE(test::TreeIsValid(t.t, 150000, 48));
    EXPECT_TRUE(test::PackedLayerMatches(t.t));
  }
}

}  // namespace
}  // namespace brim

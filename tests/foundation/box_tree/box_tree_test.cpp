// The box tree: its shape invariants, and every query against brute-force
// overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "foundation/geometry/boolean/box_tree/box_tree.h"
#include "foundation/geometry/boolean/morton/morton.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

// Entry k of both arrays belongs to the same leaf, and the keys ascend, the order in which the
// tests hand leaves to the tree.
struct Leaves {
  std::vector<AxisBox> boxes;
  std::vector<uint32_t> keys;
};

// n random small boxes, ordered by the Morton key of their centres. With
// `coarse`, keys repeat a lot.
Leaves RandomLeaves(uint64_t n, uint64_t seed, bool coarse) {
  brim::test::Rng rng(seed);
  std::vector<AxisBox> boxes(n);
  AxisBox all;
  for (AxisBox& b : boxes) {
    const linalg::double3 c{rng.uniform_double(0, 100), rng.uniform_double(0, 100), rng.uniform_double(0, 100)};
    const linalg::double3 h{rng.uniform_double(0, 3), rng.uniform_double(0, 3), rng.uniform_double(0, 3)};
    b = {c - h, c + h};
    // The box of all leaves must be complete before the first key is made, because each key is
    // relative to it.
    all = all.united(b);
  }
  std::vector<uint32_t> keys(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t k = morton_code((boxes[i].min + boxes[i].max) * 0.5, all);
    // Dropping the low 24 bits leaves at most 256 different keys, so 30000 leaves share each key
    // more than a hundred times on average.
    keys[i] = coarse ? k >> 24 : k;
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Sorts indices instead of boxes, so that boxes and keys can be picked in the same order
  // afterwards. Equal keys keep the order in which their boxes were made.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  Leaves out;
  for (uint32_t i : order) {
    out.boxes.push_back(boxes[i]);
    out.keys.push_back(keys[i]);
  }
  return out;
}

bool SameBox(const AxisBox& a, const AxisBox& b) { return a.min == b.min && a.max == b.max; }

// Every internal node covers its children's union; parents point back; the
// root's box holds every leaf.
void ExpectWellFormed(const BoxTree& t, const Leaves& l) {
  // Leaves and internal nodes alternate in one numbering: leaf k is node 2k and internal node i is
  // node 2i + 1. Three leaves give five nodes, with leaves at 0, 2 and 4 and internal nodes at 1
  // and 3.
  const uint64_t n = l.boxes.size();
  ASSERT_EQ(t.node_boxes.size(), n ? 2 * n - 1 : 0);
  ASSERT_EQ(t.node_parent.size(), n ? 2 * n - 1 : 0);
  ASSERT_EQ(t.node_children.size(), n ? n - 1 : 0);
  for (uint64_t k = 0; k < n; ++k) ASSERT_TRUE(SameBox(t.node_boxes[2 * k], l.boxes[k])) << k;
  std::vector<int> parent_seen(t.node_parent.size(), 0);
  // Written as i + 1 < n because n - 1 would wrap around for an empty tree.
  for (uint64_t i = 0; i + 1 < n; ++i) {
    const auto [left, right] = t.node_children[i];
    // Checked before the casts below, which would turn a negative child into a huge index.
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    ASSERT_EQ(t.node_parent[uint64_t(left)], int(2 * i + 1));
    ASSERT_EQ(t.node_parent[uint64_t(right)], int(2 * i + 1));
    ++parent_seen[uint64_t(left)], ++parent_seen[uint64_t(right)];
    ASSERT_TRUE(SameBox(t.node_boxes[2 * i + 1],
                        t.node_boxes[uint64_t(left)].united(t.node_boxes[uint64_t(right)])))
        << i;
  }
  if (n >= 2) {
    EXPECT_EQ(t.node_parent[1], -1);
    // Node 1 is the root and nobody's child; each other node must be the child of exactly one
    // parent. A lone leaf has no node 1, hence the test for two or more.
    for (uint64_t m = 0; m < parent_seen.size(); ++m) ASSERT_EQ(parent_seen[m], m == 1 ? 0 : 1) << m;
  }
}

std::vector<uint32_t> Visit(const BoxTree& t, const AxisBox& q) {
  std::vector<uint32_t> out;
  t.visit_overlaps(q, [&](uint32_t leaf) { out.push_back(leaf); });
  // The order of the visits is not part of the contract, so hits are sorted before a comparison. A
  // leaf visited twice still shows up as a duplicate.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BoxTree, QueriesEqualBruteForceOverlapWorkerCount) {
  for (uint64_t n : {uint64_t{2}, uint64_t{3}, uint64_t{100}, uint64_t{30000}}) {
    for (bool coarse : {false, true}) {
      // Each combination gets its own seed: for n = 100 the seeds are 200 and 201.
      const Leaves l = RandomLeaves(n, n * 2 + coarse, coarse);
      const BoxTree t = BoxTree::build(l.boxes.data(), l.keys.data(), n);
      ExpectWellFormed(t, l);
      brim::test::Rng rng(n + 99);
      for (int q = 0; q < 200; ++q) {
        // Query centres reach past the range of the leaf centres, so queries at the rim and beyond
        // it occur as well.
        const linalg::double3 c{rng.uniform_double(-5, 105), rng.uniform_double(-5, 105),
                                rng.uniform_double(-5, 105)};
        const double r = rng.uniform_double(0, 10);
        const AxisBox query{c - linalg::double3{r, r, r}, c + linalg::double3{r, r, r}};
        std::vector<uint32_t> want;
        // Leaves are tested in ascending order, so the expected list is already sorted like the
        // one from Visit.
        for (uint32_t k = 0; k < n; ++k)
          if (l.boxes[k].overlaps(query)) want.push_back(k);
        ASSERT_EQ(Visit(t, query), want) << n << " coarse " << coarse << " query " << q;
      }
    }
  }
}

TEST(BoxTree, SmallTrees) {
  const BoxTree empty = BoxTree::build(nullptr, nullptr, 0);
  EXPECT_EQ(empty.node_boxes.size(), 0u);
  EXPECT_TRUE(Visit(empty, AxisBox{{0, 0, 0}, {1, 1, 1}}).empty());

  const AxisBox one{{0, 0, 0}, {1, 1, 1}};
  const uint32_t key = 5;
  const BoxTree single = BoxTree::build(&one, &key, 1);
  ASSERT_EQ(single.node_boxes.size(), 1u);
  // A single leaf is its own root at node 0, with no parent and no internal node.
  EXPECT_EQ(single.node_parent[0], -1);
  EXPECT_TRUE(single.node_children.empty());

  const AxisBox two[2] = {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 1, 1}}};
  const uint32_t keys[2] = {1, 9};
  const BoxTree pair = BoxTree::build(two, keys, 2);
  // The two leaves are nodes 0 and 2, and the root between them is node 1.
  EXPECT_EQ(pair.node_children[0][0], 0);
  EXPECT_EQ(pair.node_children[0][1], 2);
  EXPECT_EQ(pair.node_parent[0], 1);
  EXPECT_EQ(pair.node_parent[2], 1);
  // Touching on a face counts; the empty box finds nothing.
  EXPECT_EQ(Visit(pair, AxisBox{{1, 0.5, 0.5}, {1.5, 0.6, 0.6}}), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Visit(pair, AxisBox{{1, 0, 0}, {2, 1, 1}}), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(Visit(pair, AxisBox{}).empty());
}

TEST(BoxTree, AllKeysEqualStillSeparatesEveryLeaf) {
  const uint64_t n = 5000;
  Leaves l = RandomLeaves(n, 7, false);
  // The keys are cleared after the sort, so the boxes keep their Morton order but the keys no
  // longer tell any two leaves apart. The tree must still split them into single leaves.
  std::fill(l.keys.begin(), l.keys.end(), 0u);
  const BoxTree t = BoxTree::build(l.boxes.data(), l.keys.data(), n);
  ExpectWellFormed(t, l);
  // Each leaf finds at least itself, and only overlapping boxes.
  for (uint32_t k = 0; k < n; k += 37) {
    const std::vector<uint32_t> hits = Visit(t, l.boxes[k]);
    // The binary search relies on the sorted list that Visit returns.
    EXPECT_TRUE(std::binary_search(hits.begin(), hits.end(), k));
    for (uint32_t h : hits) EXPECT_TRUE(l.boxes[h].overlaps(l.boxes[k]));
  }
}

}  // namespace
}  // namespace brim_boolean

// Lock-free union-find: the linking rules, path halving, and concurrent
// unites against a serial disjoint-set oracle.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/union_find/union_find.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

// Checks the packed parent and rank words after small scripted unites, then compares large
// concurrent runs with a serial reference. Which root wins under concurrency depends on the order
// of links, so both sides are reduced to the smallest member of each set before they are compared.
// Finds may rewrite parents, so the results are read only after the threads are joined or the pool
// loop is over.
uint32_t Parent(const UnionFind& uf, uint32_t i) { return UnionFind::parent_of(uf.word(i)); }
uint32_t Rank(const UnionFind& uf, uint32_t i) { return UnionFind::rank_of(uf.word(i)); }

TEST(UnionFind, FreshSingletonsLinkTheLargerIndexUnderTheSmaller) {
  // Both argument orders are tried because with equal ranks the index alone must decide: 2 stays
  // root and 5 goes under it either way.
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{2, 5}, std::pair<uint32_t, uint32_t>{5, 2}}) {
    UnionFind uf(8);
    EXPECT_EQ(uf.unite(a, b), 2u);
    EXPECT_EQ(Parent(uf, 5), 2u);
    EXPECT_EQ(Rank(uf, 2), 1u);
    EXPECT_EQ(Rank(uf, 5), 0u);
  }
}

TEST(UnionFind, UniteWithItselfAndFindOnARootWriteNothing) {
  UnionFind uf(4);
  EXPECT_EQ(uf.unite(3, 3), 3u);
  // Comparing the whole word also catches a rank raised by a self-unite: rank 0 with parent 3 is
  // the plain value 3.
  EXPECT_EQ(uf.word(3), 3u);
  EXPECT_EQ(uf.find(1), 1u);
  EXPECT_EQ(uf.word(1), 1u);
}

// 0 <- 1, 0 <- 2 <- 3 (rank 2 at 0); 4 <- 5, 4 <- 6 <- 7; 0 <- 4 (rank 3).
UnionFind Chain() {
  UnionFind uf(10);
  uf.unite(0, 1);
  uf.unite(2, 3);
  uf.unite(0, 2);
  uf.unite(4, 5);
  uf.unite(6, 7);
  uf.unite(4, 6);
  uf.unite(0, 4);
  return uf;
}

TEST(UnionFind, FindHalvesThePath) {
  UnionFind uf = Chain();
  ASSERT_EQ(Parent(uf, 7), 6u);
  ASSERT_EQ(Parent(uf, 6), 4u);
  ASSERT_EQ(Parent(uf, 4), 0u);
  // 7 skips its parent 6 and is linked to 4; the walk goes on from 4, whose parent 0 is the root.
  // 6 is stepped over, so it keeps its parent.
  EXPECT_EQ(uf.find(7), 0u);
  EXPECT_EQ(Parent(uf, 7), 4u) << "x moves to its grandparent";
  EXPECT_EQ(Parent(uf, 6), 4u);
  EXPECT_EQ(Parent(uf, 4), 0u);
  EXPECT_EQ(Rank(uf, 0), 3u);
}

TEST(UnionFind, LowerRankGoesUnderHigherWithoutRankChanges) {
  UnionFind uf(10);
  uf.unite(0, 1);
  uf.unite(2, 3);
  uf.unite(0, 2);  // 0 has rank 2
  uf.unite(8, 9);  // 8 has rank 1
  // The call names 9, not a root: the link is made at its root 8, whose rank 1 is below the rank 2
  // of 0.
  EXPECT_EQ(uf.unite(9, 0), 0u);
  EXPECT_EQ(Parent(uf, 8), 0u);
  EXPECT_EQ(Rank(uf, 0), 2u);
  EXPECT_EQ(Rank(uf, 8), 1u);
}

TEST(UnionFind, EmptyAndLargeConstruction) {
  EXPECT_EQ(UnionFind(0).size(), 0u);
  UnionFind uf(50000);
  for (uint32_t i = 0; i < 50000; i += 997) EXPECT_EQ(uf.word(i), i);
}

// Serial oracle: the smallest member names each set.
std::vector<uint32_t> Canonical(uint64_t n, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  auto find = [&](uint32_t x) {
    while (p[x] != x) x = p[x] = p[p[x]];
    return x;
  };
  for (auto [a, b] : pairs) {
    const uint32_t ra = find(a), rb = find(b);
    // Keeping the smaller root on top means a root is the smallest member of its set, so find
    // already gives the canonical name.
    if (ra != rb) p[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<uint32_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = find(i);
  return out;
}

std::vector<uint32_t> Canonical(UnionFind& uf) {
  const uint64_t n = uf.size();
  std::vector<uint32_t> smallest(n, UINT32_MAX), out(n);
  // A root here need not be the smallest member, so it is only a key: if 4 is the root of {1, 4},
  // smallest[4] becomes 1 and both members report 1.
  for (uint32_t i = 0; i < n; ++i) smallest[uf.find(i)] = std::min(smallest[uf.find(i)], i);
  for (uint32_t i = 0; i < n; ++i) out[i] = smallest[uf.find(i)];
  return out;
}

TEST(UnionFind, ConcurrentUnitesGiveTheSerialPartitionWorkerCount) {
  const uint64_t n = 200000;
  // A unite removes at most one set, so 60000 pairs leave at least 140000 of the 200000 sets.
  for (uint64_t pair_count : {uint64_t{60000}, uint64_t{250000}}) {  // many sets, then few
    brim::test::Rng rng(pair_count);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(pair_count);
    for (auto& pr : pairs) pr = {rng.below(n), rng.below(n)};
    const std::vector<uint32_t> want = Canonical(n, pairs);

    // Fifteen plain threads, interleaved over the pair list.
    UnionFind threads_uf(n);
    std::vector<std::thread> threads;
    for (int t = 0; t < 15; ++t)
      threads.emplace_back([&, t] {
        // Thread t takes pairs t, t + 15, t + 30 and so on, so each pair is united once and
        // neighbours in the list run on different threads.
        for (uint64_t i = uint64_t(t); i < pair_count; i += 15) threads_uf.unite(pairs[i].first, pairs[i].second);
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(Canonical(threads_uf), want);

    // The pool, with finds running beside the unites.
    UnionFind pool_uf(n);
    brim_parallel::for_range({0, pair_count, 1}, [&](brim_parallel::IndexRange r) {
      for (uint64_t i = r.begin; i < r.end; ++i) {
        pool_uf.unite(pairs[i].first, pairs[i].second);
        // The result is dropped; the call is there so that path halving competes with links made
        // by other workers.
        pool_uf.find(pairs[(i * 31) % pair_count].second);
      }
    });
    EXPECT_EQ(Canonical(pool_uf), want);

    // A root of rank 0 is a singleton.
    std::vector<uint32_t> members(n, 0);
    for (uint32_t i = 0; i < n; ++i) ++members[pool_uf.find(i)];
    for (uint32_t i = 0; i < n; ++i) {
      // Linking two roots of rank 0 must raise the winner's rank, so a root still at 0 can have no
      // member but itself.
      if (Parent(pool_uf, i) == i && Rank(pool_uf, i) == 0) {
        ASSERT_EQ(members[i], 1u) << i;
      }
    }
  }
}

}  // namespace
}  // namespace brim_boolean

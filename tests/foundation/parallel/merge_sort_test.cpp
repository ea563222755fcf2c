// The stable merge sort of the loop layer against std::stable_sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "support/random.h"

namespace brim_parallel {
namespace {

// Indices by few distinct keys (long runs of ties), and records by a
// descending double key: both must come out exactly as std::stable_sort.
TEST(SolidModelMergeSort, EqualsStdStableSortWorkerCount) {
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{10000}, uint64_t{10001}, uint64_t{123457}, uint64_t{600000}}) {
    SCOPED_TRACE(n);
    brim::test::Rng rng(n + 1);
    std::vector<uint64_t> keys(n);
    for (uint64_t& k : keys) k = rng.below(97) * 0x100000001ull;
    std::vector<int> order(n), scratch(n);
    std::iota(order.begin(), order.end(), 0);
    scratch = order;
    auto by_key = [&](int a, int b) { return keys[static_cast<uint64_t>(a)] < keys[static_cast<uint64_t>(b)]; };
    merge_sort(scratch.data(), order.data(), 0, n, by_key);
    std::vector<int> expected(n);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), by_key);
    EXPECT_EQ(order, expected);

    struct Rec {
      double key;
      int index;
    };
    std::vector<Rec> recs(n), tmp;
    for (uint64_t i = 0; i < n; ++i) recs[i] = {static_cast<double>(rng.below(50)), static_cast<int>(i)};
    tmp = recs;
    auto larger = [](const Rec& a, const Rec& b) { return a.key > b.key; };
    std::vector<Rec> want = recs;
    std::stable_sort(want.begin(), want.end(), larger);
    merge_sort(tmp.data(), recs.data(), 0, n, larger);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(recs[i].index, want[i].index) << i;
  }
}

// Merging two runs of uneven length, split on either side.
TEST(SolidModelMergeSort, ParallelMergeOfUnevenRunsIsStable) {
  for (auto [na, nb] : {std::pair<uint64_t, uint64_t>{50000, 3}, {7, 40000}, {30000, 30000}, {0, 20000}}) {
    std::vector<std::pair<int, int>> s;  // (key, source tag)
    for (uint64_t i = 0; i < na; ++i) s.push_back({static_cast<int>(i / 100), 0});
    for (uint64_t i = 0; i < nb; ++i) s.push_back({static_cast<int>(i / 50), 1});
    std::vector<std::pair<int, int>> d(s.size());
    auto before = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; };
    parallel_merge(s.data(), d.data(), 0, na, na, na + nb, 0, before);
    std::vector<std::pair<int, int>> want(s.size());
    std::merge(s.begin(), s.begin() + static_cast<int64_t>(na), s.begin() + static_cast<int64_t>(na), s.end(),
               want.begin(), before);
    EXPECT_EQ(d, want);
  }
}

}  // namespace
}  // namespace brim_parallel

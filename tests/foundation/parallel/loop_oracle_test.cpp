// The loop layer's reduce, scans and sort against the standard algorithms
// and oneTBB, across the inline threshold and into the pool. The WorkerCount
// runs repeat these at 1, 2 and 3 processors beside the full machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#if BRIM_TBB_ORACLE
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_scan.h>
#include <tbb/parallel_sort.h>
#endif

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "support/random.h"

namespace brim_parallel {
namespace {

// With size 0 the loops must give back their starting value: 0 from the sum, 17 from the inclusive
// scan.
const uint64_t kSizes[] = {0, 1, 1024, 1025, 1000000};

// The bound of 1000 keeps the int scans from overflowing: a million values reach at most
// 1,000,000,000 in magnitude, which fits an int even with the 17 added.
std::vector<int> RandomInts(uint64_t n, uint64_t seed) {
  brim::test::Rng rng(seed);
  std::vector<int> v(n);
  for (int& x : v) x = rng.uniform_int(-1000, 1000);
  return v;
}

TEST(LoopOracle, ReduceMatchesStdAndTbbWorkerCount) {
  for (uint64_t n : kSizes) {
    const std::vector<int> v = RandomInts(n, 11 + n);
    // Each body call folds its range onto the accumulator it is handed, and the last lambda joins
    // partial sums. Zero is neutral for addition, so the cuts between ranges do not change the
    // answer.
    const int64_t ours = reduce(
        IndexRange{0, n, 1}, int64_t{0},
        [&](IndexRange r, int64_t acc) {
          for (uint64_t i = r.begin; i < r.end; ++i) acc += v[i];
          return acc;
        },
        [](int64_t a, int64_t b) { return a + b; });
    EXPECT_EQ(ours, std::accumulate(v.begin(), v.end(), int64_t{0})) << n;
    // Minimum and maximum in one pass.
    using MinMax = std::pair<int, int>;
    // The start pair is neutral: min(INT32_MAX, x) and max(INT32_MIN, x) are both x. Starting at
    // {0, 0} would report a minimum of 0 for all-positive data.
    const MinMax mm = reduce(
        IndexRange{0, n, 1}, MinMax{INT32_MAX, INT32_MIN},
        [&](IndexRange r, MinMax acc) {
          for (uint64_t i = r.begin; i < r.end; ++i) acc = {std::min(acc.first, v[i]), std::max(acc.second, v[i])};
          return acc;
        },
        [](MinMax a, MinMax b) { return MinMax{std::min(a.first, b.first), std::max(a.second, b.second)}; });
    // On an empty vector min_element returns end(), which must not be dereferenced.
    if (n) {
      EXPECT_EQ(mm.first, *std::min_element(v.begin(), v.end())) << n;
      EXPECT_EQ(mm.second, *std::max_element(v.begin(), v.end())) << n;
    }
#if BRIM_TBB_ORACLE
    const int64_t tbb_sum = tbb::parallel_reduce(
        tbb::blocked_range<uint64_t>(0, n), int64_t{0},
        [&](const tbb::blocked_range<uint64_t>& r, int64_t acc) {
          for (uint64_t i = r.begin(); i < r.end(); ++i) acc += v[i];
          return acc;
        },
        [](int64_t a, int64_t b) { return a + b; });
    EXPECT_EQ(ours, tbb_sum) << n;
#endif
  }
}

TEST(LoopOracle, ScansMatchStdAndTbbWorkerCount) {
  for (uint64_t n : kSizes) {
    const std::vector<int> v = RandomInts(n, 29 + n);
    std::vector<int> ours(n), want(n);
    // The 17 goes in ahead of the first element: inputs 5, -2 give 22, 20, and the call returns
    // the last sum, 20.
    const int last = inclusive_scan({0, n, 1}, 17, v.data(), ours.data());
    std::inclusive_scan(v.begin(), v.end(), want.begin(), std::plus<>(), 17);
    EXPECT_EQ(ours, want) << n;
    EXPECT_EQ(last, n ? want.back() : 17) << n;

    std::vector<uint64_t> counts(n), excl(n);
    // The mask turns negatives into small counts, -1 into 65535, where a plain cast would give a
    // huge value.
    for (uint64_t i = 0; i < n; ++i) counts[i] = static_cast<uint64_t>(v[i] & 0xffff);
    // The scan under test overwrites counts, so the expected prefixes and total are taken first.
    // Counts 3, 1, 4 become 0, 3, 4, and the call returns 8.
    std::exclusive_scan(counts.begin(), counts.end(), excl.begin(), uint64_t{0});
    const uint64_t total = std::accumulate(counts.begin(), counts.end(), uint64_t{0});
    EXPECT_EQ(exclusive_scan(counts.data(), counts.data() + n), total) << n;
    EXPECT_EQ(counts, excl) << n;
#if BRIM_TBB_ORACLE
    std::vector<int> tbb_out(n);
    // Partial sums start from the identity 17, so the join takes one copy off: 20 and 21 stand for
    // 3 and 4, and 20 + 21 - 17 = 24 = 17 + 3 + 4.
    tbb::parallel_scan(
        tbb::blocked_range<uint64_t>(0, n), 17,
        [&](const tbb::blocked_range<uint64_t>& r, int sum, bool final) {
          for (uint64_t i = r.begin(); i < r.end(); ++i) {
            sum += v[i];
            // A range may first be run just for its sum; the sum handed in is the true prefix only
            // in the final pass.
            if (final) tbb_out[i] = sum;
          }
          return sum;
        },
        [](int a, int b) { return a + b - 17; });
    EXPECT_EQ(ours, tbb_out) << n;
#endif
  }
}

// Keys with many repeats and a payload, so an unstable sort is compared by
// key: the key sequence must match, and every (key, payload) must survive.
TEST(LoopOracle, SortMatchesStdAndTbbByKeyWorkerCount) {
  using Item = std::pair<uint32_t, uint32_t>;
  auto by_key = [](const Item& a, const Item& b) { return a.first < b.first; };
  for (uint64_t n : kSizes) {
    brim::test::Rng rng(41 + n);
    std::vector<Item> items(n);
    for (uint64_t i = 0; i < n; ++i) items[i] = {rng.below(5000), static_cast<uint32_t>(i)};
    std::vector<Item> ours = items, want = items;
    sort(ours.data(), ours.data() + n, by_key);
    std::sort(want.begin(), want.end(), by_key);
    auto keys = [](const std::vector<Item>& s) {
      std::vector<uint32_t> k;
      for (const Item& it : s) k.push_back(it.first);
      return k;
    };
    EXPECT_EQ(keys(ours), keys(want)) << n;
    // Pairs compare by key, then by the unique index, so both copies reach one order however ties
    // fell, and a lost or repeated item shows.
    std::vector<Item> a = ours, b = items;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "a permutation of the input, n = " << n;
#if BRIM_TBB_ORACLE
    std::vector<Item> tbb_sorted = items;
    tbb::parallel_sort(tbb_sorted.begin(), tbb_sorted.end(), by_key);
    EXPECT_EQ(keys(ours), keys(tbb_sorted)) << n;
#endif
  }
}

}  // namespace
}  // namespace brim_parallel

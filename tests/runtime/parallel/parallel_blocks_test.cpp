// The typed front door and the deterministic blocks: results equal a plain
// serial loop and do not depend on the number of workers or on the serial
// switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <cstring>
#include <vector>

#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// The state starts at seed, so equal arguments give an equal vector and a test can rebuild its
// input. Shifting r right by 11 leaves 53 bits, which 0x1p-53 scales into [0, 1).
std::vector<float> Noisy_floats(uint64_t n, uint64_t seed) {
  std::vector<float> v(n);
  uint64_t s = seed;
  for (auto& x : v) {
    // The low three bits pick the scale and are shifted out of the value, so the two do not share
    // bits. About one element in eight reaches up to 1e6, and the rest lie roughly between -0.5
    // and 0.5.
    const uint64_t r = SplitMix64_next(&s);
    // Mixed magnitudes make a float sum depend on its order.
    x = static_cast<float>(static_cast<double>(r >> 11) * 0x1p-53 * ((r & 7) == 0 ? 1e6 : 1.0) - 0.5);
  }
  return v;
}

// Holds the serial setting for one scope. Parallel_set_serial returns the previous value, which
// the destructor puts back, so a scope left early does not change the mode for later tests.
struct SerialSwitch {
  int32_t old;
  explicit SerialSwitch(int32_t on) : old(Parallel_set_serial(on)) {}
  ~SerialSwitch() { Parallel_set_serial(old); }
};

TEST(ParallelTyped, ForCoversEveryIndexOnceAndKeepsLocalState) {
  for (uint64_t n : {0ull, 1ull, 100ull, 100000ull}) {
    std::vector<std::atomic<uint32_t>> hits(n);
    uint64_t offset = 7;  // captured by reference: the body sees the caller's frame
    Parallel_for(0, n, 1024, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      // A failed ASSERT inside the lambda returns from this body call alone. The indices of that
      // chunk then stay at zero and the check after the loop fails as well.
      ASSERT_LT(worker, Parallel_thread_count());
      // offset - 6 is 1, so a correct capture adds exactly one per visit. The counters are atomic
      // because the chunks may run on different threads.
      for (uint64_t i = lo; i < hi; ++i) hits[i].fetch_add(uint32_t(offset - 6));
    });
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1u) << n << " " << i;
  }
}

TEST(ParallelTyped, ForFromRunsSmallRangesInlineInOneCall) {
  int calls = 0;
  // Neither start value is an expected bound, so a body that is not called cannot pass the checks
  // below.
  uint64_t seen_lo = 99, seen_hi = 0;
  // The range holds 989 indices, fewer than the threshold of 1000, so it runs as one call even
  // with a grain of 1. The plain variables need no atomics because that call is on this thread.
  Parallel_for_from(1000, 10, 999, 1, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    ++calls;
    EXPECT_EQ(worker, 0u);
    seen_lo = lo;
    seen_hi = hi;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_lo, 10u);
  EXPECT_EQ(seen_hi, 999u);
  std::atomic<uint64_t> sum{0};
  Parallel_for_from(1000, 0, 200000, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Each call adds up its own chunk first and touches the shared atomic once, whatever the chunk
    // length.
    uint64_t s = 0;
    for (uint64_t i = lo; i < hi; ++i) s += i;
    sum += s;
  });
  // The indices 0 to n - 1 sum to n(n - 1) / 2, here 19999900000, which needs more than 32 bits.
  EXPECT_EQ(sum.load(), 200000ull * 199999ull / 2);
}

TEST(ParallelTyped, TasksRunEachTaskOnce) {
  std::vector<std::atomic<uint32_t>> hits(37);
  Parallel_tasks(37, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The body must loop over lo to hi, since one inline call may cover several tasks.
    for (uint64_t i = lo; i < hi; ++i) hits[i]++;
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1u);
}

TEST(ParallelTyped, ReduceOfIntegersIsExact) {
  struct MinMaxSum {
    int64_t lo, hi, sum;
  };
  const uint64_t n = 300001;
  // The initial value has to be neutral for the combine step: INT64_MAX for a minimum, INT64_MIN
  // for a maximum and 0 for a sum. Merging a partial that saw no elements then changes nothing.
  const MinMaxSum r = Parallel_reduce(
      0, n, 512, MinMaxSum{INT64_MAX, INT64_MIN, 0},
      [](uint32_t, uint64_t lo, uint64_t hi, MinMaxSum& p) {
        for (uint64_t i = lo; i < hi; ++i) {
          // The product is computed in 64 bits and the remainder is 0 to 1000002, so v lies
          // between -500000 and 500002. Integer minimum, maximum and sum do not depend on the
          // merge order, so exact equality is a fair check.
          const int64_t v = int64_t(i * 2654435761u % 1000003) - 500000;
          p.lo = std::min(p.lo, v);
          p.hi = std::max(p.hi, v);
          p.sum += v;
        }
      },
      [](MinMaxSum& into, const MinMaxSum& from) {
        into.lo = std::min(into.lo, from.lo);
        into.hi = std::max(into.hi, from.hi);
        into.sum += from.sum;
      });
  MinMaxSum want{INT64_MAX, INT64_MIN, 0};
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t v = int64_t(i * 2654435761u % 1000003) - 500000;
    want.lo = std::min(want.lo, v);
    want.hi = std::max(want.hi, v);
    want.sum += v;
  }
  EXPECT_EQ(r.lo, want.lo);
  EXPECT_EQ(r.hi, want.hi);
  EXPECT_EQ(r.sum, want.sum);
}

// The float sum over fixed chunks, written out serially: the oracle.
float Chunked_sum(const std::vector<float>& v, uint64_t begin, uint64_t end, uint64_t chunk) {
  float total = 0.0f;
  // Chunks are counted from begin, not from multiples of chunk: begin 5 with chunk 7 gives 5 to
  // 12, then 12 to 19. A chunk of zero would keep lo in place forever, so callers must pass a
  // positive one.
  for (uint64_t lo = begin; lo < end; lo += chunk) {
    float s = 0.0f;
    for (uint64_t i = lo; i < std::min(end, lo + chunk); ++i) s += v[i];
    // Each chunk is summed from zero and then added to the total. Adding elements straight into
    // the total would round differently, because float addition is not associative.
    total += s;
  }
  return total;
}

// One input shared by the parameterised tests. begin matters to the ordered reduce alone; the
// other blocks work on 0 to end.
struct RangeCase {
  uint64_t begin, end, chunk;
};

class ParallelBlocks : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParallelBlocks, OrderedReduceMatchesTheChunkedSerialSumBitForBit) {
  const RangeCase c = GetParam();
  const std::vector<float> v = Noisy_floats(c.end + 1, 3);
  // The same call runs under the pool and under the serial switch, so the setting is the single
  // difference between the two results.
  auto run = [&] {
    return Parallel_reduce_ordered(
        c.begin, c.end, c.chunk, 0.0f,
        [&](uint64_t lo, uint64_t hi) {
          float s = 0.0f;
          for (uint64_t i = lo; i < hi; ++i) s += v[i];
          return s;
        },
        [](float a, float b) { return a + b; });
  };
  const float pooled = run();
  float serial;
  {
    // The switch ends with this block, so the code after it runs under the earlier setting again.
    SerialSwitch s(1);
    serial = run();
  }
  // The oracle must split where the block splits, so it takes the chunk size that
  // Parallel_chunk_size derives from the request. This also covers the case with chunk 0, which
  // Chunked_sum could not step through.
  const float want = Chunked_sum(v, c.begin, c.end, Parallel_chunk_size(c.chunk));
  // Comparing the four bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
  EXPECT_EQ(std::memcmp(&pooled, &want, 4), 0) << pooled << " vs " << want;
  EXPECT_EQ(std::memcmp(&serial, &want, 4), 0);
}

TEST_P(ParallelBlocks, CountScanWriteKeepsInputOrder) {
  const RangeCase c = GetParam();
  const uint64_t n = c.end;  // the count/write blocks start at 0
  auto keep = [](uint64_t i) { return (i * 0x9e3779b1u >> 7) % 3 == 0; };
  std::vector<uint64_t> want;
  for (uint64_t i = 0; i < n; ++i)
    if (keep(i)) want.push_back(i);
  // Slots start as ~0, which is no valid index here, so a slot left unwritten inside the total
  // shows up in the comparison.
  std::vector<uint64_t> out(n + 1, ~0ull);
  // The first callback counts what a chunk keeps, a scan turns the counts into offsets, and the
  // second callback writes from its offset. Chunks that keep 3, 0 and 2 elements start at 0, 3 and
  // 3, with a total of 5. Both callbacks must use the same test, or the chunks would overlap or
  // leave gaps.
  const uint64_t total = Parallel_count_scan_write(
      n, c.chunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += keep(i);
        return k;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t i = lo; i < hi; ++i)
          if (keep(i)) out[first++] = i;
      });
  ASSERT_EQ(total, want.size());
  out.resize(total);
  EXPECT_EQ(out, want);
}

TEST_P(ParallelBlocks, CountScanWriteSizesTheOutputFromTheTotal) {
  const RangeCase c = GetParam();
  const uint64_t n = c.end;
  // Output j must be 7j + 3, so the expected values need no second list: 64 inputs give 3, 10 and
  // so on up to 59, nine in all.
  auto keep = [](uint64_t i) { return i % 7 == 3; };
  std::vector<uint64_t> out;
  // No count reaches this start value, so the later equality with the total also shows that the
  // sizing callback ran, even for an empty range.
  uint64_t reserved = ~0ull;
  const uint64_t total = Parallel_count_scan_write(
      n, c.chunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += keep(i);
        return k;
      },
      [&](uint64_t t) {
        // This runs between the counting and the writing. The vector has to reach its final size
        // here, because the writers index into it and cannot grow it from several threads.
        reserved = t;
        out.assign(t, ~0ull);
        return true;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        // at() checks the index, so a write before the sizing or past the total throws instead of
        // touching other memory.
        for (uint64_t i = lo; i < hi; ++i)
          if (keep(i)) out.at(first++) = i;
      });
  EXPECT_EQ(total, reserved);
  for (uint64_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], 7 * j + 3);
  // A refused reservation writes nothing.
  bool wrote = false;
  const uint64_t refused = Parallel_count_scan_write(
      n, c.chunk, [](uint64_t, uint64_t lo, uint64_t hi) { return hi - lo; }, [](uint64_t) { return false; },
      [&](uint64_t, uint64_t, uint64_t, uint64_t) { wrote = true; });
  // Refusal has its own result, UINT64_MAX, which stays distinct from a total of 0 for an empty
  // range.
  EXPECT_EQ(refused, UINT64_MAX);
  EXPECT_FALSE(wrote);
}

TEST_P(ParallelBlocks, BucketScanIsAStableCountingSort) {
  const RangeCase c = GetParam();
  const uint64_t n = c.end;
  const uint32_t buckets = 13;
  std::vector<uint32_t> key(n);
  uint64_t s = 11;
  for (auto& k : key) k = uint32_t(SplitMix64_next(&s) % buckets);
  std::vector<uint64_t> start(buckets + 1), out(n);
  // The first callback fills a row of counts per chunk, and the scan turns the rows into write
  // positions that the second callback advances. Within a bucket, earlier chunks get lower
  // positions, which keeps the order stable. Keys 1, 0, 1 give the output 1, 0, 2 with starts 0, 1
  // and 3 for the first three entries.
  ASSERT_EQ(Parallel_bucket_scan_write(
                n, c.chunk, buckets, start.data(),
                [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
                  for (uint64_t i = lo; i < hi; ++i) ++row[key[i]];
                },
                [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
                  for (uint64_t i = lo; i < hi; ++i) out[row[key[i]]++] = i;
                }),
            1);
  std::vector<uint64_t> want;
  for (uint32_t b = 0; b < buckets; ++b) {
    // Before its own entries are added, want holds just those of lower buckets, so its size is
    // where bucket b must start. An empty bucket starts where the next one does.
    EXPECT_EQ(start[b], want.size());
    for (uint64_t i = 0; i < n; ++i)
      if (key[i] == b) want.push_back(i);
  }
  EXPECT_EQ(start[buckets], n);
  EXPECT_EQ(out, want);
}

TEST_P(ParallelBlocks, PartitionIsStableOnBothSides) {
  const RangeCase c = GetParam();
  const uint64_t n = c.end;
  std::vector<uint32_t> data(n);
  // 7919 and 10007 share no factor, so the first 10007 values are distinct and a swap within
  // either side becomes visible.
  for (uint64_t i = 0; i < n; ++i) data[i] = uint32_t(i * 7919 % 10007);
  auto keep = [](uint32_t x) { return x % 5 < 2; };
  std::vector<uint32_t> want;
  for (uint32_t x : data)
    if (keep(x)) want.push_back(x);
  // Taken between the two passes, this is the boundary: kept values lie before it, rejected ones
  // after it.
  const uint64_t kept = want.size();
  for (uint32_t x : data)
    if (!keep(x)) want.push_back(x);
  EXPECT_EQ(Parallel_partition_stable(data.data(), n, c.chunk, keep), kept);
  EXPECT_EQ(data, want);
}

TEST_P(ParallelBlocks, ExclusiveScanOfCounts) {
  const RangeCase c = GetParam();
  std::vector<uint32_t> v(c.end), want(c.end);
  uint32_t run = 0;
  for (uint64_t i = 0; i < c.end; ++i) {
    v[i] = uint32_t(i % 4);
    // The running sum is stored before v[i] is added, which makes the scan exclusive. Inputs 0, 1,
    // 2, 3, 0 become 0, 0, 1, 3, 6, and the sum of all inputs is the return value.
    want[i] = run;
    run += v[i];
  }
  EXPECT_EQ(Parallel_exclusive_scan(v.data(), c.end, c.chunk), run);
  EXPECT_EQ(v, want);
}

// The chunk of 64 is met with no element, one, one short of full, exactly full and one over. The
// others start away from zero, leave the chunk size at 0, or end in a chunk of one element, as
// 250001 does with 1000.
INSTANTIATE_TEST_SUITE_P(Ranges, ParallelBlocks,
                         ::testing::Values(RangeCase{0, 0, 64}, RangeCase{0, 1, 64}, RangeCase{0, 63, 64},
                                           RangeCase{0, 64, 64}, RangeCase{0, 65, 64}, RangeCase{5, 1000, 7},
                                           RangeCase{0, 100000, 0}, RangeCase{0, 250001, 1000}));

// One fixture per block, rerun pinned to 1, 2 and 3 processors: the chunking
// depends on the range alone, so the answers are fixed constants.
TEST(ParallelBlocksWorkerCount, AnswersDoNotDependOnTheWorkers) {
  const std::vector<float> v = Noisy_floats(1 << 20, 17);
  const float sum = Parallel_reduce_ordered(
      0, v.size(), 4096, 0.0f,
      [&](uint64_t lo, uint64_t hi) {
        float s = 0.0f;
        for (uint64_t i = lo; i < hi; ++i) s += v[i];
        return s;
      },
      [](float a, float b) { return a + b; });
  // The oracle gets 4096 as it stands, so this also expects the block to use the requested chunk
  // size unchanged.
  const float want = Chunked_sum(v, 0, v.size(), 4096);
  EXPECT_EQ(std::memcmp(&sum, &want, 4), 0);

  std::vector<uint32_t> data(1 << 20);
  // Each value is computed from its index, so the oracle below can produce the input again after
  // the partition has rearranged data in place.
  for (uint64_t i = 0; i < data.size(); ++i) data[i] = uint32_t(SplitMix64_at(5, i + 1));
  const uint64_t kept = Parallel_partition_stable(data.data(), data.size(), 3000, [](uint32_t x) { return x & 1; });
  uint64_t h = 0;
  // Every element is folded into the running hash in sequence, so one comparison covers the
  // contents and their order.
  for (uint32_t x : data) h = Hash_fold(h ^ x, kHashK1);
  uint64_t want_h = 0, want_kept = 0;
  std::vector<uint32_t> odd, even;
  for (uint64_t i = 0; i < data.size(); ++i) {
    const uint32_t x = uint32_t(SplitMix64_at(5, i + 1));
    (x & 1 ? odd : even).push_back(x);
  }
  want_kept = odd.size();
  for (uint32_t x : odd) want_h = Hash_fold(want_h ^ x, kHashK1);
  for (uint32_t x : even) want_h = Hash_fold(want_h ^ x, kHashK1);
  EXPECT_EQ(kept, want_kept);
  EXPECT_EQ(h, want_h);
}


// Tables below, at and above the group limit (256), powers of two and not,
// counts across several chunks; each against std::stable_sort.
struct SortByBucketCase {
  uint64_t count, table;
  int parallel;
};

TEST(ParallelSortByBucketWorkerCount, MatchesAStableSortOfTheEntryNumbers) {
  const SortByBucketCase cases[] = {{0, 1, 1},      {0, 1024, 1},     {1, 1, 0},         {5, 3, 1},
                                    {1000, 256, 1}, {1000, 257, 0},   {70000, 1024, 1},  {70000, 5000, 0},
                                    {70000, 5000, 1}, {300000, 1u << 20, 1}, {300000, 7, 1}};
  for (const SortByBucketCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " table " << c.table << " parallel " << c.parallel);
    std::vector<uint32_t> key(c.count);
    // When count is not a multiple of 3, the modulus below is at most 97: 70000 entries share 97
    // buckets, about 720 in each. For 300000 entries it is the whole table. The minimum keeps keys
    // below a small table, such as 3 or 7.
    uint64_t s = c.count + c.table;
    // Few distinct buckets in some cases, so that ties are common.
    for (auto& k : key) k = uint32_t(SplitMix64_next(&s) % std::min<uint64_t>(c.table, c.count % 3 ? 97 : c.table));
    // The fill value exposes entries that were not written. starts needs one more slot than there
    // are buckets, for the end of the last one.
    std::vector<uint32_t> starts(c.table + 1, 0xDEADBEEFu), order(c.count + 1, 0xDEADBEEFu);
    ASSERT_EQ(Parallel_sort_by_bucket(key.data(), c.count, c.table, c.parallel, starts.data(), order.data()), 1);
    std::vector<uint32_t> want(c.count);
    // Entry numbers are sorted by their keys, not the keys themselves, so entries with equal keys
    // must stay in ascending number.
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
    order.resize(c.count);
    EXPECT_EQ(order, want);
    for (uint64_t b = 0; b <= c.table; ++b) {
      // The first entry whose key is at least b marks the start of bucket b. For an empty bucket
      // that is the start of the next filled one, and for b equal to the table size it is count.
      const uint64_t first = std::lower_bound(want.begin(), want.end(), b,
                                              [&](uint32_t e, uint64_t v) { return key[e] < v; }) - want.begin();
      ASSERT_EQ(starts[b], first) << "bucket " << b;
    }
  }
}

}  // namespace
}  // namespace brim

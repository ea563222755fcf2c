// The keyed sort against std::stable_sort on both radix paths, across the
// comparison/radix boundary and at 1 and all workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_sort.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace {

using gbx::KeyedRecord;

struct SerialScope {
  int32_t was;
  explicit SerialScope(bool on) : was(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~SerialScope() { brim::Parallel_set_serial(was); }
};

enum KeyShape {
  kPacked,     // at most 32 varying bits, spread in runs over the key
  kWide,       // more than 32 varying bits
  kFewValues,  // many equal keys (stability shows)
  kTopBit,     // keys with and without the top bit
};

gbx::HeapVector<KeyedRecord> Make(uint64_t n, KeyShape shape, uint64_t seed) {
  brim::test::Rng rng(seed);
  gbx::HeapVector<KeyedRecord> r(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t key = 0;
    switch (shape) {
      case kPacked:  // two vertex-like indices of 14 bits and a 3-bit tag
        key = (uint64_t{rng.below(1u << 14)} << 40) | (uint64_t{rng.below(1u << 14)} << 12) | rng.below(8);
        key |= 0x8000000000000000ull | (uint64_t{1} << 30);  // constant bits
        break;
      case kWide:
        key = rng.next() & 0x0fffffffffffff0full;
        break;
      case kFewValues:
        key = uint64_t{rng.below(5)} * 0x0101010101ull;
        break;
      case kTopBit:
        key = (rng.chance(0.5) ? 0x8000000000000000ull : 0) | rng.below(100);
        break;
    }
    r[i] = {key, static_cast<uint32_t>(i), static_cast<uint32_t>(rng.next())};
  }
  return r;
}

void ExpectSortedLikeStableSort(const gbx::HeapVector<KeyedRecord>& input) {
  gbx::HeapVector<KeyedRecord> want = input;
  std::stable_sort(want.begin(), want.end(), [](const KeyedRecord& a, const KeyedRecord& b) { return a.key < b.key; });
  gbx::HeapVector<KeyedRecord> got = input;
  gbx::sort_keyed(got);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].key, want[i].key) << i;
    ASSERT_EQ(got[i].value, want[i].value) << i;
  }
}

TEST(GbxSortKeyed, EqualsStableSortAtOneAndAllWorkersWorkerCount) {
  for (const bool serial : {true, false}) {
    SerialScope scope(serial);
    for (const uint64_t n : {0ull, 1ull, 2ull, 31ull, 33ull, 255ull, 256ull, 16385ull, 1000000ull})
      for (const KeyShape shape : {kPacked, kWide, kFewValues, kTopBit}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " shape " << shape << " serial " << serial);
        ExpectSortedLikeStableSort(Make(n, shape, n * 4 + shape));
      }
  }
}

TEST(GbxSortKeyed, AllEqualKeysLeaveTheArrayAsItWas) {
  for (const uint64_t n : {2ull, 255ull, 256ull, 100000ull}) {
    gbx::HeapVector<KeyedRecord> r(n);
    for (uint64_t i = 0; i < n; ++i) r[i] = {0xfedcba9876543210ull, static_cast<uint32_t>(i), static_cast<uint32_t>(i * 7)};
    const gbx::HeapVector<KeyedRecord> before = r;
    gbx::sort_keyed(r);
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(r[i].value, before[i].value);
      ASSERT_EQ(r[i].scratch, before[i].scratch);  // untouched when no bit varies
    }
  }
}

TEST(GbxSortKeyed, OnlyScratchMayChange) {
  // Keys and values travel together; the multiset of (key, value) is kept.
  gbx::HeapVector<KeyedRecord> r = Make(50000, kPacked, 99);
  std::vector<std::pair<uint64_t, uint32_t>> before, after;
  for (const KeyedRecord& x : r) before.push_back({x.key, x.value});
  gbx::sort_keyed(r);
  for (const KeyedRecord& x : r) after.push_back({x.key, x.value});
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before, after);  // sorted by key, then by value (stable from ascending values)
}

TEST(GbxSortKeyed, VaryingBitsAtBothEndsOfTheKey) {
  // Bits 0 and 63 only, and a single 32-bit run at the top.
  for (const uint64_t mask : {0x8000000000000001ull, 0xffffffff00000000ull, 0xaaaaaaaaaaaaaaaaull}) {
    brim::test::Rng rng(mask);
    gbx::HeapVector<KeyedRecord> r(70000);
    for (uint32_t i = 0; i < r.size(); ++i) r[i] = {(rng.next() & mask) | 0x0000000100000000ull, i, 0};
    ExpectSortedLikeStableSort(r);
  }
}

TEST(GbxSortKeyed, WideKeysInOneToManyRunsOfBitsWorkerCount) {
  // The wide path gathers digits run by run: two runs as in edge keys (two
  // 18-bit vertex ids), a handful, and one run per bit (33 of them), each at
  // sizes drawn with a fixed seed across the bucket and pass boundaries.
  brim::test::Rng sizes(20270102);
  for (const uint64_t mask : {0x0003ffff0003ffffull, 0x0f0000ff00ff00ffull, 0xaaaaaaaaaaaaaaabull})
    for (int draw = 0; draw < 4; ++draw) {
      const uint64_t n = 256 + sizes.below(400000);
      for (const bool serial : {true, false}) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask " << mask << std::dec << " n " << n << " serial "
                                        << serial);
        SerialScope scope(serial);
        brim::test::Rng rng(mask ^ n);
        gbx::HeapVector<KeyedRecord> r(n);
        for (uint32_t i = 0; i < r.size(); ++i) {
          // Nearly sorted runs, as triangle-ordered edges come, mixed with
          // scattered keys.
          const uint64_t key = rng.chance(0.5) ? (uint64_t{i} * 0x0000000100000001ull) >> rng.below(3) : rng.next();
          r[i] = {key & mask, i, 0};
        }
        ExpectSortedLikeStableSort(r);
      }
    }
}

}  // namespace

TEST(GbxSortKeyed, WideKeysWithSkewedOrRepeatedTopBitsWorkerCount) {
  // More than 32 varying bits split by the top ones: nearly every record in
  // one top bucket (a few carry high tag bits), and few distinct keys spread
  // over the whole word (equal keys share buckets, so stability shows), and
  // clusters of about a hundred records that share their high bits and
  // differ only in their low ones.
  struct Case {
    const char* name;
    uint64_t n;
    int shape;
  };
  for (const Case c : {Case{"skewed", 300000, 0}, Case{"skewed small", 20000, 0}, Case{"repeated", 300000, 1},
                       Case{"repeated small", 3000, 1}, Case{"clustered", 300000, 2}, Case{"clustered small", 5000, 2}})
    for (const bool serial : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << " serial " << serial);
      SerialScope scope(serial);
      brim::test::Rng rng(c.n + static_cast<uint64_t>(c.shape));
      gbx::HeapVector<KeyedRecord> r(c.n);
      for (uint32_t i = 0; i < r.size(); ++i) {
        uint64_t key = 0;
        if (c.shape == 0)
          key = (rng.chance(0.001) ? (uint64_t{rng.below(4096)} << 52) : 0) | (rng.next() & 0xffffffffffull);
        else if (c.shape == 1)
          key = uint64_t{rng.below(50)} * 0x0101010101010101ull;
        else
          key = ((uint64_t{rng.below(static_cast<uint32_t>(c.n / 100))} * 0x9e3779b97f4a7c15ull) & ~0xffull) |
                rng.below(64);
        r[i] = {key, i, 0};
      }
      ExpectSortedLikeStableSort(r);
    }
}

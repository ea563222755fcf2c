// Radix sorts of 64-bit keys: pass skipping, the untouched scratch of an
// ascending run, and the parallel sort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/geometry/boolean/radix_sort/radix_sort.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

TEST(RadixSortU64, AscendingInputNeverTouchesTheScratch) {
  std::vector<uint64_t> keys(20000), scratch(20000, 0xdeadu);
  for (uint64_t i = 0; i < keys.size(); ++i) keys[i] = i / 3;  // repeats are ascending too
  const std::vector<uint64_t> before = keys;
  EXPECT_FALSE(radix_sort_u64(keys.data(), scratch.data(), keys.size()));
  EXPECT_EQ(keys, before);
  EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](uint64_t v) { return v == 0xdeadu; }));
}

// Where the result lands tells how many passes ran: an even count ends in
// keys, an odd one in scratch.
TEST(RadixSortU64, SkipsBytesInWhichAllKeysAgree) {
  struct Case {
    const char* name;
    std::vector<uint64_t> keys;
    bool in_scratch;
  };
  std::vector<uint64_t> descending(60000), top_byte(20000), low_byte(20000);
  for (uint64_t i = 0; i < descending.size(); ++i) descending[i] = 60000 - i;  // below 65,536: bytes 0 and 1
  for (uint64_t i = 0; i < top_byte.size(); ++i) top_byte[i] = uint64_t(255 - i % 256) << 56 | 0x1234;
  for (uint64_t i = 0; i < low_byte.size(); ++i) low_byte[i] = 0xabcdef0000000000ull | (255 - i % 256);
  const Case cases[] = {{"two low bytes", descending, false}, {"top byte", top_byte, true}, {"low byte", low_byte, true}};
  for (const Case& c : cases) {
    std::vector<uint64_t> keys = c.keys, scratch(keys.size());
    const bool in_scratch = radix_sort_u64(keys.data(), scratch.data(), keys.size());
    EXPECT_EQ(in_scratch, c.in_scratch) << c.name;
    std::vector<uint64_t> want = c.keys;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(in_scratch ? scratch : keys, want) << c.name;
  }
}

TEST(RadixSortU64, ParallelSortEqualsStdSortWorkerCount) {
  struct Case {
    const char* name;
    uint64_t n;
    int shape;  // 0 random, 1 few values, 2 ascending, 3 descending, 4 wide top bytes, 5 two top buckets
  };
  const Case cases[] = {{"empty", 0, 0},        {"one", 1, 0},           {"inline", 1024, 0},
                        {"just over", 1025, 0}, {"repeats", 20000, 1},   {"ascending", 300000, 2},
                        {"descending", 300000, 3}, {"top bytes", 250000, 4}, {"two buckets", 250000, 5},
                        {"million", 1000000, 0}};
  for (const Case& c : cases) {
    brim::test::Rng rng(c.n * 5 + uint64_t(c.shape));
    std::vector<uint64_t> keys(c.n);
    for (uint64_t i = 0; i < c.n; ++i) {
      switch (c.shape) {
        case 0: keys[i] = rng.next(); break;
        case 1: keys[i] = rng.below(50); break;
        case 2: keys[i] = i * 3; break;
        case 3: keys[i] = c.n - i; break;
        case 4: keys[i] = rng.next() & 0xff000000000000ffull; break;
        default: keys[i] = (rng.next() & 0x00ffffffffffffffull) | uint64_t{rng.below(2)} << 56; break;
      }
    }
    std::vector<uint64_t> want = keys;
    std::sort(want.begin(), want.end());
    parallel_sort_u64(keys.data(), c.n);
    ASSERT_EQ(keys, want) << c.name;
  }
}

}  // namespace
}  // namespace brim_boolean

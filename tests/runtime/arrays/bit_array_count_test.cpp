// Population counts and set-bit index lists of bit arrays.
#include <gtest/gtest.h>


#include "runtime/arrays/int_bit_fixture.h"

namespace brim {
namespace {
using test::Bits;
using test::EdgeBitCounts;
using test::Ints;
using test::RandomBits;

std::vector<int32_t> SetIndices(const std::vector<int>& bits) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.push_back(static_cast<int32_t>(i));
  return out;
}

// Patterns that reach each path: all set (one kernel call), whole 32-bit
// groups set next to sparse ones, and the bits past the last whole group.
std::vector<std::vector<int>> Patterns(test::Rng& rng, uint64_t n) {
  std::vector<std::vector<int>> p = {std::vector<int>(n, 0), std::vector<int>(n, 1), RandomBits(rng, n, 0.5),
                                     RandomBits(rng, n, 0.05), RandomBits(rng, n, 0.95)};
  std::vector<int> groups(n, 0), but_last(n, 1);
  for (uint64_t i = 0; i < n; ++i) groups[i] = (i / 32) % 2 == 0 || i % 7 == 0;
  if (n) but_last[n - 1] = 0;
  p.push_back(groups);
  p.push_back(but_last);
  return p;
}

TEST(BitArrayCount, MatchesBruteForce) {
  test::Rng rng(29);
  for (uint64_t n : EdgeBitCounts()) {
    for (const auto& bits : Patterns(rng, n)) {
      Bits a(bits);
      EXPECT_EQ(BitArray_count(a.get()), SetIndices(bits).size()) << n;
    }
  }
}

TEST(BitArrayCount, IgnoresBitsPastTheEnd) {
  Bits a(std::vector<int>(20, 1));
  a.b.words[1] |= 0xFFF0;  // a broken tail must not be counted
  EXPECT_EQ(BitArray_count(a.get()), 20u);
}

TEST(BitArrayIndices, MatchesBruteForce) {
  test::Rng rng(31);
  for (uint64_t n : EdgeBitCounts()) {
    for (const auto& bits : Patterns(rng, n)) {
      Bits a(bits);
      Ints out({9, 9, 9});
      ASSERT_EQ(BitArray_indices(a.get(), out.get()), 1);
      EXPECT_EQ(out.vec(), SetIndices(bits)) << n;
    }
  }
}

TEST(BitArrayIndices, Examples) {
  Bits seventy(std::vector<int>(70, 1));
  Ints all;
  ASSERT_EQ(BitArray_indices(seventy.get(), all.get()), 1);
  ASSERT_EQ(all.a.count, 70u);
  for (int32_t i = 0; i < 70; ++i) EXPECT_EQ(all.a.data[i], i);

  std::vector<int> forty(40, 0);
  forty[1] = forty[33] = 1;
  Bits two(forty);
  Ints some;
  ASSERT_EQ(BitArray_indices(two.get(), some.get()), 1);
  EXPECT_EQ(some.vec(), (std::vector<int32_t>{1, 33}));
}

}  // namespace
}  // namespace brim

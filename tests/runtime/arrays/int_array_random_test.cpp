// Uniform integer fills: the stream they draw from, their range, and
// independence from the number of workers.
#include <gtest/gtest.h>

#include <set>

#include "runtime/arrays/int_bit_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {
using test::Ints;

// The published SplitMix64 generator, advanced one step per output.
struct SplitMix {
  // Holds the seed until the first Next, which advances it before mixing, so the raw seed is never
  // mixed itself.
  uint64_t state;
  uint64_t Next() {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// One stream in order with multiply-and-reject on the range size, which
// runs upward from lo modulo 2^32.
std::vector<int32_t> RandomReference(uint64_t n, int32_t lo, int32_t hi, uint64_t seed) {
  // The difference is taken in 32 bits so that it wraps, then widened before adding 1. For [-3, 2]
  // this gives 6. When hi is lo - 1, as in [5, 4], it gives 2^32, where 32-bit arithmetic would
  // give 0.
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo)) + 1;
  std::vector<int32_t> out;
  SplitMix stream{seed};
  for (uint64_t i = 0; i < n; ++i) {
    if (d == (1ull << 32)) {
      out.push_back(static_cast<int32_t>(stream.Next() >> 32));
      continue;
    }
    for (;;) {
      // The high 64 bits of the product are an offset from 0 to d - 1, and the low 64 bits decide
      // whether the draw is kept.
      const unsigned __int128 m = static_cast<unsigned __int128>(d) * stream.Next();
      // (0 - d) % d is 2^64 mod d, the count of low values to reject for a uniform result; for d =
      // 6 it is 4. A rejected draw still uses up an output, so all later elements shift along the
      // stream.
      if (static_cast<uint64_t>(m) < (0 - d) % d) continue;
      out.push_back(static_cast<int32_t>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(m >> 64)));
      break;
    }
  }
  return out;
}

TEST(IntArrayRandom, MatchesTheStreamReference) {
  struct Case {
    uint64_t n;
    int32_t lo, hi;
    uint64_t seed;
  };
  // Three rows cover the full range, written as [0, -1], [5, 4] and [INT32_MIN, INT32_MAX]; [7, 7]
  // is the smallest, with d = 1.
  const Case cases[] = {
      {0, 0, 10, 1},      {1, 0, 10, 1},         {50, 10, 20, 2},          {64, 0, 1, 3},
      {100, 0, -1, 4},    {100, 5, 4, 5},        {100, -3, 2, 6},          {100, INT32_MIN, INT32_MAX, 7},
      {200, 1, INT32_MAX, 0}, {300, 7, 7, 123456789}, {99, -100, -50, ~0ull},
  };
  for (const Case& c : cases) {
    Ints out;
    ASSERT_EQ(IntArray_random(out.get(), c.n, c.lo, c.hi, c.seed), 1);
    EXPECT_EQ(out.vec(), RandomReference(c.n, c.lo, c.hi, c.seed)) << c.n << " [" << c.lo << ", " << c.hi << "] " << c.seed;
  }
}

TEST(IntArrayRandom, FullRangeTakesTheHighHalves) {
  Ints out;
  ASSERT_EQ(IntArray_random(out.get(), 40, 0, -1, 99), 1);
  SplitMix stream{99};
  for (uint64_t i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint32_t>(out.a.data[i]), stream.Next() >> 32) << i;
}

TEST(IntArrayRandom, SingleValueRange) {
  Ints out;
  ASSERT_EQ(IntArray_random(out.get(), 1000, 7, 7, 5), 1);
  EXPECT_EQ(out.vec(), std::vector<int32_t>(1000, 7));
}

TEST(IntArrayRandom, StaysInsideTheRangeAndReachesBothEnds) {
  struct Case {
    int32_t lo, hi;
  };
  // [-3, 2] wraps past 0xFFFFFFFF when read unsigned.
  for (const Case c : {Case{-3, 2}, Case{10, 15}, Case{-1, 4}, Case{INT32_MAX - 2, INT32_MIN + 2}}) {
    Ints out;
    ASSERT_EQ(IntArray_random(out.get(), 2000, c.lo, c.hi, 11), 1);
    std::set<uint32_t> seen;
    // Each of the four ranges holds 6 values, the last one crossing from INT32_MAX to INT32_MIN.
    // The offset from lo must stay below 6, and the set must end up holding all 6.
    const uint32_t size = static_cast<uint32_t>(c.hi) - static_cast<uint32_t>(c.lo) + 1;
    for (int32_t v : out.vec()) {
      ASSERT_LT(static_cast<uint32_t>(v) - static_cast<uint32_t>(c.lo), size) << v;
      seen.insert(static_cast<uint32_t>(v));
    }
    EXPECT_EQ(seen.size(), size) << "[" << c.lo << ", " << c.hi << "]";
  }
}

TEST(IntArrayRandom, DifferentSeedsDiffer) {
  for (uint64_t n : {8, 100, 20000}) {
    Ints a, b;
    ASSERT_EQ(IntArray_random(a.get(), n, 0, 1000000, 1), 1);
    ASSERT_EQ(IntArray_random(b.get(), n, 0, 1000000, 2), 1);
    EXPECT_NE(a.vec(), b.vec()) << n;
  }
}

TEST(IntArrayRandom, LargeFillIsIndependentOfWorkerCount) {
  const uint64_t n = 40000;
  Ints parallel, serial, prefix;
  ASSERT_EQ(IntArray_random(parallel.get(), n, -1000, 1000, 42), 1);
  // The previous setting is kept and put back after the serial fill, so the tests that follow run
  // as before.
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(IntArray_random(serial.get(), n, -1000, 1000, 42), 1);
  Parallel_set_serial(was);
  EXPECT_EQ(parallel.vec(), serial.vec());
  // No draw of this seed is rejected, so the parallel chunks, the single
  // stream and a short fill all agree element by element.
  EXPECT_EQ(parallel.vec(), RandomReference(n, -1000, 1000, 42));
  // Without rejections element i comes from output i whatever the length, so a fill of 100 equals
  // the start of the long one.
  ASSERT_EQ(IntArray_random(prefix.get(), 100, -1000, 1000, 42), 1);
  EXPECT_EQ(prefix.vec(), std::vector<int32_t>(parallel.a.data, parallel.a.data + 100));
}

}  // namespace
}  // namespace brim

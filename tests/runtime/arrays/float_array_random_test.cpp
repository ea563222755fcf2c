// Uniform random fills of FloatArray.
#include <cstring>

#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Bits;
using float_test::Floats;
using float_test::SameBits;
using float_test::WithSerial;

// SplitMix64 stepped the ordinary way, one output after another.
struct SplitMix64 {
  // Starts as the seed itself and is advanced before mixing, so output k, counted from 0, depends
  // only on seed + (k + 1) times the increment. Any output can thus be computed without those
  // before it.
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// Maps the top 23 bits of half onto lo up to hi. For half = 0x80000000 the shift gives 0x400000,
// the pattern reads as 1.5, and the result is 0.5 * span + lo, the middle of the range. A reversed
// range just makes span negative.
float Draw(uint32_t half, float lo, float hi) {
  const uint32_t bits = 0x3f800000u | (half >> 9);
  float f;
  std::memcpy(&f, &bits, 4);
  const float span = hi - lo;
  return (f - 1.0f) * span + lo;
}

// Pairs take consecutive outputs, low half first; an odd last element takes
// the high half of the next output.
std::vector<float> Reference(uint64_t n, float lo, float hi, uint64_t seed) {
  SplitMix64 g{seed};
  std::vector<float> v(n);
  for (uint64_t p = 0; p < n / 2; ++p) {
    const uint64_t z = g.next();
    v[2 * p] = Draw(static_cast<uint32_t>(z), lo, hi);
    v[2 * p + 1] = Draw(static_cast<uint32_t>(z >> 32), lo, hi);
  }
  // For n = 5 the loop uses two outputs for elements 0 to 3, and the third output's high half
  // fills element 4.
  if (n & 1) v[n - 1] = Draw(static_cast<uint32_t>(g.next() >> 32), lo, hi);
  return v;
}

TEST(FloatArrayRandom, MatchesTheSequentialStream) {
  // Sizes are odd and even, with 32767 and 32768 side by side, and the last row runs downward from
  // 5 to -5.
  struct Case {
    uint64_t n;
    float lo, hi;
    uint64_t seed;
  } cases[] = {{1, 0, 1, 0},         {2, 0, 1, 1},           {5, -3, 7, 42},
               {6, -3, 7, 42},       {1001, 10, 20, ~0ull},  {32767, 0, 1, 7},
               {32768, 0, 1, 7},     {70001, -1, 1, 99},     {65536, 5, -5, 3}};
  for (const Case& c : cases) {
    Floats out;
    ASSERT_EQ(FloatArray_random(out.get(), c.n, c.lo, c.hi, c.seed), 1);
    EXPECT_TRUE(SameBits(out.vec(), Reference(c.n, c.lo, c.hi, c.seed))) << c.n;
  }
}

TEST(FloatArrayRandom, OddLastElementTakesTheHighHalf) {
  Floats five, six;
  ASSERT_EQ(FloatArray_random(five.get(), 5, 0.0f, 1.0f, 123), 1);
  ASSERT_EQ(FloatArray_random(six.get(), 6, 0.0f, 1.0f, 123), 1);
  const std::vector<float> a = five.vec(), b = six.vec();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(a[i]), Bits(b[i])) << i;
  // b[4] is the low half of the third output and b[5] its high half, so a[4] must equal the
  // latter.
  EXPECT_NE(a[4], b[4]);
  EXPECT_EQ(a[4], b[5]);
}

TEST(FloatArrayRandom, RangeAndDegenerateRange) {
  Floats out;
  ASSERT_EQ(FloatArray_random(out.get(), 50001, -2.0f, 3.0f, 5), 1);
  for (float v : out.vec()) {
    ASSERT_GE(v, -2.0f);
    // The strict bound holds for this range but not for every one: from 1000000 to 1000001 the
    // largest draw rounds up to hi.
    ASSERT_LT(v, 3.0f);
  }
  ASSERT_EQ(FloatArray_random(out.get(), 33, 2.0f, 2.0f, 77), 1);
  EXPECT_EQ(out.vec(), std::vector<float>(33, 2.0f));
  // The array still holds 33 elements here, so a request for none must also reset the count.
  ASSERT_EQ(FloatArray_random(out.get(), 0, 0.0f, 1.0f, 77), 1);
  EXPECT_EQ(out.a.count, 0u);
  EXPECT_EQ(FloatArray_random(nullptr, 4, 0.0f, 1.0f, 77), 0);
}

TEST(FloatArrayRandom, SeedsGiveDifferentStreams) {
  Floats a, b;
  ASSERT_EQ(FloatArray_random(a.get(), 64, 0.0f, 1.0f, 1), 1);
  ASSERT_EQ(FloatArray_random(b.get(), 64, 0.0f, 1.0f, 2), 1);
  int same = 0;
  for (int i = 0; i < 64; ++i) same += a.vec()[i] == b.vec()[i];
  EXPECT_LT(same, 4);
}

TEST(FloatArrayRandom, ResultIndependentOfWorkerCount) {
  for (uint64_t n : {32768u, 100001u, 1u << 20}) {
    std::vector<float> serial, pooled;
    WithSerial(1, [&] {
      Floats out;
      ASSERT_EQ(FloatArray_random(out.get(), n, -1.0f, 1.0f, 2024), 1);
      serial = out.vec();
    });
    WithSerial(0, [&] {
      Floats out;
      ASSERT_EQ(FloatArray_random(out.get(), n, -1.0f, 1.0f, 2024), 1);
      pooled = out.vec();
    });
    EXPECT_TRUE(SameBits(pooled, serial)) << n;
    // Agreement between the two runs alone would not show that either follows the stream, so the
    // pooled one is also held against the reference.
    EXPECT_TRUE(SameBits(pooled, Reference(n, -1.0f, 1.0f, 2024))) << n;
  }
}

}  // namespace
}  // namespace brim

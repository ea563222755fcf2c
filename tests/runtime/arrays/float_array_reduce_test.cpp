// Reductions, remap and arange of FloatArray.
#include <cmath>
#include <limits>

#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Bits;
using float_test::Floats;
using float_test::SameBits;
using float_test::Uniform;
using float_test::WithSerial;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kLargest = 3.4028235e38f;

// The sum in its defined order: four 8-lane accumulators over blocks of 32
// joined as (acc3 + acc2) + (acc1 + acc0), further blocks of 8 lane by
// lane, lanes folded 4 -> 2 -> 1, then the tail in order.
float ReferenceSum(const std::vector<float>& d) {
  float acc[4][8] = {};
  size_t i = 0;
  for (; i + 32 <= d.size(); i += 32)
    for (int j = 0; j < 4; ++j)
      for (int l = 0; l < 8; ++l) acc[j][l] += d[i + 8 * j + l];
  float a[8];
  for (int l = 0; l < 8; ++l) a[l] = (acc[3][l] + acc[2][l]) + (acc[1][l] + acc[0][l]);
  for (; i + 8 <= d.size(); i += 8)
    for (int l = 0; l < 8; ++l) a[l] += d[i + l];
  float f4[4], f2[2];
  for (int l = 0; l < 4; ++l) f4[l] = a[l] + a[l + 4];
  for (int l = 0; l < 2; ++l) f2[l] = f4[l] + f4[l + 2];
  float s = f2[0] + f2[1];
  for (; i < d.size(); ++i) s += d[i];
  return s;
}

TEST(FloatArraySum, FollowsTheFixedLaneOrderBitForBit) {
  for (uint64_t n : {1u, 5u, 8u, 13u, 32u, 39u, 40u, 63u, 64u, 72u, 1001u, 65543u}) {
    // Wide magnitudes make every change of order visible in the bits.
    std::vector<float> v = Uniform(n, -1.0f, 1.0f, static_cast<uint32_t>(n));
    for (size_t i = 0; i < v.size(); i += 3) v[i] *= 1e6f;
    Floats a(v);
    EXPECT_EQ(Bits(FloatArray_sum(a.get())), Bits(ReferenceSum(v))) << n;
    EXPECT_EQ(Bits(FloatArray_mean(a.get())), Bits(ReferenceSum(v) / static_cast<float>(n))) << n;
  }
}

TEST(FloatArraySum, EmptyAndNullGiveZero) {
  Floats empty;
  EXPECT_EQ(FloatArray_sum(empty.get()), 0.0f);
  EXPECT_EQ(FloatArray_mean(empty.get()), 0.0f);
  EXPECT_EQ(FloatArray_sum(nullptr), 0.0f);
  EXPECT_EQ(FloatArray_mean(nullptr), 0.0f);
}

TEST(FloatArrayMinMax, SkipsNaNAndStartsFromTheLargestFinite) {
  struct Case {
    std::vector<float> v;
    float min, max;
  } cases[] = {
      {{kNaN, 3.0f, kNaN}, 3.0f, 3.0f},
      {{kNaN, kNaN}, kLargest, -kLargest},
      {std::vector<float>(19, kNaN), kLargest, -kLargest},
      {{4, 1, 7, kNaN, -2, 9, 0, 3, /*block*/ kNaN, -8, 5}, -8.0f, 9.0f},
      {{kNaN, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, -1}, -1.0f, 6.0f},
      {{std::numeric_limits<float>::infinity()}, kLargest, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    Floats a(c.v);
    EXPECT_EQ(FloatArray_min(a.get()), c.min);
    EXPECT_EQ(FloatArray_max(a.get()), c.max);
    float mn = 1, mx = 1;
    FloatArray_min_max(a.get(), &mn, &mx);
    EXPECT_EQ(mn, c.min);
    EXPECT_EQ(mx, c.max);
  }
}

TEST(FloatArrayMinMax, MatchesAScanOverLargeArrays) {
  std::vector<float> v = Uniform(100001, -1e4f, 1e4f, 9);
  v[99999] = -2e4f;  // in the tail
  v[12345] = 3e4f;   // in a block
  Floats a(v);
  float mn, mx;
  FloatArray_min_max(a.get(), &mn, &mx);
  EXPECT_EQ(mn, -2e4f);
  EXPECT_EQ(mx, 3e4f);
  FloatArray_min_max(a.get(), nullptr, nullptr);  // outputs are optional
}

// Large arrays are scanned in chunks on the pool. Of equal extremes (-0 and
// +0) each lane keeps the first it meets, as one pass over the lane does;
// NaNs never count.
TEST(FloatArrayMinMaxWorkerCount, ChunksKeepTheFirstOfEqualExtremes) {
  const uint64_t n = 1000003;
  // Lane 0 holds +0 first and -0 in every later block, so any stretch of
  // the array folded ahead of an earlier one turns up a -0.
  std::vector<float> zeros(n, 0.0f);
  for (uint64_t i = 8; i < n; i += 8) zeros[i] = -0.0f;
  for (uint64_t i = 3; i < n; i += 7919) zeros[i] = kNaN;
  std::vector<float> first_negative(n, 0.0f);
  first_negative[0] = -0.0f;
  for (int32_t serial : {1, 0}) {
    WithSerial(serial, [&] {
      float mn, mx;
      Floats a(zeros), b(first_negative);
      FloatArray_min_max(a.get(), &mn, &mx);
      EXPECT_EQ(Bits(mn), Bits(0.0f)) << serial;
      EXPECT_EQ(Bits(mx), Bits(0.0f)) << serial;
      FloatArray_min_max(b.get(), &mn, &mx);
      EXPECT_EQ(Bits(mn), Bits(-0.0f)) << serial;
      EXPECT_EQ(Bits(mx), Bits(-0.0f)) << serial;
    });
  }
  std::vector<float> v = Uniform(n, -1e4f, 1e4f, 17);
  v[777777] = -2e4f;
  v[n - 1] = 3e4f;  // in the tail
  Floats a(v);
  float mn, mx;
  FloatArray_min_max(a.get(), &mn, &mx);
  EXPECT_EQ(mn, -2e4f);
  EXPECT_EQ(mx, 3e4f);
}

TEST(FloatArrayMinMax, EmptyAndNullGiveZero) {
  Floats empty;
  float mn = 5, mx = 5;
  FloatArray_min_max(empty.get(), &mn, &mx);
  EXPECT_EQ(mn, 0.0f);
  EXPECT_EQ(mx, 0.0f);
  mn = mx = 5;
  FloatArray_min_max(nullptr, &mn, &mx);
  EXPECT_EQ(mn, 0.0f);
  EXPECT_EQ(FloatArray_min(nullptr), 0.0f);
  EXPECT_EQ(FloatArray_max(empty.get()), 0.0f);
}

TEST(FloatArrayRemap, FusedInBlocksAndMultiplyAddInTheTail) {
  for (uint64_t n : {3u, 8u, 13u, 100u}) {
    std::vector<float> v = Uniform(n, -3.7f, 11.3f, 10);
    v[1] = kNaN;
    Floats a(v), out;
    ASSERT_EQ(FloatArray_remap(a.get(), 2.0f, -5.0f, out.get()), 1);
    float lo = kLargest, hi = -kLargest;
    for (float x : v) {
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    const float scale = (-5.0f - 2.0f) / (hi - lo);
    std::vector<float> want(n);
    const uint64_t full = n & ~uint64_t{7};
    for (uint64_t i = 0; i < n; ++i)
      want[i] = i < full ? std::fma(v[i] - lo, scale, 2.0f) : (v[i] - lo) * scale + 2.0f;
    EXPECT_TRUE(SameBits(out.vec(), want)) << n;
  }
}

// The pooled remap splits large ranges into chunks; every element but the
// last n % 8 must still take the fused lane rule, in place too, on any
// number of workers.
TEST(FloatArrayRemapWorkerCount, LargeRangesKeepTheLaneRule) {
  // The largest writes its output around the cache.
  for (uint64_t n : {65541u, 1000003u, 4194311u}) {
    const std::vector<float> v = Uniform(n, -3.7f, 11.3f, 21);
    float lo = kLargest, hi = -kLargest;
    for (float x : v) {
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    const float scale = (9.0f - 1.0f) / (hi - lo);
    std::vector<float> want(n);
    const uint64_t full = n & ~uint64_t{7};
    for (uint64_t i = 0; i < n; ++i)
      want[i] = i < full ? std::fma(v[i] - lo, scale, 1.0f) : (v[i] - lo) * scale + 1.0f;
    Floats a(v), out;
    ASSERT_EQ(FloatArray_remap(a.get(), 1.0f, 9.0f, out.get()), 1);
    EXPECT_TRUE(SameBits(out.vec(), want)) << n;
    ASSERT_EQ(FloatArray_remap(a.get(), 1.0f, 9.0f, a.get()), 1);
    EXPECT_TRUE(SameBits(a.vec(), want)) << n << " in place";
  }
}

TEST(FloatArrayRemap, DegenerateSources) {
  Floats constant(std::vector<float>(11, 4.0f)), out;
  ASSERT_EQ(FloatArray_remap(constant.get(), 7.0f, 9.0f, out.get()), 1);
  EXPECT_EQ(out.vec(), std::vector<float>(11, 7.0f));
  Floats nans(std::vector<float>(3, kNaN)), out2;
  ASSERT_EQ(FloatArray_remap(nans.get(), -1.0f, 1.0f, out2.get()), 1);
  EXPECT_EQ(out2.vec(), std::vector<float>(3, -1.0f));
  Floats empty, out3;
  ASSERT_EQ(FloatArray_remap(empty.get(), 0.0f, 1.0f, out3.get()), 1);
  EXPECT_EQ(out3.a.count, 0u);
  EXPECT_EQ(FloatArray_remap(nullptr, 0.0f, 1.0f, out3.get()), 0);
}

TEST(FloatArrayArange, CountsAndValues) {
  struct Case {
    float start, stop, step;
    std::vector<float> want;
  } cases[] = {
      {0.0f, 1.0f, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f}},
      {1.0f, 0.0f, -0.5f, {1.0f, 0.5f}},
      {0.0f, 1.0f, -1.0f, {}},
      {0.0f, 1.0f, 0.0f, {}},
      {5.0f, 5.0f, 1.0f, {}},
      {0.0f, 1.0f, 0.3f, {0.0f, 0.3f, 0.6f, 0.90000004f}},
      {0.0f, 1.0f, kNaN, {}},
  };
  for (const Case& c : cases) {
    Floats out;
    ASSERT_EQ(FloatArray_arange(out.get(), c.start, c.stop, c.step), 1);
    EXPECT_EQ(out.vec(), c.want) << c.start << " " << c.stop << " " << c.step;
  }
}

TEST(FloatArrayArange, EachElementAddsStepToThePrevious) {
  Floats out;
  ASSERT_EQ(FloatArray_arange(out.get(), 0.0f, 100.0f, 0.1f), 1);
  const std::vector<float> got = out.vec();
  ASSERT_EQ(got.size(), 1000u);  // ceil(100 / 0.1f) in single precision
  float v = 0.0f;
  for (size_t i = 0; i < got.size(); ++i, v += 0.1f) ASSERT_EQ(Bits(got[i]), Bits(v)) << i;
  EXPECT_NE(got[999], 999.0f * 0.1f);  // the rounding accumulates
}

TEST(FloatArrayArange, AnInfiniteCountFails) {
  Floats out;
  EXPECT_EQ(FloatArray_arange(out.get(), 0.0f, std::numeric_limits<float>::infinity(), 1.0f), 0);
  EXPECT_EQ(FloatArray_arange(out.get(), -3e38f, 3e38f, 1.0f), 0);
  EXPECT_EQ(FloatArray_arange(nullptr, 0.0f, 1.0f, 0.5f), 0);
}

}  // namespace
}  // namespace brim

// Vector2Array and Vector4Array operations: normalisation, bounds through
// the reduction, mean, absolute value, selection, buffers and hashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"
#include "support/random.h"

namespace brim {
namespace {

using vector_test::Bits;
using vector_test::Ints;
using vector_test::Vecs2;
using vector_test::Vecs4;
using vector_test::WithSerial;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bits tells -0 from +0, which the signed-zero bounds check depends on, and lets
// identical NaNs match.
bool Same(Vec2 a, Vec2 b) { return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y); }
bool Same(Vec4 a, Vec4 b) {
  return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z) && Bits(a.w) == Bits(b.w);
}

std::vector<Vec4> Uniform4(uint64_t n, float lo, float hi, uint32_t seed) {
  test::Rng rng(seed);
  std::vector<Vec4> v(n);
  // Braced initialisers are evaluated left to right, so the draws go to x, y, z, w in a fixed
  // order and a given seed gives the same list each time.
  for (Vec4& p : v) p = Vec4{rng.uniform(lo, hi), rng.uniform(lo, hi), rng.uniform(lo, hi), rng.uniform(lo, hi)};
  return v;
}

TEST(Vector2Normalize, EdgeCasesInEveryLanePosition) {
  // For (-3e30, 4e30) the squares are far beyond float range, yet the result must still be (-0.6,
  // 0.8). The x of 1e-11 squares to 1e-22 and gives the (0, 1) fallback.
  struct Case {
    Vec2 in, want;
  } cases[] = {{{0, 0}, {0, 1}}, {{3, 4}, {0.6f, 0.8f}}, {{1e-11f, 0}, {0, 1}}, {{-3e30f, 4e30f}, {-0.6f, 0.8f}}};
  for (const Case& c : cases) {
    // 16385 is 2048 blocks of 8 and one tail element. The case sits at 8192, which starts a block,
    // and at 16384, the tail; for n = 8 it takes lanes 4 and 7, and for n = 1 both positions are
    // element 0.
    for (uint64_t n : {1, 8, 16385}) {
      std::vector<Vec2> in(n, Vec2{1, 0});
      in[n - 1] = c.in;
      in[n / 2] = c.in;
      Vecs2 a(in), out;
      ASSERT_EQ(Vector2Array_normalized(a.get(), out.get()), 1);
      for (uint64_t i : {n / 2, n - 1}) {
        const Vec2 g = Vector2Array_get(out.get(), i);
        EXPECT_NEAR(g.x, c.want.x, 1e-6f) << c.in.x << " n " << n;
        EXPECT_NEAR(g.y, c.want.y, 1e-6f) << c.in.x << " n " << n;
      }
      // The source is untouched.
      EXPECT_TRUE(Same(Vector2Array_get(a.get(), n - 1), c.in));
    }
  }
}

TEST(Vector4Normalize, EdgeCasesAndUnitLength) {
  // The fallback is the y axis here too. The vector with only w = -7 becomes w = -1, so w has to
  // be part of the length.
  struct Case {
    Vec4 in, want;
  } cases[] = {{{0, 0, 0, 0}, {0, 1, 0, 0}},
               {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
               {{0, 0, 0, -7}, {0, 0, 0, -1}},
               {{kNaN, 0, 0, 0}, {0, 1, 0, 0}}};
  for (const Case& c : cases) {
    // Nine copies fill one block of 8 and a tail of one; the loop looks at the first lane and at
    // the tail.
    Vecs4 a({c.in, c.in, c.in, c.in, c.in, c.in, c.in, c.in, c.in}), out;
    ASSERT_EQ(Vector4Array_normalized(a.get(), out.get()), 1);
    for (uint64_t i : {0, 8}) {
      const Vec4 g = Vector4Array_get(out.get(), i);
      EXPECT_NEAR(g.x, c.want.x, 1e-6f);
      EXPECT_NEAR(g.y, c.want.y, 1e-6f);
      EXPECT_NEAR(g.z, c.want.z, 1e-6f);
      EXPECT_NEAR(g.w, c.want.w, 1e-6f);
    }
  }
  const std::vector<Vec4> v = Uniform4(777, -9, 9, 1);
  Vecs4 a(v), out;
  ASSERT_EQ(Vector4Array_normalized(a.get(), out.get()), 1);
  for (size_t i = 0; i < v.size(); ++i) {
    const double l = std::sqrt(double(v[i].x) * v[i].x + double(v[i].y) * v[i].y + double(v[i].z) * v[i].z +
                               double(v[i].w) * v[i].w);
    const Vec4 g = Vector4Array_get(out.get(), i);
    EXPECT_NEAR(g.x, v[i].x / l, 1e-6);
    EXPECT_NEAR(g.w, v[i].w / l, 1e-6);
  }
}

TEST(VectorSiblingBounds, SingleElementNaNAndSignedZero) {
  Vecs2 one({Vec2{2, -1}});
  Vec2 lo, hi;
  ASSERT_EQ(Vector2Array_bounds(one.get(), &lo, &hi), 1);
  EXPECT_TRUE(Same(lo, Vec2{2, -1}));
  EXPECT_TRUE(Same(hi, Vec2{2, -1}));

  // A leading NaN does not stick; -0 orders below +0 whatever comes first.
  Vecs2 mixed({Vec2{kNaN, 0.0f}, Vec2{3, -0.0f}, Vec2{-1, 0.0f}});
  // If the scan simply started from the first x, a NaN there would survive, because comparisons
  // with NaN are false. In y, -0 and +0 compare equal, so the lower bound of -0 and the upper of
  // +0 need an ordering by sign as well.
  ASSERT_EQ(Vector2Array_bounds(mixed.get(), &lo, &hi), 1);
  EXPECT_TRUE(Same(lo, Vec2{-1, -0.0f}));
  EXPECT_TRUE(Same(hi, Vec2{3, 0.0f}));
  // A component of NaN alone has the empty box's bounds there.
  Vecs2 all_nan({Vec2{kNaN, 1}});
  ASSERT_EQ(Vector2Array_bounds(all_nan.get(), &lo, &hi), 1);
  // With no number in x, the bounds keep the starting values of a minimum and a maximum, +infinity
  // and -infinity. The call still returns 1 since the list is not empty.
  EXPECT_EQ(lo.x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(hi.x, -std::numeric_limits<float>::infinity());
  // The x passed in is lo.x itself, so only y is tested here.
  EXPECT_TRUE(Same(lo, Vec2{lo.x, 1}));

  Vecs2 empty;
  // The outputs are preset to 5 to show that an empty list overwrites them with zeros even though
  // the call returns 0.
  lo = hi = Vec2{5, 5};
  EXPECT_EQ(Vector2Array_bounds(empty.get(), &lo, &hi), 0);
  EXPECT_TRUE(Same(lo, Vec2{0, 0}));
  Vecs4 empty4;
  Vec4 lo4;
  // An output pointer may be null, and the other bound can still be asked for.
  EXPECT_EQ(Vector4Array_bounds(empty4.get(), &lo4, nullptr), 0);
  EXPECT_EQ(Vector4Array_bounds(nullptr, nullptr, nullptr), 0);
}

TEST(VectorSiblingBounds, ReductionMatchesScanAtAnyWorkerCount) {
  std::vector<Vec4> v = Uniform4(100003, -5, 5, 7);
  // NaNs are placed at the very start and deep inside the list, and 6 is above the random range of
  // -5 to 5, so the upper x bound must come from element 12345 whichever share of the range holds
  // it.
  v[70000].z = kNaN;
  v[0].w = kNaN;
  v[12345].x = 6.0f;
  Vecs4 a(v);
  // The scan starts outside the random range, so real elements replace these values. Comparisons
  // with NaN are false, so the scan skips NaNs without a separate test.
  Vec4 want_lo{6, 6, 6, 6}, want_hi{-6, -6, -6, -6};
  for (const Vec4& p : v) {
    const float c[4] = {p.x, p.y, p.z, p.w};
    float* lo[4] = {&want_lo.x, &want_lo.y, &want_lo.z, &want_lo.w};
    float* hi[4] = {&want_hi.x, &want_hi.y, &want_hi.z, &want_hi.w};
    for (int k = 0; k < 4; ++k) {
      if (c[k] < *lo[k]) *lo[k] = c[k];
      if (c[k] > *hi[k]) *hi[k] = c[k];
    }
  }
  for (int serial : {1, 0}) {
    WithSerial(serial, [&] {
      Vec4 lo, hi;
      ASSERT_EQ(Vector4Array_bounds(a.get(), &lo, &hi), 1);
      EXPECT_TRUE(Same(lo, want_lo)) << serial;
      EXPECT_TRUE(Same(hi, want_hi)) << serial;
    });
  }
}

TEST(VectorSiblings, MeanAbsAndNormalizeWorkerCount) {
  const std::vector<Vec4> v = Uniform4(50001, -2, 3, 5);
  Vecs4 a(v);
  double s[4] = {};
  for (const Vec4& p : v) s[0] += p.x, s[1] += p.y, s[2] += p.z, s[3] += p.w;
  const Vec4 m = Vector4Array_mean(a.get());
  EXPECT_NEAR(m.x, s[0] / v.size(), 1e-4);
  EXPECT_NEAR(m.w, s[3] / v.size(), 1e-4);
  Vecs4 none;
  // An empty list has to give zeros; dividing by its count would give NaN.
  EXPECT_TRUE(Same(Vector4Array_mean(none.get()), Vec4{0, 0, 0, 0}));

  Vecs4 ab;
  ASSERT_EQ(Vector4Array_abs(a.get(), ab.get()), 1);
  // The step is odd, so the samples pass through all eight lane positions.
  for (size_t i = 0; i < v.size(); i += 101) {
    const Vec4 g = Vector4Array_get(ab.get(), i);
    EXPECT_TRUE(Same(g, Vec4{std::fabs(v[i].x), std::fabs(v[i].y), std::fabs(v[i].z), std::fabs(v[i].w)}));
  }
  std::vector<Vec4> serial, parallel;
  // The same list is normalised once with the serial flag and once without, and the two results
  // are then compared bit for bit.
  for (auto [flag, dst] : {std::pair{1, &serial}, std::pair{0, &parallel}}) {
    WithSerial(flag, [&, dst = dst] {
      Vecs4 out;
      ASSERT_EQ(Vector4Array_normalized(a.get(), out.get()), 1);
      *dst = out.vec();
    });
  }
  ASSERT_EQ(serial.size(), parallel.size());
  for (size_t i = 0; i < serial.size(); ++i) ASSERT_TRUE(Same(serial[i], parallel[i])) << i;
}

TEST(VectorSiblings, GatherAndScatter) {
  Vecs4 src({Vec4{0, 1, 2, 3}, Vec4{4, 5, 6, 7}, Vec4{8, 9, 10, 11}});
  // Index 2 is used twice, so output element 1 is also the last source vector.
  Ints idx({2, 2, 0});
  Vecs4 out;
  ASSERT_EQ(Vector4Array_gather(src.get(), idx.get(), out.get()), 1);
  ASSERT_EQ(out.a.count, 3u);
  EXPECT_TRUE(Same(Vector4Array_get(out.get(), 1), Vec4{8, 9, 10, 11}));
  Ints bad({-1});
  // The output still holds 3 elements from the successful call; a bad index empties it and frees
  // its storage.
  EXPECT_EQ(Vector4Array_gather(src.get(), bad.get(), out.get()), 0);
  EXPECT_EQ(out.a.count, 0u);
  EXPECT_EQ(out.a.w.data, nullptr);

  Vecs4 vals({Vec4{-1, -1, -1, -1}, Vec4{-2, -2, -2, -2}});
  // The first value is skipped because of its -1 index and the second lands in slot 1, so slot 0
  // keeps its original contents.
  Ints sidx({-1, 1});
  ASSERT_EQ(Vector4Array_scatter(src.get(), sidx.get(), vals.get()), 1);
  EXPECT_TRUE(Same(Vector4Array_get(src.get(), 1), Vec4{-2, -2, -2, -2}));
  EXPECT_TRUE(Same(Vector4Array_get(src.get(), 0), Vec4{0, 1, 2, 3}));
  // Here the three indices of idx meet only two values, and unequal lengths are refused.
  EXPECT_EQ(Vector4Array_scatter(src.get(), idx.get(), vals.get()), 0);

  Vecs2 s2({Vec2{1, 2}, Vec2{3, 4}});
  // Index 1 is valid but 3 is past the two elements, so the whole gather fails.
  Ints i2({1, 3});
  Vecs2 o2;
  EXPECT_EQ(Vector2Array_gather(s2.get(), i2.get(), o2.get()), 0);
  Ints i3({1});
  Vecs2 v2({Vec2{9, 9}});
  ASSERT_EQ(Vector2Array_scatter(s2.get(), i3.get(), v2.get()), 1);
  EXPECT_TRUE(Same(Vector2Array_get(s2.get(), 1), Vec2{9, 9}));
}

TEST(VectorSiblings, BuffersAndHashes) {
  const float xy[] = {1, 2, 3, 4, 5, 6};
  Vecs2 a;
  ASSERT_EQ(Vector2Array_append_xy(a.get(), xy, 3), 1);
  // The second call adds one pair after the first three, so element 3 is (1, 2) again. The count
  // is in pairs, not floats.
  ASSERT_EQ(Vector2Array_append_xy(a.get(), xy, 1), 1);
  EXPECT_EQ(a.a.count, 4u);
  EXPECT_TRUE(Same(Vector2Array_get(a.get(), 2), Vec2{5, 6}));
  EXPECT_TRUE(Same(Vector2Array_get(a.get(), 3), Vec2{1, 2}));
  EXPECT_EQ(Vector2Array_append_xy(a.get(), nullptr, 2), 0);
  float ox[4], oy[4];
  EXPECT_EQ(Vector2Array_write_zw_soa(a.get(), ox, oy, 3), 0);
  ASSERT_EQ(Vector2Array_write_zw_soa(a.get(), ox, oy, 4), 1);
  EXPECT_EQ(oy[2], 6.0f);
  Vecs2 b;
  ASSERT_EQ(Vector2Array_read_zw_soa(b.get(), ox, oy, 4), 1);
  // The two lists were built by different routes, one by appending and one by reading component
  // buffers, but equal contents must hash alike.
  EXPECT_EQ(Vector2Array_hash(a.get()), Vector2Array_hash(b.get()));
  Vector2Array_set(b.get(), 3, Vec2{1, 2.5f});
  EXPECT_NE(Vector2Array_hash(a.get()), Vector2Array_hash(b.get()));

  Vecs4 c(Uniform4(40, 0, 1, 3)), d(Uniform4(40, 0, 1, 3));
  EXPECT_EQ(Vector4Array_hash(c.get()), Vector4Array_hash(d.get()));
  // Whole component records are exchanged. Both hold 40 elements, so the list stays consistent and
  // only the component order differs.
  std::swap(d.a.z, d.a.w);
  EXPECT_NE(Vector4Array_hash(c.get()), Vector4Array_hash(d.get()));
  EXPECT_EQ(Vector4Array_hash(nullptr), 0u);
  // Filled lists: zeros, ones.
  Vecs4 f;
  ASSERT_EQ(Vector4Array_fill(f.get(), 9, Vec4{1, 2, 3, 4}), 1);
  EXPECT_TRUE(Same(Vector4Array_get(f.get(), 8), Vec4{1, 2, 3, 4}));
  // A size that cannot be allocated returns 0 and leaves the list empty, dropping the 9 elements
  // from the earlier fill.
  EXPECT_EQ(Vector4Array_fill(f.get(), UINT64_MAX / 2, Vec4{}), 0);
  EXPECT_EQ(f.a.count, 0u);
}

}  // namespace
}  // namespace brim

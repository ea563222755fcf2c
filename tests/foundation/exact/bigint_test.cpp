// Fixed-capacity integers: the canonical-form edge cases, and GMP as the
// oracle for sums, products, vector helpers and conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_arith.h"
#include "gmp_oracle.h"
#include "support/random.h"

namespace {

using gbx::BigInt48;
using gbx::BigInt8;

// A value has one canonical form: no zero limb on top, a sign of 1 or -1, and for zero both count
// and sign 0. That uniqueness is what lets the tests compare counts and limbs directly.
template <int N>
bool Canonical(const gbx::BigInt<N>& v) {
  if (v.count < 0 || v.count > N) return false;
  if (v.count == 0) return v.sign == 0;
  return v.limbs[v.count - 1] != 0 && (v.sign == 1 || v.sign == -1);
}

// Limbs are given from the least significant up. The list must have at most N entries and a
// nonzero last one, since nothing is trimmed or checked here; an empty list gives zero whatever
// the sign.
template <int N>
gbx::BigInt<N> Limbs(int sign, std::vector<uint64_t> limbs) {
  gbx::BigInt<N> v;
  v.count = static_cast<int32_t>(limbs.size());
  for (size_t i = 0; i < limbs.size(); ++i) v.limbs[i] = limbs[i];
  v.sign = limbs.empty() ? 0 : sign;
  return v;
}

TEST(GbxBigInt, ProductWithZeroIsCanonicalZero) {
  // The output starts with four nonzero limbs, so a product that returned early without resetting
  // count and sign would be noticed.
  BigInt48 zero, a = Limbs<48>(1, {5, 6, 7}), out = Limbs<48>(1, {9, 9, 9, 9});
  gbx::bigint_set_zero(zero);
  gbx::bigint_mul(out, a, zero);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.sign, 0);
  gbx::bigint_mul(out, zero, a);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.sign, 0);
}

TEST(GbxBigInt, SumOfValueAndItsNegationIsCanonicalZero) {
  // All three limbs cancel, so the count has to fall from 3 to 0 and the sign has to be cleared
  // with it.
  const BigInt48 a = Limbs<48>(-1, {~0ull, 3, 1});
  BigInt48 b = a;
  gbx::bigint_negate(b);
  const BigInt48 s = gbx::bigint_add(a, b);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.sign, 0);
  const BigInt48 d = gbx::bigint_sub(a, a);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.sign, 0);
}

TEST(GbxBigInt, CarryIntoANewLimb) {
  // (2^64 - 1) + 1 = 2^64, which leaves limb 0 at zero and puts the carry in a new limb 1.
  const BigInt8 s = gbx::bigint_add(Limbs<8>(1, {~0ull}), Limbs<8>(1, {1}));
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.limbs[0], 0u);
  EXPECT_EQ(s.limbs[1], 1u);
  EXPECT_EQ(s.sign, 1);
}

TEST(GbxBigInt, DifferenceWithTheLargerSecondOperandIsNegative) {
  struct Case {
    std::vector<uint64_t> a, b, expect;
  };
  // The expected limbs are those of b - a. In the last case limb 0 is 1 - 3 = 2^64 - 2 with a
  // borrow, limb 1 is 0 - 4 - 1 = 2^64 - 5, limb 2 is 0 - 1 = 2^64 - 1, and limb 3 is 2 - 1 = 1.
  const Case cases[] = {
      {{5}, {7}, {2}},
      {{~0ull}, {0, 1}, {1}},           // b has more limbs; borrow across the top
      {{3, 4}, {1, 0, 0, 2}, {~0ull - 1, ~0ull - 4, ~0ull, 1}},
  };
  for (const Case& c : cases) {
    const BigInt8 d = gbx::bigint_sub(Limbs<8>(1, c.a), Limbs<8>(1, c.b));
    EXPECT_EQ(d.sign, -1);
    ASSERT_EQ(d.count, static_cast<int>(c.expect.size()));
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(d.limbs[i], c.expect[i]) << i;
  }
}

TEST(GbxBigInt, ConversionOfDoubles) {
  struct Case {
    double x;
    int sign;
    std::vector<uint64_t> limbs;
  };
  // A double is stored as the integer x * 2^84. For 0.5 that is 2^83, which is bit 83 - 64 = 19 of
  // limb 1. Both zeros must give sign 0, so the sign bit of -0.0 is dropped.
  const Case cases[] = {
      {0.0, 0, {}},
      {-0.0, 0, {}},
      {0.5, 1, {0, uint64_t{1} << 19}},          // 2^83
      {std::ldexp(1.0, -60), 1, {uint64_t{1} << 24}},
      {-std::ldexp(1.0, -84), -1, {1}},
      {16.0, 1, {0, uint64_t{1} << 24}},         // 2^88, the largest coordinate
      {-15.75, -1, {0, (uint64_t{63}) << 18}},   // 63 * 2^82
      {1.0 - std::ldexp(1.0, -53), 1, {~uint64_t{0} << 31, (uint64_t{1} << 20) - 1}},
  };
  for (const Case& c : cases) {
    const BigInt8 v = gbx::bigint_from_double(c.x);
    EXPECT_EQ(v.sign, c.sign) << c.x;
    ASSERT_EQ(v.count, static_cast<int>(c.limbs.size())) << c.x;
    for (size_t i = 0; i < c.limbs.size(); ++i) EXPECT_EQ(v.limbs[i], c.limbs[i]) << c.x << " limb " << i;
  }
}

#ifndef NDEBUG
// Debug builds check the bit budget where values are made.
TEST(GbxBigIntDeathTest, DebugBuildsAssertTheBudget) {
  EXPECT_DEATH(gbx::bigint_from_double(17.0), "");
  EXPECT_DEATH(gbx::bigint_from_double(std::ldexp(1.0, -85)), "");  // below the 2^-84 grid
  // The limb counts add up to 5 + 4 = 9, although this particular product would fit in 8 limbs.
  // The expected limit is therefore on the counts, not on the value.
  const BigInt8 a = Limbs<8>(1, {1, 1, 1, 1, 1}), b = Limbs<8>(1, {1, 1, 1, 1});
  BigInt8 out;
  EXPECT_DEATH(gbx::bigint_mul(out, a, b), "");  // 9 limbs into 8
  // All 512 bits are set, so adding 1 carries into a ninth limb that BigInt8 does not have.
  const BigInt8 full = Limbs<8>(1, {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull});
  EXPECT_DEATH(gbx::bigint_add(full, Limbs<8>(1, {1})), "");
}
#endif

#if BRIM_HAVE_GMP

using gbx_test::FromMpz;
using gbx_test::RandomBigInt;
using gbx_test::ToMpz;

// max_limbs may be at most N / 2, because a product can need as many limbs as both factors
// together.
template <int N>
void CheckSumsAndProducts(uint64_t seed, int max_limbs) {
  brim::test::Rng rng(seed);
  for (int it = 0; it < 20000; ++it) {
    const auto a = RandomBigInt<N>(rng, max_limbs);
    const auto b = RandomBigInt<N>(rng, max_limbs);
    const mpz_class za = ToMpz(a), zb = ToMpz(b);
    const auto s = gbx::bigint_add(a, b);
    const auto d = gbx::bigint_sub(a, b);
    gbx::BigInt<N> p;
    gbx::bigint_mul(p, a, b);
    // A zero limb on top leaves the value unchanged, so the form is checked separately from the
    // comparison with GMP.
    ASSERT_TRUE(Canonical(s) && Canonical(d) && Canonical(p)) << it;
    // GMP's C++ operators return expression templates; wrapping them in mpz_class gives a plain
    // value to compare and print.
    ASSERT_EQ(ToMpz(s), mpz_class(za + zb)) << it;
    ASSERT_EQ(ToMpz(d), mpz_class(za - zb)) << it;
    ASSERT_EQ(ToMpz(p), mpz_class(za * zb)) << it;
  }
}

TEST(GbxBigIntOracle, SumsAndProductsMatchGmpAtLimbEdges) {
  // Factors of 4 and 24 limbs give products of up to 8 and 48 limbs, which fill each capacity
  // exactly.
  CheckSumsAndProducts<8>(1, 4);
  CheckSumsAndProducts<48>(2, 24);
}

TEST(GbxBigIntOracle, VectorHelpersMatchGmp) {
  brim::test::Rng rng(3);
  for (int it = 0; it < 3000; ++it) {
    BigInt48 p[3], q[3], out[3];
    mpz_class zp[3], zq[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = RandomBigInt<48>(rng, 6);
      q[k] = RandomBigInt<48>(rng, 6);
      zp[k] = ToMpz(p[k]);
      zq[k] = ToMpz(q[k]);
    }
    gbx::bigint_cross(p, q, out);
    ASSERT_EQ(ToMpz(out[0]), mpz_class(zp[1] * zq[2] - zp[2] * zq[1]));
    ASSERT_EQ(ToMpz(out[1]), mpz_class(zp[2] * zq[0] - zp[0] * zq[2]));
    ASSERT_EQ(ToMpz(out[2]), mpz_class(zp[0] * zq[1] - zp[1] * zq[0]));
    ASSERT_EQ(ToMpz(gbx::bigint_dot(p, q)), mpz_class(zp[0] * zq[0] + zp[1] * zq[1] + zp[2] * zq[2]));

    BigInt48 m[9];
    mpz_class z[9];
    // The determinant takes pointers to its nine entries, row by row: pm[3 * r + c] is row r,
    // column c.
    const BigInt48* pm[9];
    for (int i = 0; i < 9; ++i) {
      // Products of three 10-limb entries need about 30 limbs, well within the 48 available.
      m[i] = RandomBigInt<48>(rng, 10);
      z[i] = ToMpz(m[i]);
      pm[i] = &m[i];
    }
    const mpz_class det = z[0] * (z[4] * z[8] - z[5] * z[7]) - z[1] * (z[3] * z[8] - z[5] * z[6]) +
                          z[2] * (z[3] * z[7] - z[4] * z[6]);
    const BigInt48 d = gbx::bigint_det3<48>(pm);
    ASSERT_TRUE(Canonical(d));
    ASSERT_EQ(ToMpz(d), det);
  }
}

TEST(GbxBigIntOracle, HomogeneousMinorTakesTheOtherRowsInOrder) {
  brim::test::Rng rng(4);
  gbx::ExactPoint pts[4];
  mpz_class z[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      pts[r].v[c] = RandomBigInt<48>(rng, 5);
      z[r][c] = ToMpz(pts[r].v[c]);
    }
  for (int drop = 0; drop < 4; ++drop) {
    int rows[3], k = 0;
    // The kept rows stay in rising order: drop = 1 gives rows 0, 2, 3. The expected value is the
    // plain determinant, with no alternating cofactor sign, so a caller expanding a larger
    // determinant must supply that sign.
    for (int r = 0; r < 4; ++r)
      if (r != drop) rows[k++] = r;
    const int c0 = 3, c1 = 0, c2 = 2;  // any column order
    auto at = [&](int i, int j) { return z[rows[i]][j == 0 ? c0 : (j == 1 ? c1 : c2)]; };
    const mpz_class det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                          at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                          at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    EXPECT_EQ(ToMpz(gbx::homogeneous_minor(pts, drop, c0, c1, c2)), det) << drop;
  }
}

TEST(GbxBigIntOracle, ConversionOfDoublesIsExact) {
  brim::test::Rng rng(5);
  const mpz_class scale = mpz_class(1) << 84;
  for (int it = 0; it < 20000; ++it) {
    // Mantissas of any width at exponents that keep the lowest bit at or
    // above 2^-84 and the magnitude at most 16.
    const int top = -84 + static_cast<int>(rng.below(88));  // exponent of the leading bit: -84 .. 3
    // The lowest bit sits at top - width + 1, so width may be at most top + 85 to stay on the
    // grid. With top = -84 only one bit is left; with top = 3 the 53-bit mantissa is the limit.
    const int width = 1 + static_cast<int>(rng.below(static_cast<uint32_t>(std::min(53, top + 85))));
    // The shift keeps width random bits, and the OR sets the highest of them, so top really is the
    // exponent of the leading bit.
    const uint64_t mant = (rng.next() >> (64 - width)) | (uint64_t{1} << (width - 1));
    // 16 = 2^4 lies just above the range of top, so it is mixed in separately to reach the largest
    // allowed magnitude.
    double x = rng.chance(0.01) ? 16.0 : std::ldexp(static_cast<double>(mant), top - width + 1);
    if (rng.chance(0.5)) x = -x;
    const mpq_class exact = mpq_class(x) * scale;
    // A denominator of 1 proves that the generated x lies on the 2^-84 grid; only then is the
    // numerator the whole expected value.
    ASSERT_EQ(exact.get_den(), 1) << x;
    const BigInt8 v = gbx::bigint_from_double(x);
    ASSERT_TRUE(Canonical(v));
    ASSERT_EQ(ToMpz(v), exact.get_num()) << x;
    BigInt48 w;
    gbx::bigint_from_double(x, w);
    ASSERT_EQ(ToMpz(w), exact.get_num()) << x;
  }
}

TEST(GbxBigIntOracle, MagnitudeSubtractionKeepsTheLeadingCount) {
  // |a| - |b| leaves out.count = a.count untrimmed for the caller.
  const mpz_class a = (mpz_class(1) << 192) + 5, b = (mpz_class(1) << 192) + 2;
  BigInt48 out;
  // b is passed negated to show that only magnitudes count. The limbs give 5 - 2 = 3 at the bottom
  // and 1 - 1 = 0 at the top, so the count stays 4 though the value needs one limb. A caller must
  // trim it before using it as a canonical number.
  gbx::magnitude_sub(FromMpz<48>(a), FromMpz<48>(-b), out);
  EXPECT_EQ(out.count, 4);
  EXPECT_EQ(out.limbs[0], 3u);
  EXPECT_EQ(out.limbs[1] | out.limbs[2] | out.limbs[3], 0u);
}

#endif  // BRIM_HAVE_GMP

}  // namespace

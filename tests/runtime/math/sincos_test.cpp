// Eight-lane sine and cosine against the C library.
#include "runtime/math/sincos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/random.h"

namespace brim {
namespace {

// Distance in units in the last place, measured at the larger magnitude of
// the two values but never below `floor`. The two-part reduction by pi/2
// leaves an absolute error that grows with the argument, so near a zero of
// the function at large arguments the error is judged against `floor`.
double UlpDistance(float got, float want, double floor = 0.0) {
  // With a floor of 1/4096, a result near zero is measured in steps of 2^-35, so a limit of 2
  // units allows an absolute error of 2^-34.
  const double scale = std::fmax(std::fmax(std::fabs(got), std::fabs(want)), floor);
  // Both values are zero and no floor is set; ilogb(0) would give no usable exponent.
  if (scale == 0.0) return 0.0;
  // A float has 23 fraction bits, so a scale in [1, 2) has a step of 2^-23.
  const double ulp = std::ldexp(1.0, std::ilogb(scale) - 23);
  return std::fabs(static_cast<double>(got) - static_cast<double>(want)) / ulp;
}

struct Worst {
  double sin = 0, cos = 0;
};

// Tests blocks * 8 random arguments and returns the largest sine and cosine errors seen. The fixed
// seed makes a failure repeatable.
Worst Sweep(float lo, float hi, double floor, int blocks, uint32_t seed) {
  test::Rng rng(seed);
  Worst w;
  for (int b = 0; b < blocks; ++b) {
    float x[8], s[8], c[8];
    for (float& v : x) v = rng.uniform(lo, hi);
    // A zero mask shows that no lane was handed to the library, which would make the comparison
    // below meaningless.
    EXPECT_EQ(MeshOps_sincos8(x, s, c), 0u);
    for (int i = 0; i < 8; ++i) {
      w.sin = std::fmax(w.sin, UlpDistance(s[i], std::sin(x[i]), floor));
      w.cos = std::fmax(w.cos, UlpDistance(c[i], std::cos(x[i]), floor));
    }
  }
  return w;
}

TEST(Sincos8, CloseToLibraryOverTheReducedRange) {
  // The two narrow ranges have no floor, so there the limit of 2 units is relative to the result
  // itself, however small.
  struct Case {
    float lo, hi;
    double floor;
  } cases[] = {{-4.0f, 4.0f, 0.0},
               {1e-6f, 1e-3f, 0.0},
               {-100.0f, 100.0f, 1.0 / 4096},
               {-1000.0f, 1000.0f, 1.0 / 4096},
               {-8192.0f, 8192.0f, 1.0 / 4096}};
  for (const Case& c : cases) {
    const Worst w = Sweep(c.lo, c.hi, c.floor, 20000, 7);
    EXPECT_LE(w.sin, 2.0) << c.lo << ".." << c.hi;
    EXPECT_LE(w.cos, 2.0) << c.lo << ".." << c.hi;
  }
}

TEST(Sincos8, QuadrantsAndSignsAtMultiplesOfHalfPi) {
  // These are the floats nearest to the multiples of pi/2, so the true results are only close to 0
  // and need the tolerance below.
  const float x[8] = {0.0f, 1.5707964f, 3.1415927f, 4.712389f, -1.5707964f, -3.1415927f, -4.712389f, 6.2831855f};
  const float want_s[8] = {0, 1, 0, -1, -1, 0, 1, 0};
  const float want_c[8] = {1, 0, -1, 0, 0, -1, 0, 1};
  float s[8], c[8];
  ASSERT_EQ(MeshOps_sincos8(x, s, c), 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(s[i], want_s[i], 1e-6f) << i;
    EXPECT_NEAR(c[i], want_c[i], 1e-6f) << i;
  }
}

// Bit i of the returned mask marks lane i as too large or NaN: lanes 0 and 7 give 0x01 + 0x80 =
// 0x81.
TEST(Sincos8, OneLargeOrNaNLaneSendsAllLanesToTheLibrary) {
  const float big = 8192.5f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x[8];
    uint32_t mask;
  } cases[] = {
      {{0.0f, 1.5707964f, 3.1415927f, 0.3f, 0.7f, 1.1f, 2.9f, big}, 0x80u},
      {{nan, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, -big}, 0x81u},
      {{0.1f, 0.2f, -1e30f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 0x04u},
  };
  for (const Case& cs : cases) {
    float s[8], c[8];
    EXPECT_EQ(MeshOps_sincos8(cs.x, s, c), cs.mask);
    for (int i = 0; i < 8; ++i) {
      const float ws = std::sin(cs.x[i]), wc = std::cos(cs.x[i]);
      // Ordinary lanes must match the library bit for bit as well, which shows that the whole
      // block took that path. Comparing bytes also lets a NaN match, which EXPECT_EQ would reject.
      EXPECT_EQ(std::memcmp(&s[i], &ws, 4), 0) << i;
      EXPECT_EQ(std::memcmp(&c[i], &wc, 4), 0) << i;
    }
  }
}

// The limit is inclusive: 8192 returns mask 0 here, while 8192.5 is flagged in the test above.
TEST(Sincos8, ExactlyTheLimitStaysOnThePolynomials) {
  const float x[8] = {8192.0f, -8192.0f, 0, 0, 0, 0, 0, 0};
  float s[8];
  EXPECT_EQ(MeshOps_sincos8(x, s, nullptr), 0u);
  EXPECT_LE(UlpDistance(s[0], std::sin(8192.0f)), 4.0);
  EXPECT_LE(UlpDistance(s[1], std::sin(-8192.0f)), 4.0);
}

TEST(Sincos8, WritesOnlyTheOutputsGiven) {
  const float x[8] = {0.5f, 1, 2, 3, 4, 5, 6, 7};
  float s[8], c[8];
  // Bytes of 0x7f form a large finite float, so the comparisons below work; a NaN pattern would
  // not equal itself.
  std::memset(c, 0x7f, sizeof c);
  MeshOps_sincos8(x, s, nullptr);
  for (float v : c) EXPECT_EQ(v, c[0]);  // untouched pattern
  EXPECT_NEAR(s[0], std::sin(0.5f), 1e-6f);
  std::memset(s, 0x7f, sizeof s);
  const float before = s[0];
  MeshOps_sincos8(x, nullptr, c);
  EXPECT_EQ(s[0], before);
  EXPECT_NEAR(c[0], std::cos(0.5f), 1e-6f);
  // With both outputs null the call still has to report the mask, here lane 0.
  const float big[8] = {9000.0f, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(MeshOps_sincos8(big, nullptr, nullptr), 1u);
}

TEST(Sincos8, InputMayBeAnOutput) {
  float x[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  float want[8];
  // The reference goes to a separate buffer first, since the second call overwrites its own input.
  MeshOps_sincos8(x, want, nullptr);
  MeshOps_sincos8(x, x, nullptr);
  EXPECT_EQ(std::memcmp(x, want, sizeof x), 0);
}

}  // namespace
}  // namespace brim

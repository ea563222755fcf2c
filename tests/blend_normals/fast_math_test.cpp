// The polynomial maths against an independent numpy float32 port, bit for
// bit, plus the closed-form points the normal code relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blend/normals/normals.h"
#include "support/scratch_cleanup.h"

using namespace brim_blend;

namespace {

// Comparing bits is stricter than ==: it tells 0 from -0 and lets equal NaN patterns match. memcpy
// reads the bits without breaking the aliasing rules.
uint32_t Bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

TEST(BlendFastMath, ClosedFormPoints) {
  EXPECT_EQ(Bits(Fast_acos(1.0f)), Bits(0.0f));
  EXPECT_EQ(Fast_acos(-1.0f), 3.1415927f);
  // Inputs outside -1..1 are clamped. The dot product of two unit vectors can round to slightly
  // more than 1, where std::acos would return NaN.
  EXPECT_EQ(Fast_acos(7.0f), Fast_acos(1.0f));
  EXPECT_EQ(Fast_acos(-7.0f), Fast_acos(-1.0f));
  EXPECT_NEAR(Fast_acos(0.0f), 1.5707963f, 1e-7f);
  struct Zero {
    float y, x, want;
  };
  // With both arguments zero the signs decide: a negative x gives pi instead of 0, and the result
  // takes the sign of y. Only a bit comparison can see the -0 case.
  for (const Zero& z : {Zero{0.0f, 0.0f, 0.0f}, Zero{-0.0f, 0.0f, -0.0f}, Zero{0.0f, -0.0f, 3.1415927f},
                        Zero{-0.0f, -0.0f, -3.1415927f}}) {
    EXPECT_EQ(Bits(Fast_atan2(z.y, z.x)), Bits(z.want)) << z.y << " " << z.x;
  }
  // The angles stay inside -pi..pi, so atan2 returns the angle itself and not one a full turn
  // away.
  for (float a = -3.0f; a <= 3.0f; a += 0.37f) {
    float s = 0, c = 0;
    Fast_sincos(a, &s, &c);
    EXPECT_NEAR(s, std::sin(a), 2e-7) << a;
    EXPECT_NEAR(c, std::cos(a), 2e-7) << a;
    EXPECT_NEAR(Fast_atan2(std::sin(a), std::cos(a)), a, 2e-6) << a;
  }
  EXPECT_EQ(kBlendTwoPi, 6.2831855f);
}

TEST(BlendFastMath, ArrayFormEqualsScalarFormOnEveryTail) {
  for (uint64_t n = 0; n <= 19; ++n) {
    std::vector<float> v(n);
    // The longest run goes from -1.3 to 1.4, so it includes values that are clamped at both ends.
    for (uint64_t i = 0; i < n; ++i) v[i] = -1.3f + 0.15f * static_cast<float>(i);
    std::vector<float> w = v;
    Fast_acos_array(w.data(), n);
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(Bits(w[i]), Bits(Fast_acos(v[i]))) << n << " " << i;
  }
  // Clamping must let NaN through and not turn it into one of the bounds, in the array form as
  // well as the scalar one.
  float nan = std::nanf("");
  std::vector<float> v(8, nan);
  Fast_acos_array(v.data(), 8);
  for (float x : v) EXPECT_TRUE(std::isnan(x));
  EXPECT_TRUE(std::isnan(Fast_acos(nan)));
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
}  // namespace
#include <unistd.h>
namespace {
// The process id keeps test runs that overlap in time out of each other's files.
const std::filesystem::path kScratch = std::filesystem::temp_directory_path() / ("brim_blend_normals_" + std::to_string(::getpid()));
::testing::Environment* const kCleanup = brim::test::RemoveScratchAtExit(kScratch.parent_path(), kScratch.filename().string());

TEST(BlendFastMath, BitEqualToTheNumpyPortOnAMillionInputs) {
  std::filesystem::create_directories(kScratch);
  const std::string out = (kScratch / "fast_math.bin").string();
  const uint64_t n = 1000000;
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_FAST_MATH_ORACLE + " " + out + " " + std::to_string(n);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint64_t count = 0;
  ASSERT_EQ(std::fread(&count, 8, 1, f), 1u);
  ASSERT_EQ(count, n);
  // The file holds the count and then eight arrays: acos input and result, atan2 y, x and result,
  // then angle, sine and cosine.
  std::vector<std::vector<float>> a(8, std::vector<float>(n));
  for (auto& arr : a) ASSERT_EQ(std::fread(arr.data(), 4, n, f), n);
  std::fclose(f);

  // The array form overwrites its input, so it works on a copy and a[0] stays intact for the
  // scalar calls.
  std::vector<float> batch = a[0];
  Fast_acos_array(batch.data(), n);
  // `first` starts at n, meaning no difference, and is set once, at the lowest index where any
  // function disagrees.
  uint64_t first = n, bad_acos = 0, bad_batch = 0, bad_atan = 0, bad_sin = 0, bad_cos = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bad_acos += Bits(Fast_acos(a[0][i])) != Bits(a[1][i]);
    bad_batch += Bits(batch[i]) != Bits(a[1][i]);
    bad_atan += Bits(Fast_atan2(a[2][i], a[3][i])) != Bits(a[4][i]);
    float s = 0, c = 0;
    Fast_sincos(a[5][i], &s, &c);
    bad_sin += Bits(s) != Bits(a[6][i]);
    bad_cos += Bits(c) != Bits(a[7][i]);
    if (first == n && bad_acos + bad_batch + bad_atan + bad_sin + bad_cos != 0) first = i;
  }
  EXPECT_EQ(first, n) << "first difference at " << first;
  EXPECT_EQ(bad_acos, 0u);
  EXPECT_EQ(bad_batch, 0u);
  EXPECT_EQ(bad_atan, 0u);
  EXPECT_EQ(bad_sin, 0u);
  EXPECT_EQ(bad_cos, 0u);
}
#endif

}  // namespace

// Number text: shortest round-trip digits in the writer's fixed and
// scientific layouts. Python reads a million of each kind back (numpy
// float32 for floats) and lays out its own shortest digits by the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "usd/writer/writer_usda.h"

namespace brim_usdw {
namespace {

// The formatter returns the end of the text, and the string is built from that range, so no
// terminating zero is needed. The longest text is 24 characters, as in -1.7976931348623157e+308;
// the larger buffer lets a slightly longer result be reported as a failure.
std::string D(double x) {
  char b[40];
  char* e = BrimUsdWriter_format_double(b, x);
  EXPECT_LE(e - b, 24) << x;
  return std::string(b, e);
}

// As D, for floats: up to 9 digits with sign, point and a two-digit exponent make at most 15
// characters.
std::string F(float x) {
  char b[40];
  char* e = BrimUsdWriter_format_float(b, x);
  EXPECT_LE(e - b, 15) << x;
  return std::string(b, e);
}

// The rows fit one rule: the shorter layout wins and a tie goes to fixed. 1500000 and 1.5e+06 are
// both 7 characters, so fixed is used; 15000000 has 8 against 7 for 1.5e+07, so scientific is.
// Infinities become the largest finite value, and NaN and negative zero become 0.
TEST(UsdaNumbers, DoubleTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {1, "1"}, {0.5, "0.5"}, {24, "24"}, {100000, "1e+05"}, {10000, "10000"}, {0.001, "0.001"},
      {0.0001, "1e-04"}, {0.0001234, "0.0001234"}, {0.00001234, "1.234e-05"}, {1.234e-8, "1.234e-08"},
      {123456, "123456"}, {1234567, "1234567"}, {1.5e6, "1500000"}, {1.5e7, "1.5e+07"}, {-2.25, "-2.25"},
      {0.1, "0.1"}, {1.7976931348623157e308, "1.7976931348623157e+308"}, {inf, "1.7976931348623157e+308"},
      {-inf, "-1.7976931348623157e+308"}, {std::nan(""), "0"}, {-0.0, "0"}, {0.0, "0"},
      {5e-324, "5e-324"}, {1e100, "1e+100"}, {-1e-100, "-1e-100"}, {0.30000000000000004, "0.30000000000000004"},
      {123456789012345680.0, "123456789012345680"}, {1.2345678901234568e+21, "1234567890123456800000"}, {1.2345678901234568e+22, "1.2345678901234568e+22"}, {0.000123456789012345, "0.000123456789012345"},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.x), c.text) << c.x;
}

// Digits must be the shortest for a float, not for the same value as a double: 0.1f widened to
// double would need 0.10000000149011612.
TEST(UsdaNumbers, FloatTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    const char* text;
  } cases[] = {
      {1, "1"}, {0.1f, "0.1"}, {100000, "1e+05"}, {0.0001234f, "0.0001234"}, {3.4028235e+38f, "3.4028235e+38"},
      {inf, "3.4028235e+38"}, {-inf, "-3.4028235e+38"}, {std::nanf(""), "0"}, {-0.0f, "0"}, {1e-45f, "1e-45"},
      {16777216, "16777216"}, {0.33333334f, "0.33333334"}, {-1.17549435e-38f, "-1.1754944e-38"},
      {1.0e-7f, "1e-07"}, {0.000123456789f, "0.00012345679"},
  };
  for (const auto& c : cases) EXPECT_EQ(F(c.x), c.text) << c.x;
}

// The smallest 64-bit value is the edge case, since its negation does not fit in int64_t.
TEST(UsdaNumbers, IntTable) {
  char b[24];
  const struct {
    int64_t x;
    const char* text;
  } cases[] = {
      {0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483648LL, "-2147483648"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(b, BrimUsdWriter_format_int(b, c.x)), c.text);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// A SplitMix64 step: the state moves on by a constant and a mixed copy is returned, so a given
// seed repeats the same numbers on every platform.
uint64_t Next(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

TEST(UsdaNumbers, PythonReadsEveryNumberBack) {
  // The process id keeps test runs side by side from writing to the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("usdw_numbers_" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(file);
    char b[40];
    // Writes the exact bits next to the text, so 1.0f becomes "F 3f800000 1". Infinities, NaN and
    // zeros are skipped because their text does not lead back to the same bits.
    auto put_f = [&](float f) {
      if (!std::isfinite(f) || f == 0) return;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      char* e = BrimUsdWriter_format_float(b, f);
      out << "F " << std::hex << bits << std::dec << ' ' << std::string(b, e) << '\n';
    };
    auto put_d = [&](double d) {
      if (!std::isfinite(d) || d == 0) return;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      char* e = BrimUsdWriter_format_double(b, d);
      out << "D " << std::hex << bits << std::dec << ' ' << std::string(b, e) << '\n';
    };
    uint64_t s = 2024;
    for (int i = 0; i < 1000000; ++i) {
      const uint64_t r = Next(&s);
      float f;
      const uint32_t fb = static_cast<uint32_t>(r);
      std::memcpy(&f, &fb, 4);
      put_f(f);
      double d;
      std::memcpy(&d, &r, 8);
      put_d(d);
    }
    // Subnormals, and digits on both sides of every notation threshold.
    for (int i = 0; i < 20000; ++i) {
      const uint64_t r = Next(&s);
      float f;
      // Clears the exponent and keeps sign and mantissa, which leaves a subnormal or a zero; put_f
      // drops the zeros.
      const uint32_t fb = static_cast<uint32_t>(r) & 0x807fffffu;
      std::memcpy(&f, &fb, 4);
      put_f(f);
      double d;
      const uint64_t db = r & 0x800fffffffffffffull;
      std::memcpy(&d, &db, 8);
      put_d(d);
    }
    // The factors have 1 to 17 digits, so the switch between layouts is crossed at many lengths.
    // The neighbours on either side usually need many more digits than the round value.
    for (double k : {1.0, 12.0, 123.0, 1234.0, 12345678.0, 123456789.0, 1234567890123456.0, 12345678901234567.0})
      for (int j = -40; j <= 40; ++j) {
        const double v = k * std::pow(10.0, j);
        put_d(v);
        put_d(std::nextafter(v, 0.0));
        put_d(std::nextafter(v, 1e308));
        put_f(static_cast<float>(v));
        put_f(std::nextafter(static_cast<float>(v), 0.0f));
      }
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR +
                          "/tests/usd/writer/oracle/number_text.py " + file.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char line[512];
  while (std::fgets(line, sizeof line, p)) said += line;
  const int status = pclose(p);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << said;
  // Exit status 0 alone is not enough: the output must also start with "ok ", so a script that
  // ends early without a verdict fails.
  EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
}
#endif

}  // namespace
}  // namespace brim_usdw

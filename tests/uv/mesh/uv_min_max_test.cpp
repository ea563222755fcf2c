// Uv_fmin and Uv_fmax against the C library's fmin and fmax, bit for bit:
// signed zeros, infinities, NaNs on either side and ordinary pairs.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "uv/mesh/uv_mesh.h"

namespace brim::test {
namespace {

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

// The same result: equal bits, or both NaN (the payload is not promised).
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

TEST(UvMinMax, EveryPairMatchesTheLibraryBitForBit) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Both sides read the volatiles: the library must see a real call, not a
  // constant the compiler folds by its own rules.
  volatile double zero = 0.0;
  const std::vector<double> values = {0.0,     -zero,   1.0,      -1.0,    0.5,  DBL_MIN, -DBL_MIN, DBL_MAX,
                                      -DBL_MAX, inf,    -inf,     nan,     -nan, 1e-310,  -1e-310,  3.25};
  for (const double x : values) {
    for (const double y : values) {
      volatile double vx = x, vy = y;
      EXPECT_TRUE(Same(Uv_fmin(vx, vy), std::fmin(vx, vy))) << x << " " << y;
      EXPECT_TRUE(Same(Uv_fmax(vx, vy), std::fmax(vx, vy))) << x << " " << y;
    }
  }
}

TEST(UvMinMax, EqualZerosGiveTheLibrarysSign) {
  // The sign of a zero box edge follows the library (glibc keeps the first
  // zero, the Windows runtime the second); check it directly.
  volatile double pz = 0.0, nz = -0.0;
  EXPECT_EQ(std::signbit(Uv_fmin(pz, nz)), std::signbit(std::fmin(pz, nz)));
  EXPECT_EQ(std::signbit(Uv_fmin(nz, pz)), std::signbit(std::fmin(nz, pz)));
  EXPECT_EQ(std::signbit(Uv_fmax(pz, nz)), std::signbit(std::fmax(pz, nz)));
  EXPECT_EQ(std::signbit(Uv_fmax(nz, pz)), std::signbit(std::fmax(nz, pz)));
}

}  // namespace
}  // namespace brim::test

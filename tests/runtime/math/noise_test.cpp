// Noise basis kinds and their fractal sum.
#include "runtime/math/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "support/random.h"

namespace brim {
namespace {

// The lattice hash, written out independently as the oracle for the
// values the basis must take at lattice points.
uint32_t L(uint32_t v) {
  // Xor-shifts and multiplications by odd numbers can all be undone modulo 2^32, so different
  // inputs never share a result. Zero maps to zero.
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}
uint32_t CellKey(uint32_t s, int32_t i, int32_t j, int32_t k) {
  // Negative indices wrap as unsigned: -1 + 0x9E3779B9 gives 0x9E3779B8. Each axis adds its own
  // constant because xor ignores order; without them (1, 2, 3) and (3, 2, 1) would share a key,
  // and equal indices would cancel.
  return s ^ L(static_cast<uint32_t>(i) + 0x9E3779B9u) ^ L(static_cast<uint32_t>(j) + 0x85EBCA6Bu) ^
         L(static_cast<uint32_t>(k) + 0xC2B2AE35u);
}
// Keeps 24 bits, which a float holds exactly, so the result is at least 0 and strictly below 1.
float Unit(uint32_t h) { return static_cast<float>(h & 0xFFFFFFu) / 16777216.0f; }
// The range is [-1, 1): 0 gives -1, and 1 is never reached.
float Signed(uint32_t h) { return 2.0f * Unit(h) - 1.0f; }

struct P {
  float x, y, z;
};

// Points of both signs within the extent; the fixed seeds make a failure repeatable.
std::vector<P> RandomPoints(int n, float extent, uint32_t seed) {
  test::Rng rng(seed);
  std::vector<P> out(n);
  for (P& p : out) p = {rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-extent, extent)};
  return out;
}

TEST(NoiseBasis, ValueKindsTakeTheHashedValueAtLatticePoints) {
  // Negative indices are included because their cell keys depend on unsigned wrap-around.
  const int32_t pts[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, -5, 7}, {100, -200, 300}, {-7, 0, -1}};
  for (uint32_t seed : {0u, 12345u, 0xFFFFFFFFu}) {
    for (const auto& p : pts) {
      const float x = static_cast<float>(p[0]), y = static_cast<float>(p[1]), z = static_cast<float>(p[2]);
      // On a lattice point the interpolation gives the other corners no weight, so the result is
      // that corner's hashed value. Each kind folds its own constant into the seed, which keeps
      // kinds 0 and 1 from agreeing.
      EXPECT_FLOAT_EQ(Noise_basis(0, seed, x, y, z), Signed(L(CellKey(seed ^ 0x7F4A7C15u, p[0], p[1], p[2]))));
      EXPECT_FLOAT_EQ(Noise_basis(1, seed, x, y, z), Signed(L(CellKey(seed ^ 0x9E3779B9u, p[0], p[1], p[2]))));
      // Gradient noise vanishes at every lattice point.
      EXPECT_EQ(Noise_basis(2, seed, x, y, z), 0.0f);
    }
  }
}

TEST(NoiseBasis, CellularIsOneAtTheCellsFeaturePoint) {
  for (uint32_t seed : {0u, 99u, 0xDEADBEEFu}) {
    for (int32_t i : {0, 3, -4}) {
      const uint32_t key = CellKey(seed ^ 0x31415926u, i, 1, -2);
      // The feature point is the cell's corner plus an offset in [0, 1) per axis, each from the
      // same key with a different constant. At that point the distance is 0 and the value 1.
      const float fx = static_cast<float>(i) + Unit(L(key ^ 0x68BC21EBu));
      const float fy = 1.0f + Unit(L(key ^ 0x02E5BE93u));
      const float fz = -2.0f + Unit(L(key ^ 0xA24BAED4u));
      EXPECT_FLOAT_EQ(Noise_basis(4, seed, fx, fy, fz), 1.0f) << seed << " " << i;
      EXPECT_LT(Noise_basis(4, seed, fx + 0.3f, fy, fz), 1.0f);
    }
  }
}

TEST(NoiseBasis, HilbertKindWalksTheWholeGridThroughNeighbouringCells) {
  // value = ((d * -34383) & 0x3FFFF) * 2^-18 * 2 - 1; -34383 is odd, so d
  // comes back through its inverse modulo 2^18.
  uint32_t inv = 1;
  const uint32_t m = static_cast<uint32_t>(-34383) & 0x3FFFFu;
  // For an odd m, 1 is the inverse modulo 2. Each step doubles the number of correct low bits, 1,
  // 2, 4, 8, 16, 32, so five steps cover the 18 needed. Unsigned overflow is harmless, as 2^18
  // divides 2^32.
  for (int i = 0; i < 5; ++i) inv *= 2u - m * inv;  // Newton steps for the inverse
  inv &= 0x3FFFFu;
  ASSERT_EQ((m * inv) & 0x3FFFFu, 1u);
  // -1 marks an index not yet seen. There are 2^18 indices and as many cells, so if none repeats,
  // every index is used once.
  std::vector<int> cell_of(512 * 512, -1);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      // Samples the middle of each cell, away from its edges.
      const float v = Noise_basis(7, 0, x + 0.5f, y + 0.5f, 0.0f);
      // Undoes the scaling without loss: an 18-bit value times a power of two, less 1, is exact in
      // a float, so the cast does not cut off a wrong digit.
      const uint32_t h = static_cast<uint32_t>((v + 1.0f) * 0.5f * 262144.0f);
      const uint32_t d = (h * inv) & 0x3FFFFu;
      ASSERT_EQ(cell_of[d], -1) << "index " << d << " visited twice";
      cell_of[d] = y * 512 + x;
    }
  for (int d = 1; d < 512 * 512; ++d) {
    const int a = cell_of[d - 1], b = cell_of[d];
    // Steps in x plus steps in y. A distance of 1 allows a move to a side neighbour and rules out
    // diagonals and jumps.
    const int dist = std::abs(a % 512 - b % 512) + std::abs(a / 512 - b / 512);
    ASSERT_EQ(dist, 1) << "step " << d;
  }
  // The grid repeats every 512 cells.
  EXPECT_EQ(Noise_basis(7, 0, 3.5f, 7.5f, 0), Noise_basis(7, 0, 515.5f, -504.5f, 0));
}

TEST(NoiseBasis, HashKindsWorkedValues) {
  EXPECT_EQ(Noise_basis(18, 0, 0.5f, 0.5f, 9.0f), -1.0f);
  // The point lies in cell (2, 1), hence the factors 2 and 1. The unsigned difference is
  // 0x146060F7, about 0.0796 of 2^32, so the expected value is about -0.841.
  const double h = static_cast<double>(0x91E10DA5u - 2u * 0x3EC05657u);
  EXPECT_FLOAT_EQ(Noise_basis(18, 0, 2.25f, 1.75f, 0.0f), static_cast<float>(h / 4294967296.0 * 2.0 - 1.0));
  EXPECT_EQ(Noise_basis(17, 0, 0.0f, 0.0f, 0.0f), -1.0f);
  // t = 0.06711056 * 1 in single precision: e from the low 24 bits of t.
  const float t = 0.06711056f;
  uint32_t bits;
  // Copies the representation instead of converting the number. The mask below then takes the 23
  // fraction bits and the lowest exponent bit.
  std::memcpy(&bits, &t, 4);
  const float e = static_cast<float>(bits & 0xFFFFFFu) / 16777216.0f;
  const float v = 52.982918f * e;
  // Keeps the fractional part of v, in [0, 1), and stretches it to [-1, 1).
  EXPECT_FLOAT_EQ(Noise_basis(17, 0, 1.0f, 0.0f, 0.0f), (v - std::floor(v)) * 2.0f - 1.0f);
}

TEST(NoiseBasis, EveryKindIsFiniteBoundedAndVaries) {
  const std::vector<P> pts = RandomPoints(600, 40.0f, 3);
  for (int32_t kind = 0; kind < kNoiseKindCount; ++kind) {
    // Cubic value and the gradient family may overshoot [-1, 1] a little.
    const bool overshoots = kind == 1 || kind == 2 || kind == 3 || kind == 12 || kind == 15;
    const float bound = overshoots ? 1.6f : 1.0f;
    float lo = 1e9f, hi = -1e9f;
    for (const P& p : pts) {
      const float v = Noise_basis(kind, 77, p.x, p.y, p.z);
      ASSERT_TRUE(std::isfinite(v)) << "kind " << kind;
      EXPECT_LE(std::fabs(v), bound) << "kind " << kind;
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
    }
    // A constant function would pass the bound above, so the spread of values is checked as well.
    EXPECT_GT(hi - lo, 0.3f) << "kind " << kind << " is nearly constant";
  }
}

TEST(NoiseBasis, DeterministicAndSeeded) {
  const std::vector<P> pts = RandomPoints(200, 20.0f, 5);
  for (int32_t kind = 0; kind < kNoiseKindCount; ++kind) {
    // These kinds take no seed, so changing it must alter none of the 200 values.
    const bool seedless = kind == 7 || kind == 17 || kind == 18;
    int differ = 0;
    for (const P& p : pts) {
      const float a = Noise_basis(kind, 1, p.x, p.y, p.z);
      EXPECT_EQ(a, Noise_basis(kind, 1, p.x, p.y, p.z));
      // The comparison adds 1 for each point whose value changes with the seed.
      differ += a != Noise_basis(kind, 2, p.x, p.y, p.z);
    }
    // Kinds 6 and 10 saturate at -1 over much of space.
    const int want = kind == 6 || kind == 10 ? 25 : 150;
    if (seedless)
      EXPECT_EQ(differ, 0) << "kind " << kind;
    else
      EXPECT_GT(differ, want) << "kind " << kind;
  }
}

TEST(NoiseBasis, PlanarKindsIgnoreZ) {
  for (int32_t kind : {7, 17, 18})
    for (const P& p : RandomPoints(50, 30.0f, 9))
      EXPECT_EQ(Noise_basis(kind, 4, p.x, p.y, p.z), Noise_basis(kind, 4, p.x, p.y, -p.z + 11.0f)) << kind;
}

TEST(NoiseBasis, InterpolatingKindsAreContinuousAcrossCellFaces) {
  const float eps = 1e-4f;
  for (int32_t kind : {0, 1, 2, 3, 9}) {
    for (const P& p : RandomPoints(100, 10.0f, 11)) {
      // Puts the two samples 1e-4 to either side of a cell face. They use different sets of
      // corners there, so corners that do not match would show as a jump far above 0.02.
      const float fx = std::floor(p.x);
      const float a = Noise_basis(kind, 8, fx - eps, p.y, p.z);
      const float b = Noise_basis(kind, 8, fx + eps, p.y, p.z);
      EXPECT_NEAR(a, b, 0.02f) << "kind " << kind << " x " << fx;
      const float fz = std::floor(p.z);
      EXPECT_NEAR(Noise_basis(kind, 8, p.x, p.y, fz - eps), Noise_basis(kind, 8, p.x, p.y, fz + eps), 0.02f)
          << "kind " << kind;
    }
  }
}

TEST(NoiseBasis, CellKindsAreConstantInsideACell) {
  // Both points lie in cell (2, -5, 7): the floor of -4.9 and of -4.1 is -5.
  for (int32_t kind : {6, 18})
    EXPECT_EQ(Noise_basis(kind, 3, 2.1f, -4.9f, 7.2f), Noise_basis(kind, 3, 2.9f, -4.1f, 7.8f)) << kind;
}

TEST(NoiseBasis, KindsOutsideTheTableEvaluateKindZero) {
  for (int32_t kind : {-1, 19, 1000})
    EXPECT_EQ(Noise_basis(kind, 5, 0.3f, 1.7f, -2.2f), Noise_basis(0, 5, 0.3f, 1.7f, -2.2f));
}

// Kind 5 builds its feature points exactly as kind 4 does, but from the
// seed as given: its points for seed s are kind 4's points for seed
// s ^ 0x31415926 (kind 4 folds that constant in). Kinds 6 and 11 fold their
// constant into the seed before the cell key is formed, which is the same
// as xoring it into the key: the cell hash is L(s ^ c ^ Ax ^ Ay ^ Az).
TEST(NoiseBasis, CellBlendUsesTheCellularPointsOfTheUntransformedSeed) {
  // The diagonal of a unit cell, and the distance at which a feature point's weight reaches 0.
  const float sqrt3 = 1.7320508f;
  for (uint32_t seed : {0u, 77u, 0xCAFEF00Du}) {
    for (const P& p : RandomPoints(20, 15.0f, 21)) {
      // The floor is needed before the cast, which truncates toward zero: -0.5 belongs to cell -1,
      // not 0.
      const int32_t ci = static_cast<int32_t>(std::floor(p.x)), cj = static_cast<int32_t>(std::floor(p.y)),
                    ck = static_cast<int32_t>(std::floor(p.z));
      double sw = 0, swv = 0;
      for (int d = -1; d <= 1; ++d)
        for (int b = -1; b <= 1; ++b)
          for (int a = -1; a <= 1; ++a) {
            const uint32_t key = CellKey(seed, ci + a, cj + b, ck + d);
            const double fx = ci + a + Unit(L(key ^ 0x68BC21EBu)), fy = cj + b + Unit(L(key ^ 0x02E5BE93u)),
                         fz = ck + d + Unit(L(key ^ 0xA24BAED4u));
            const double r = std::sqrt((fx - p.x) * (fx - p.x) + (fy - p.y) * (fy - p.y) + (fz - p.z) * (fz - p.z));
            // The weight is 1 at the feature point and 0 from sqrt3 outward. Halfway there it is
            // 0.5^(1 / 0.35), about 0.14, so near points dominate.
            const double w = std::pow(std::clamp((sqrt3 - r) / sqrt3, 0.0, 1.0), 1.0 / 0.35);
            sw += w;
            // The cell's own value uses one more constant on the same key, so it does not follow
            // from the point's position.
            swv += w * Unit(L(key ^ 0x00051024u));
          }
      // The weighted mean lies in [0, 1] and is mapped to [-1, 1]. When the weights all but vanish
      // the result is 0, which avoids dividing by zero.
      EXPECT_NEAR(Noise_basis(5, seed, p.x, p.y, p.z), sw <= 1e-20 ? 0.0 : swv / sw * 2 - 1, 1e-4) << seed;
    }
    // The nearest of those points is kind 4's nearest point under the
    // transformed seed: kind 4 reads 1 there.
    const uint32_t key = CellKey(seed, 2, -3, 1);
    const float fx = 2.0f + Unit(L(key ^ 0x68BC21EBu)), fy = -3.0f + Unit(L(key ^ 0x02E5BE93u)),
                fz = 1.0f + Unit(L(key ^ 0xA24BAED4u));
    // Kind 4 xors the same constant in again, and the two cancel, so its key is the one formed
    // above from the plain seed.
    EXPECT_FLOAT_EQ(Noise_basis(4, seed ^ 0x31415926u, fx, fy, fz), 1.0f);
  }
}

TEST(NoiseBasis, CellContrastHashesEveryNeighbourWithTheFoldedSeed) {
  for (uint32_t seed : {0u, 1234u}) {
    for (const P& p : RandomPoints(30, 15.0f, 22)) {
      const int32_t ci = static_cast<int32_t>(std::floor(p.x)), cj = static_cast<int32_t>(std::floor(p.y)),
                    ck = static_cast<int32_t>(std::floor(p.z));
      // The cell holding the point is kept apart from the sum of its 26 neighbours, as the two
      // enter with opposite signs.
      double centre = 0, ring = 0;
      for (int d = -1; d <= 1; ++d)
        for (int b = -1; b <= 1; ++b)
          for (int a = -1; a <= 1; ++a) {
            const double u = Unit(L(CellKey(seed, ci + a, cj + b, ck + d) ^ 0x31415926u));
            (a == 0 && b == 0 && d == 0 ? centre : ring) += u;
          }
      // With every hash at 0.5 the centre gives 0.5625 and the ring takes off 1.625. Then -1.0625
      // * 0.9 + 0.5 is about -0.46, which clamps to 0 and reads -1. That is why this kind sits at
      // -1 over much of space.
      const double m = std::clamp((1.125 * centre - 0.125 * ring) * 0.9 + 0.5, 0.0, 1.0);
      EXPECT_NEAR(Noise_basis(6, seed, p.x, p.y, p.z), 2 * m - 1, 1e-5) << seed;
    }
  }
}

// Values of the cell kinds whose wording was settled above, pinned so that
// a change of meaning shows. Kinds 5 and 11 go through the C library's pow,
// sin and cos, so the tolerance leaves room for another library's last bit.
TEST(NoiseBasis, SettledCellKindsKeepTheirValues) {
  struct Golden {
    int32_t kind;
    uint32_t seed;
    float x, y, z, value;
  };
  // Nine significant digits are enough to restore a float exactly, so each row samples precisely
  // the point it was recorded at.
  const Golden golden[] = {
      {5, 0u, 0.300000012f, 1.70000005f, -2.20000005f, -0.084533155f},
      {5, 0u, 5.5f, -4.25f, 0.75f, 0.0665569305f},
      {5, 1234u, -13.1000004f, 2.9000001f, 8.60000038f, 0.28156209f},
      {6, 0u, 0.300000012f, 1.70000005f, -2.20000005f, -0.892050207f},
      {6, 0u, -13.1000004f, 2.9000001f, 8.60000038f, -0.699229777f},
      {6, 1234u, -17.4099998f, -43.6300011f, 0.909999967f, -0.826828659f},
      {6, 1234u, -11.8599997f, -29.9799995f, 2.8599999f, -0.331615865f},
      {11, 0u, 0.300000012f, 1.70000005f, -2.20000005f, -0.0499847233f},
      {11, 0u, 5.5f, -4.25f, 0.75f, 0.217418686f},
      {11, 1234u, 5.5f, -4.25f, 0.75f, 0.312708765f},
      {11, 1234u, -13.1000004f, 2.9000001f, 8.60000038f, -0.0148628559f},
  };
  for (const Golden& g : golden)
    EXPECT_NEAR(Noise_basis(g.kind, g.seed, g.x, g.y, g.z), g.value, 2e-6f) << "kind " << g.kind << " seed " << g.seed;
}

TEST(NoiseFractal, OctavesFollowTheWeightedSum) {
  const float x = 0.37f, y = -1.21f, z = 2.5f, f = 1.7f;
  for (int32_t kind : {0, 2, 4, 9}) {
    const float b0 = Noise_basis(kind, 10, x * f, y * f, z * f);
    EXPECT_EQ(Noise_fractal(kind, 10, 1, f, x, y, z), b0);
    const float f1 = f * 2.0f;
    // Subtracting 0x61C88647 is the same as adding 0x9E3779B9 modulo 2^32: the second octave gets
    // its own seed as well as twice the frequency.
    const float b1 = Noise_basis(kind, 10u - 0x61C88647u, x * f1, y * f1, z * f1);
    // The weights 1 and 0.5 are divided out by their sum, so extra octaves do not enlarge the
    // range. The comparison is exact, so the sum must be formed in this order.
    EXPECT_EQ(Noise_fractal(kind, 10, 2, f, x, y, z), (b0 + 0.5f * b1) / 1.5f);
    // Fewer than one octave counts as one.
    EXPECT_EQ(Noise_fractal(kind, 10, 0, f, x, y, z), b0);
    EXPECT_EQ(Noise_fractal(kind, 10, -5, f, x, y, z), b0);
  }
}

TEST(NoiseFractal, ClampsKindAndFrequency) {
  EXPECT_EQ(Noise_fractal(-3, 1, 3, 1.0f, 0.2f, 0.4f, 0.6f), Noise_fractal(0, 1, 3, 1.0f, 0.2f, 0.4f, 0.6f));
  // A kind above the table is clamped to the last one here, whereas Noise_basis falls back to kind
  // 0.
  EXPECT_EQ(Noise_fractal(40, 1, 3, 1.0f, 2.2f, 5.4f, 0.6f), Noise_fractal(18, 1, 3, 1.0f, 2.2f, 5.4f, 0.6f));
  // A negative frequency is 0: every point evaluates at the origin.
  const float origin = Noise_fractal(2, 1, 4, 0.0f, 0.0f, 0.0f, 0.0f);
  for (const P& p : RandomPoints(20, 50.0f, 13)) EXPECT_EQ(Noise_fractal(2, 1, 4, -1.0f, p.x, p.y, p.z), origin);
}

TEST(NoiseFractal, HugeOctaveCountsStayFiniteAndFast) {
  const float a = Noise_fractal(0, 1, 200, 1.0f, 0.3f, 0.6f, 0.9f);
  EXPECT_TRUE(std::isfinite(a));
  // The largest count must give the 200-octave result, so the sum has to stop changing by then. A
  // loop that really ran two billion octaves would stall the test.
  EXPECT_EQ(Noise_fractal(0, 1, 0x7FFFFFFF, 1.0f, 0.3f, 0.6f, 0.9f), a);
  // Starting at 1e30 the frequency leaves float's range after 29 doublings, long before 1000
  // octaves, and the result must still be finite.
  EXPECT_TRUE(std::isfinite(Noise_fractal(2, 1, 1000, 1e30f, 0.3f, 0.6f, 0.9f)));
}

TEST(NoiseLanes, PartialLoadsAndStoresTouchOnlyTheirLanes) {
  const uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(32) uint32_t lanes[8];
  // 0 loads nothing, 3 fills part of the register, and 20 must act as 8, because src has no more
  // elements to read.
  for (uint32_t n : {0u, 3u, 8u, 20u}) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), Noise_load_lanes(src, n));
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(lanes[i], i < n ? src[i] : 0u) << n << " " << i;
  }
  // The ninth element lies past the register's eight lanes and must keep its marker even when n is
  // 20.
  uint32_t dst[9];
  for (uint32_t n : {0u, 5u, 8u, 20u}) {
    for (uint32_t& d : dst) d = 0xABABABABu;
    Noise_store_lanes(dst, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), n);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(dst[i], i < n && i < 8 ? src[i] : 0xABABABABu) << n << " " << i;
  }
}

}  // namespace
}  // namespace brim

// Noise over vector lists into FloatArray.
#include <cmath>

#include "runtime/math/noise.h"
#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Bits;
using float_test::Floats;
using float_test::SameBits;
using float_test::Uniform;
using float_test::WithSerial;

// Owns n points whose axes are drawn from -5 to 5 with the seeds seed, seed + 1 and seed + 2, so a
// fixed seed pins the points of a test. The destructor frees v, so a pointer to it must not
// outlive this object.
struct Positions {
  VectorArray v;
  explicit Positions(uint64_t n, uint32_t seed) {
    VectorArray_init(&v);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(VectorArray_resize(&v, n), 1);
    const std::vector<float> x = Uniform(n, -5, 5, seed), y = Uniform(n, -5, 5, seed + 1),
                             z = Uniform(n, -5, 5, seed + 2);
    for (uint64_t i = 0; i < n; ++i) {
      v.x.data[i] = x[i];
      v.y.data[i] = y[i];
      v.z.data[i] = z[i];
    }
  }
  ~Positions() { VectorArray_free(&v); }
};

TEST(FloatArrayNoise, UnwarpedValuesAreTheFractalTimesAmplitude) {
  Positions p(37, 1);
  for (int32_t type : {0, 2, 4, 11, 18}) {
    Floats out;
    ASSERT_EQ(FloatArray_noise3(&p.v, type, -7, 1.3f, 2.5f, 3, 0.0f, out.get()), 1);
    ASSERT_EQ(out.a.count, 37u);
    for (uint64_t i = 0; i < 37; ++i) {
      // The negative seed reaches the fractal as its unsigned bit pattern, so -7 becomes
      // 4294967289. Noise_fractal takes octaves before frequency, the reverse of
      // FloatArray_noise3. The product stays in float, as widening it could change the last bit.
      const float want =
          Noise_fractal(type, static_cast<uint32_t>(-7), 3, 1.3f, p.v.x.data[i], p.v.y.data[i], p.v.z.data[i]) * 2.5f;
      // Comparing bits is stricter than ==, which would accept -0 for +0.
      ASSERT_EQ(Bits(out.a.data[i]), Bits(want)) << type << " " << i;
    }
  }
}

TEST(FloatArrayNoise, WarpStepsSeeTheCoordinatesAlreadyWarped) {
  Positions p(20, 2);
  Floats out;
  const int32_t seed = 12345;
  const uint32_t s = static_cast<uint32_t>(seed);
  ASSERT_EQ(FloatArray_noise3(&p.v, 9, seed, 0.8f, 1.0f, 2, 0.75f, out.get()), 1);
  for (uint64_t i = 0; i < 20; ++i) {
    float x = p.v.x.data[i], y = p.v.y.data[i], z = p.v.z.data[i];
    // Each axis has its own noise type and its own seed mask. The order of these three lines
    // matters: y is displaced by noise taken at the new x, and z by noise at the new x and y.
    // Taking all three displacements from the original point would give other bits.
    x += Noise_fractal(2, s ^ 0x68bc21ebu, 2, 0.8f, x, y, z) * 0.75f;
    y += Noise_fractal(1, s ^ 0x02e5be93u, 2, 0.8f, x, y, z) * 0.75f;
    z += Noise_fractal(0, s ^ 0xa24baed4u, 2, 0.8f, x, y, z) * 0.75f;
    EXPECT_EQ(Bits(out.a.data[i]), Bits(Noise_fractal(9, s, 2, 0.8f, x, y, z))) << i;
  }
}

TEST(FloatArrayNoise, ArgumentsAreClamped) {
  Positions p(9, 3);
  Floats a, b;
  // Must match the next call argument by argument: type 99 drops to 18, frequency -2 rises to 0,
  // and 0 octaves become 1.
  ASSERT_EQ(FloatArray_noise3(&p.v, 99, 1, -2.0f, 1.0f, 0, 0.0f, a.get()), 1);
  ASSERT_EQ(FloatArray_noise3(&p.v, 18, 1, 0.0f, 1.0f, 1, 0.0f, b.get()), 1);
  EXPECT_TRUE(SameBits(a.vec(), b.vec()));
}

TEST(FloatArrayNoise, TwoDimensionalReadsXAndYWithZeroZ) {
  Positions p(15, 4);
  Vector2Array flat;
  Vector2Array_init(&flat);
  ASSERT_EQ(Vector2Array_resize(&flat, 15), 1);
  for (uint64_t i = 0; i < 15; ++i) {
    flat.x.data[i] = p.v.x.data[i];
    flat.y.data[i] = p.v.y.data[i];
    // Zeroing z here, before the 3D call, makes both inputs the same points. With a warp of 0.5
    // the 3D path still moves z away from zero, so the 2D path has to warp z as well to match.
    p.v.z.data[i] = 0.0f;
  }
  Floats a, b;
  ASSERT_EQ(FloatArray_noise2(&flat, 2, 5, 1.0f, 1.0f, 2, 0.5f, a.get()), 1);
  ASSERT_EQ(FloatArray_noise3(&p.v, 2, 5, 1.0f, 1.0f, 2, 0.5f, b.get()), 1);
  EXPECT_TRUE(SameBits(a.vec(), b.vec()));
  Vector2Array_free(&flat);
}

TEST(FloatArrayNoise, NullPositionsOrOutputFail) {
  Positions p(3, 5);
  Floats out;
  EXPECT_EQ(FloatArray_noise3(nullptr, 0, 0, 1, 1, 1, 0, out.get()), 0);
  EXPECT_EQ(FloatArray_noise3(&p.v, 0, 0, 1, 1, 1, 0, nullptr), 0);
  EXPECT_EQ(FloatArray_noise2(nullptr, 0, 0, 1, 1, 1, 0, out.get()), 0);
  // An empty list is not a failure: the call returns 1 and leaves a count of 0, unlike the null
  // cases above, which return 0.
  Positions empty(0, 6);
  ASSERT_EQ(FloatArray_noise3(&empty.v, 0, 0, 1, 1, 1, 0, out.get()), 1);
  EXPECT_EQ(out.a.count, 0u);
}

TEST(FloatArrayNoise, ResultIndependentOfWorkerCount) {
  Positions p(40000, 7);
  std::vector<float> serial, pooled;
  WithSerial(1, [&] {
    Floats out;
    ASSERT_EQ(FloatArray_noise3(&p.v, 3, 11, 0.5f, 1.0f, 2, 0.3f, out.get()), 1);
    // The result is copied out because the Floats dies with the lambda. A failed ASSERT leaves
    // only the lambda, so the comparison at the end still runs.
    serial = out.vec();
  });
  WithSerial(0, [&] {
    Floats out;
    ASSERT_EQ(FloatArray_noise3(&p.v, 3, 11, 0.5f, 1.0f, 2, 0.3f, out.get()), 1);
    pooled = out.vec();
  });
  EXPECT_TRUE(SameBits(pooled, serial));
}

// Hostile inputs: huge octave counts and non-finite or extreme positions,
// frequencies and warps must neither overflow a lattice coordinate (the
// sanitizer build stops on that) nor turn finite input into NaN. A point
// whose scaled coordinates are not finite adds nothing.
struct HostileNoiseCase {
  // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  float x, y, z;
  int32_t kind, octaves;
  float frequency, warp;
  // False when a position, frequency or warp is NaN or infinite. Such rows still have to return 1
  // and one element, but their values go unchecked.
  bool finite_input;
};

class FloatArrayNoiseHostile : public ::testing::TestWithParam<HostileNoiseCase> {};

TEST_P(FloatArrayNoiseHostile, NoOverflowAndFiniteInFiniteOut) {
  const HostileNoiseCase& c = GetParam();
  VectorArray v;
  VectorArray_init(&v);
  ASSERT_EQ(VectorArray_resize(&v, 1), 1);
  v.x.data[0] = c.x;
  v.y.data[0] = c.y;
  v.z.data[0] = c.z;
  Floats out;
  ASSERT_EQ(FloatArray_noise3(&v, c.kind, 3, c.frequency, 1.0f, c.octaves, c.warp, out.get()), 1);
  ASSERT_EQ(out.a.count, 1u);
  if (c.finite_input) EXPECT_TRUE(std::isfinite(out.a.data[0])) << out.a.data[0];
  VectorArray moved;
  VectorArray_init(&moved);
  // The same arguments also go through the vector form, where each of the three output axes must
  // be finite.
  ASSERT_EQ(VectorArray_noise(&v, c.kind, 3, c.frequency, 1.0f, c.octaves, c.warp, &moved), 1);
  if (c.finite_input) {
    EXPECT_TRUE(std::isfinite(moved.x.data[0]) && std::isfinite(moved.y.data[0]) && std::isfinite(moved.z.data[0]));
  }
  VectorArray_free(&moved);
  VectorArray_free(&v);
}

constexpr float kInf = INFINITY;
// Finite, but just below the largest float, so doubling it gives infinity. As a frequency on the
// point (1, 2, 3) it keeps x finite while y and z overflow.
constexpr float kBig = 3.4e38f;
// Columns are name, x, y, z, kind, octaves, frequency, warp and finite_input. Rows with kBig count
// as finite input although their products can overflow.
INSTANTIATE_TEST_SUITE_P(
    Rows, FloatArrayNoiseHostile,
    ::testing::Values(HostileNoiseCase{"octaves200_cubic", 1, 2, 3, 1, 200, 1, 0, true},
                      HostileNoiseCase{"octaves200_every_kind_base", 1, 2, 3, 0, 200, 1, 0, true},
                      HostileNoiseCase{"octaves200_gradient", 1, 2, 3, 2, 200, 1, 0, true},
                      HostileNoiseCase{"octaves200_cellular", 1, 2, 3, 4, 200, 1, 0, true},
                      HostileNoiseCase{"octaves_max", -7, 2, 3, 1, 0x7FFFFFFF, 1, 0, true},
                      HostileNoiseCase{"nan_position", NAN, 2, 3, 1, 4, 1, 0, false},
                      HostileNoiseCase{"inf_position", kInf, -kInf, 3, 1, 4, 1, 0, false},
                      HostileNoiseCase{"huge_position", kBig, -kBig, kBig, 1, 4, 1, 0, true},
                      HostileNoiseCase{"nan_frequency", 1, 2, 3, 1, 4, NAN, 0, false},
                      HostileNoiseCase{"inf_frequency", 1, 2, 3, 1, 4, kInf, 0, false},
                      HostileNoiseCase{"huge_frequency", 1, 2, 3, 1, 4, kBig, 0, true},
                      HostileNoiseCase{"nan_warp", 1, 2, 3, 1, 4, 1, NAN, false},
                      HostileNoiseCase{"inf_warp", 1, 2, 3, 1, 4, 1, kInf, false},
                      HostileNoiseCase{"huge_warp", 1, 2, 3, 1, 200, 1, kBig, true}),
    [](const ::testing::TestParamInfo<HostileNoiseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brim

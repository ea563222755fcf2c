// Vector noise against direct evaluations of the fractal noise, and random
// vector lists against the FloatArray random fill they are built from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"

namespace brim {
namespace {

using vector_test::Bits;
using vector_test::Floats;
using vector_test::SameBits;
using vector_test::SameVecs;
using vector_test::Uniform3;
using vector_test::Vecs;
using vector_test::Vecs2;
using vector_test::Vecs4;
using vector_test::WithSerial;

// One point by the documented recipe.
Vec3 RefNoise(Vec3 p, int32_t type, int32_t seed, float freq, float amp, int32_t oct, float warp) {
  // Seeds are handled as unsigned so that the offsets wrap. With seed 2147483647, adding 4660 as a
  // signed int would overflow, which is undefined.
  const uint32_t s = uint32_t(seed);
  if (warp != 0.0f) {
    // The three warps are sequential: y is displaced by noise taken at the already moved x, and z
    // by noise at the moved x and y. Computing all three from the original point would give other
    // values. The warp noise types are fixed at 2, 1 and 0, whatever type is asked for.
    p.x += Noise_fractal(2, s ^ 0x68bc21ebu, oct, freq, p.x, p.y, p.z) * warp;
    p.y += Noise_fractal(1, s ^ 0x2e5be93u, oct, freq, p.x, p.y, p.z) * warp;
    p.z += Noise_fractal(0, s ^ 0xa24baed4u, oct, freq, p.x, p.y, p.z) * warp;
  }
  // Each component has its own seed offset and a shift along its own axis, so the three are not
  // copies of one another. Amplitude is applied last, outside the noise.
  return Vec3{Noise_fractal(type, s + 4660u, oct, freq, p.x + 19.19f, p.y, p.z) * amp,
              Noise_fractal(type, s + 9029u, oct, freq, p.x, p.y + 47.77f, p.z) * amp,
              Noise_fractal(type, s + 13398u, oct, freq, p.x, p.y, p.z + 73.73f) * amp};
}

TEST(VectorArrayNoise, MatchesThePerPointRecipe) {
  // The ref fields hold the clamped arguments: type -4 becomes 0 and 99 becomes 18, octave counts
  // 0 and -2 become 1, and frequency -1 becomes 0.
  struct Case {
    int32_t type, seed;
    float freq, amp;
    int32_t octaves;
    float warp;
    // What the recipe is called with after clamping.
    int32_t ref_type, ref_octaves;
    float ref_freq;
  } cases[] = {
      {0, 1, 1.0f, 1.0f, 1, 0.0f, 0, 1, 1.0f},        {5, -7, 2.5f, 0.5f, 3, 0.0f, 5, 3, 2.5f},
      {2, 123, 0.7f, 2.0f, 2, 0.3f, 2, 2, 0.7f},       {-4, 9, 1.0f, 1.0f, 0, 0.0f, 0, 1, 1.0f},
      {99, 9, -1.0f, 1.0f, -2, 1.0f, 18, 1, 0.0f},     {18, 2147483647, 1.3f, 1.0f, 2, 0.0f, 18, 2, 1.3f},
  };
  const std::vector<Vec3> pts = Uniform3(37, -4.0f, 4.0f, 2);
  Vecs p(pts);
  for (const Case& c : cases) {
    Vecs out;
    ASSERT_EQ(VectorArray_noise(p.get(), c.type, c.seed, c.freq, c.amp, c.octaves, c.warp, out.get()), 1);
    std::vector<Vec3> want;
    // Seed, amplitude and warp are passed on unchanged, as only type, octaves and frequency are
    // clamped.
    for (const Vec3& q : pts) want.push_back(RefNoise(q, c.ref_type, c.seed, c.ref_freq, c.amp, c.ref_octaves, c.warp));
    EXPECT_TRUE(SameVecs(out.vec(), want)) << "type " << c.type;
  }
}

TEST(VectorArrayNoise, ComponentsDifferAndIntoItself) {
  const std::vector<Vec3> pts = Uniform3(64, -4.0f, 4.0f, 3);
  Vecs p(pts), out;
  ASSERT_EQ(VectorArray_noise(p.get(), 1, 5, 1.0f, 1.0f, 2, 0.0f, out.get()), 1);
  int same = 0;
  // Each vector adds up to two matches, so 64 vectors could reach 128. Fewer than 4 leaves room
  // for chance equality but not for a shared component.
  for (const Vec3& v : out.vec()) same += (v.x == v.y) + (v.y == v.z);
  EXPECT_LT(same, 4);
  const std::vector<Vec3> want = out.vec();
  // Writing into the source must give the same result, so all three coordinates of a point have to
  // be read before any is replaced.
  ASSERT_EQ(VectorArray_noise(p.get(), 1, 5, 1.0f, 1.0f, 2, 0.0f, p.get()), 1);
  EXPECT_TRUE(SameVecs(p.vec(), want));
}

TEST(VectorArrayNoise, SameNoiseAtAnyWorkerCount) {
  Vecs p(Uniform3(20000, -10.0f, 10.0f, 4));
  std::vector<Vec3> serial, parallel;
  for (auto [serial_flag, dst] : {std::pair{1, &serial}, std::pair{0, &parallel}}) {
    // The init-capture gives the lambda an ordinary variable, since C++17 does not let a lambda
    // capture a structured binding directly.
    WithSerial(serial_flag, [&, dst = dst] {
      Vecs out;
      ASSERT_EQ(VectorArray_noise(p.get(), 3, 11, 0.5f, 2.0f, 3, 0.25f, out.get()), 1);
      *dst = out.vec();
    });
  }
  EXPECT_TRUE(SameVecs(serial, parallel));
}

TEST(VectorRandom, ComponentsComeFromTheirOwnSeeds) {
  // This is 2^64 - 16, so the y seed wraps round to 0x9e3779a9. The reference seeds below wrap in
  // the same way because they use the same unsigned addition.
  const uint64_t n = 1001, seed = 0xfffffffffffffff0ull;  // the seed additions wrap
  Vecs v;
  ASSERT_EQ(VectorArray_random(v.get(), n, Vec3{-1, 0, 5}, Vec3{1, 2, 6}, seed), 1);
  EXPECT_EQ(v.a.count, n);
  const struct {
    const FloatArray* comp;
    float lo, hi;
    uint64_t seed;
  } parts[] = {{&v.a.x, -1, 1, seed}, {&v.a.y, 0, 2, seed + 0x9e3779b9ull}, {&v.a.z, 5, 6, seed + 0x243f6a88ull}};
  for (const auto& part : parts) {
    Floats want;
    // Each component must equal a scalar fill with that component's own range and seed, so the
    // components can be generated independently.
    ASSERT_EQ(FloatArray_random(want.get(), n, part.lo, part.hi, part.seed), 1);
    ASSERT_EQ(part.comp->count, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(Bits(part.comp->data[i]), Bits(want.a.data[i])) << i;
  }
  // The 2- and 4-component lists share the first components; w has its own seed.
  Vecs2 v2;
  Vecs4 v4;
  // The shared components get the same ranges and base seed as the 3-component list; otherwise
  // equal bits could not be expected.
  ASSERT_EQ(Vector2Array_random(v2.get(), n, Vec2{-1, 0}, Vec2{1, 2}, seed), 1);
  ASSERT_EQ(Vector4Array_random(v4.get(), n, Vec4{-1, 0, 5, 10}, Vec4{1, 2, 6, 20}, seed), 1);
  Floats w;
  ASSERT_EQ(FloatArray_random(w.get(), n, 10, 20, seed + 0x85ebca6bull), 1);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 a = VectorArray_get(v.get(), i);
    const Vec2 b = Vector2Array_get(v2.get(), i);
    const Vec4 c = Vector4Array_get(v4.get(), i);
    // The z on the right is taken from a itself, so this line compares only x and y.
    ASSERT_TRUE(SameBits(a, Vec3{b.x, b.y, a.z})) << i;
    ASSERT_TRUE(SameBits(a, Vec3{c.x, c.y, c.z})) << i;
    ASSERT_EQ(Bits(c.w), Bits(w.a.data[i])) << i;
  }
}

}  // namespace
}  // namespace brim

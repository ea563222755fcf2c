// Settings-driven noise: defaults and clamps, tiling, the extended and
// unchecked-kind sums, jitter, the eight-lane kernels and the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/math/noise.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim {
namespace {

struct P {
  float x, y, z;
};

// Braced initialisers are evaluated left to right, so x, y and z are drawn in that order and a
// seed gives the same points each time.
std::vector<P> RandomPoints(int n, float extent, uint32_t seed) {
  test::Rng rng(seed);
  std::vector<P> out(n);
  for (P& p : out) p = {rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-extent, extent)};
  return out;
}

// Starts from the defaults, so a test changes just the field it is about. The seed is 7 unless
// given, whereas Noise_settings_init leaves it at 0.
NoiseSettings Settings(int32_t kind, int32_t seed = 7) {
  NoiseSettings s;
  Noise_settings_init(&s, kind);
  s.seed = seed;
  return s;
}

// Unlike ==, this tells -0 from 0 and lets a NaN equal itself when its bits are unchanged.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The documented edge cases, one row each.
struct EdgeCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  std::function<void()> check;
};

const EdgeCase kEdgeCases[] = {
    {"kind_clamps_and_defaults",
     [] {
       // Left uninitialised on purpose of the check: each field read below must have been written
       // by Noise_settings_init.
       NoiseSettings s;
       Noise_settings_init(&s, -3);
       EXPECT_EQ(s.kind, 0);
       Noise_settings_init(&s, 40);
       // 18 is the last kind. Too large a kind is clamped to it, whereas a negative one becomes 0.
       EXPECT_EQ(s.kind, 18);
       EXPECT_EQ(s.seed, 0);
       EXPECT_EQ(s.octaves, 4);
       EXPECT_EQ(s.frequency, 1.0f);
       EXPECT_EQ(s.lacunarity, 2.0f);
       EXPECT_EQ(s.gain, 0.5f);
       EXPECT_EQ(s.period_x + s.period_y + s.period_z, 0.0f);
       EXPECT_EQ(s.contrast, 0.5f);
       EXPECT_EQ(s.scale, 1.0f);
       EXPECT_EQ(s.x_offset, 0.0f);
       EXPECT_EQ(s.drop_axis, 0);
       Noise_settings_init(nullptr, 3);  // ignored
     }},
    {"null_settings_are_kind_zero_defaults",
     [] {
       // Seed 0 is passed explicitly because the helper's own default of 7 would not match the
       // null case.
       const NoiseSettings d = Settings(0, 0);
       for (const P& p : RandomPoints(50, 20.0f, 1))
         EXPECT_EQ(Noise_evaluate(nullptr, p.x, p.y, p.z), Noise_evaluate(&d, p.x, p.y, p.z));
     }},
    {"octaves_zero_is_one_octave",
     [] {
       // Both settings share every other field, so equality shows that a count of 0 is raised to 1
       // instead of giving an empty sum.
       for (int32_t kind : {0, 2, 4, 11}) {
         NoiseSettings a = Settings(kind), b = Settings(kind);
         a.octaves = 0;
         b.octaves = 1;
         for (const P& p : RandomPoints(30, 9.0f, 2))
           EXPECT_EQ(Noise_evaluate(&a, p.x, p.y, p.z), Noise_evaluate(&b, p.x, p.y, p.z)) << kind;
       }
     }},
    {"frequency_minus_one_samples_the_origin_everywhere",
     [] {
       for (int32_t kind : {1, 3, 9}) {
         NoiseSettings s = Settings(kind);
         // The negative frequency is clamped to 0, and any finite coordinate times 0 lands on the
         // origin.
         s.frequency = -1.0f;
         const float origin = Noise_evaluate(&s, 0, 0, 0);
         for (const P& p : RandomPoints(30, 50.0f, 3)) EXPECT_EQ(Noise_evaluate(&s, p.x, p.y, p.z), origin) << kind;
       }
     }},
    {"dropped_axis_one_ignores_z",
     [] {
       for (int32_t kind : {0, 2, 8, 13}) {
         NoiseSettings s = Settings(kind);
         // Axis 1 sets z to 0 before the noise is taken, so scaling and shifting z cannot show,
         // even for kinds that do use it.
         s.drop_axis = 1;
         for (const P& p : RandomPoints(30, 9.0f, 4))
           EXPECT_EQ(Noise_evaluate(&s, p.x, p.y, p.z), Noise_evaluate(&s, p.x, p.y, p.z * 3.0f + 5.0f)) << kind;
       }
     }},
    {"planar_kinds_ignore_z",
     [] {
       for (int32_t kind : {7, 17, 18}) {
         const NoiseSettings s = Settings(kind);
         for (const P& p : RandomPoints(30, 40.0f, 5))
           EXPECT_EQ(Noise_evaluate(&s, p.x, p.y, p.z), Noise_evaluate(&s, p.x, p.y, -p.z - 2.0f)) << kind;
       }
     }},
    {"period_four_tiles_every_octave",
     [] {
       for (int32_t kind : {0, 2, 4, 9}) {
         NoiseSettings s = Settings(kind);
         // With the default lacunarity of 2 the four octaves run at frequencies 1, 2, 4 and 8. A
         // shift of 4 then spans 4, 8, 16 and 32 cells, a whole number in each octave, so the full
         // sum can repeat.
         s.period_x = 4.0f;
         for (const P& p : RandomPoints(40, 6.0f, 6)) {
           EXPECT_NEAR(Noise_evaluate(&s, p.x, p.y, p.z), Noise_evaluate(&s, p.x + 4.0f, p.y, p.z), 2e-4f) << kind;
           // Two periods backwards, which takes most points to negative x; wrapping has to work on
           // that side as well. The tolerance covers the rounding of the shifted coordinate.
           EXPECT_NEAR(Noise_evaluate(&s, p.x, p.y, p.z), Noise_evaluate(&s, p.x - 8.0f, p.y, p.z), 2e-4f) << kind;
         }
       }
     }},
    {"contrast_one_scales_by_three_point_seven_five",
     [] {
       for (int32_t kind : {0, 2, 5}) {
         NoiseSettings s = Settings(kind);
         s.contrast = 1.0f;
         for (const P& p : RandomPoints(40, 9.0f, 7)) {
           // The factor is 3.75 at contrast 1, against 2 at the default 0.5. The clamp comes after
           // it: a sum of 0.3 becomes 1.125 and reads as 1.
           const float v = 3.75f * Noise_fractal(kind, 7, 4, 1.0f, p.x, p.y, p.z);
           EXPECT_EQ(Noise_evaluate(&s, p.x, p.y, p.z), std::fmin(1.0f, std::fmax(-1.0f, v))) << kind;
         }
       }
     }},
    {"jitter_with_amplitude_zero_is_bit_identical",
     [] {
       // Adding a zero offset would not be enough: -0 + 0 gives +0, and an infinite coordinate
       // could bring in a NaN. The bits survive only if the point is left alone.
       const float cases[][3] = {{1.5f, -2.0f, 3.25f}, {-0.0f, 0.0f, -0.0f}, {NAN, INFINITY, -1e30f}};
       for (const auto& c : cases) {
         float x = c[0], y = c[1], z = c[2];
         Noise_jitter_point(9, 3, 2.0f, 0.0f, &x, &y, &z);
         EXPECT_TRUE(SameBits(x, c[0]) && SameBits(y, c[1]) && SameBits(z, c[2]));
       }
     }},
};

// Each row of the table runs as its own test, so a failing case is reported by name and does not
// hide the others.
class NoiseEdgeCases : public ::testing::TestWithParam<EdgeCase> {};
TEST_P(NoiseEdgeCases, Hold) { GetParam().check(); }
INSTANTIATE_TEST_SUITE_P(Table, NoiseEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseEvaluate, DefaultsAreTwiceTheFractalSumClamped) {
  for (int32_t kind = 0; kind < kNoiseKindCount; ++kind) {
    const NoiseSettings s = Settings(kind, 3);
    for (const P& p : RandomPoints(20, 9.0f, 8)) {
      // The literals 3, 4 and 1 repeat the seed given above and the default octave count and
      // frequency; they must change together with those defaults.
      const float v = 2.0f * Noise_fractal(kind, 3, 4, 1.0f, p.x, p.y, p.z);
      EXPECT_EQ(Noise_evaluate(&s, p.x, p.y, p.z), std::fmin(1.0f, std::fmax(-1.0f, v))) << kind;
    }
  }
}

TEST(NoiseEvaluate, ScaleAndOffsetMoveThePointBeforeTheSum) {
  NoiseSettings s = Settings(2);
  s.scale = 3.0f;
  s.x_offset = 0.5f;
  const NoiseSettings plain = Settings(2);
  // The scale comes first and the offset moves x alone: 1 * 3 + 0.5 = 3.5, with y = 6 and z = -3.
  // Adding the offset first would give x = 4.5.
  EXPECT_EQ(Noise_evaluate(&s, 1.0f, 2.0f, -1.0f), Noise_evaluate(&plain, 3.5f, 6.0f, -3.0f));
  s.scale = -2.0f;  // not positive: no scaling
  EXPECT_EQ(Noise_evaluate(&s, 1.0f, 2.0f, -1.0f), Noise_evaluate(&plain, 1.5f, 2.0f, -1.0f));
  // Maps [-1, 1] onto [0, 1]: -1 becomes 0 and 1 stays 1.
  EXPECT_EQ(Noise_sample01(&plain, 0.3f, 0.1f, 0.7f), 0.5f * Noise_evaluate(&plain, 0.3f, 0.1f, 0.7f) + 0.5f);
}

TEST(NoiseEvaluate, StaysInsideTheUnitRangeForOverreachingSettings) {
  for (int32_t kind : {1, 2, 3, 12, 15}) {
    NoiseSettings s = Settings(kind);
    s.contrast = 40.0f;
    // A gain above 1 makes later octaves heavier. The weights 1, 3, 9 and so on would pass the
    // largest float at 3^81, well before 400 octaves.
    s.gain = 3.0f;
    s.octaves = 400;
    for (const P& p : RandomPoints(30, 9.0f, 9)) {
      const float v = Noise_evaluate(&s, p.x, p.y, p.z);
      // A NaN fails both comparisons, so this also catches a sum that overflowed into infinity
      // divided by infinity.
      EXPECT_TRUE(v >= -1.0f && v <= 1.0f) << kind << " " << v;
    }
  }
}

TEST(NoiseTiled, WithoutPeriodsIsTheBasisAndTheExtendedSumIsTheFractal) {
  for (int32_t kind : {0, 1, 4, 10}) {
    for (const P& p : RandomPoints(30, 9.0f, 10)) {
      // A period of zero or less leaves that axis untiled, which is why one of the three is -1.
      EXPECT_EQ(Noise_basis_tiled(kind, 5, p.x, p.y, p.z, 0, -1, 0), Noise_basis(kind, 5, p.x, p.y, p.z));
      // A lacunarity of 2 and a gain of 0.5 are what Noise_fractal uses, so without periods the
      // sums must agree exactly.
      EXPECT_EQ(Noise_fractal_extended(kind, 5, 3, 1.3f, 2.0f, 0.5f, 0, 0, 0, p.x, p.y, p.z),
                Noise_fractal(kind, 5, 3, 1.3f, p.x, p.y, p.z));
    }
  }
}

TEST(NoiseTiled, RepeatsAlongEveryTiledAxisAndIsContinuousAtTheSeam) {
  const float px = 3.0f, py = 5.0f, pz = 2.0f;
  for (int32_t kind : {0, 2, 9}) {
    for (const P& p : RandomPoints(30, 6.0f, 11)) {
      const float v = Noise_basis_tiled(kind, 2, p.x, p.y, p.z, px, py, pz);
      // Moves each axis by a different number of periods: one forward in x, one back in y and two
      // forward in z.
      EXPECT_NEAR(v, Noise_basis_tiled(kind, 2, p.x + px, p.y - py, p.z + 2 * pz, px, py, pz), 1e-4f) << kind;
    }
    // Either side of a seam of x.
    const float a = Noise_basis_tiled(kind, 2, px - 1e-4f, 0.4f, 0.7f, px, 0, 0);
    const float b = Noise_basis_tiled(kind, 2, px + 1e-4f, 0.4f, 0.7f, px, 0, 0);
    // The samples are 2e-4 apart, so the tolerance allows a slope of about 10; a mismatch between
    // the two sides of the seam would be a jump instead.
    EXPECT_NEAR(a, b, 2e-3f) << kind;
  }
}

TEST(NoiseFractalByKind, KindsOutsideTheTableAreKindZeroAndTheFrequencyIsNotClamped) {
  for (const P& p : RandomPoints(30, 9.0f, 12)) {
    // Values on either side of the table all fall back to kind 0. Noise_fractal treats large ones
    // differently: it clamps them to 18.
    for (int32_t kind : {-1, 19, 400})
      EXPECT_EQ(Noise_fractal_by_kind(kind, 4, 3, 1.5f, p.x, p.y, p.z), Noise_fractal(0, 4, 3, 1.5f, p.x, p.y, p.z));
    for (int32_t kind : {0, 6, 18})
      EXPECT_EQ(Noise_fractal_by_kind(kind, 4, 3, 1.5f, p.x, p.y, p.z),
                Noise_fractal(kind, 4, 3, 1.5f, p.x, p.y, p.z));
    // A negative frequency mirrors the point instead of collapsing it.
    EXPECT_EQ(Noise_fractal_by_kind(2, 4, 3, -1.5f, p.x, p.y, p.z), Noise_fractal(2, 4, 3, 1.5f, -p.x, -p.y, -p.z));
  }
}

TEST(NoiseJitter, EachAxisMovesByItsOwnFieldTakenAtTheUnmovedPoint) {
  float x = 0.3f, y = 1.7f, z = -2.2f;
  Noise_jitter_point(11, 3, 1.5f, 0.25f, &x, &y, &z);
  // The expected values use the literal starting point because x, y and z have been overwritten.
  // Sampling the y field after x had moved would give another result. A separate kind and seed
  // constant per axis keeps the three offsets from being equal.
  EXPECT_EQ(x, 0.3f + Noise_fractal(2, 11u ^ 0x68BC21EBu, 3, 1.5f, 0.3f, 1.7f, -2.2f) * 0.25f);
  EXPECT_EQ(y, 1.7f + Noise_fractal(1, 11u ^ 0x02E5BE93u, 3, 1.5f, 0.3f, 1.7f, -2.2f) * 0.25f);
  EXPECT_EQ(z, -2.2f + Noise_fractal(0, 11u ^ 0xA24BAED4u, 3, 1.5f, 0.3f, 1.7f, -2.2f) * 0.25f);
}

TEST(NoiseDropAxis, ZeroesOneCoordinateAndToleratesNull) {
  // Axis 1 clears z, 2 clears y and 3 clears x. 0, 4 and -1 leave the point as it is.
  const int32_t axes[] = {0, 1, 2, 3, 4, -1};
  const float want[][3] = {{1, 2, 3}, {1, 2, 0}, {1, 0, 3}, {0, 2, 3}, {1, 2, 3}, {1, 2, 3}};
  for (int c = 0; c < 6; ++c) {
    float x = 1, y = 2, z = 3;
    Noise_drop_axis(axes[c], &x, &y, &z);
    EXPECT_EQ(x, want[c][0]);
    EXPECT_EQ(y, want[c][1]);
    EXPECT_EQ(z, want[c][2]);
  }
  float y = 2;
  // The dropped coordinate is itself null in this call and the next, so the pointer must be
  // checked before the zero is written.
  Noise_drop_axis(1, nullptr, &y, nullptr);
  Noise_drop_axis(3, nullptr, &y, nullptr);
  EXPECT_EQ(y, 2.0f);
}

// Points that cover lattice cells of both signs, cell boundaries, large
// coordinates and values that are not finite.
std::vector<P> LanePoints() {
  // The first set stays near the origin for both signs; the second reaches 3e5, where floats are
  // up to 1/32 apart and little of the fraction is left.
  std::vector<P> pts = RandomPoints(256, 30.0f, 13);
  const std::vector<P> more = RandomPoints(64, 3e5f, 14);
  pts.insert(pts.end(), more.begin(), more.end());
  // -3e9 and 1e12 do not fit in int32_t, so they test how a cell index is formed out of range.
  // 2.9999999f rounds to 3, which puts it on the boundary itself.
  const P special[] = {{0, 0, 0},     {1, -1, 2},         {-0.0f, 0.5f, -3.0f}, {2.9999999f, -1e-7f, 7.0f},
                       {1e9f, 2, 3},  {-3e9f, 1e12f, 0},   {NAN, 0, 0},          {INFINITY, 1, 1},
                       {0.5f, -INFINITY, 0}, {1e38f, 1e38f, 1e38f}, {-5.5f, 4.25f, 0.125f}, {0.1f, 0.2f, 0.3f}};
  for (const P& p : special) pts.push_back(p);
  while (pts.size() % 8) pts.push_back({0.25f, 0.5f, 0.75f});
  // The length must be a multiple of 8, since the lane tests read whole blocks. Here 256 + 64 + 12
  // = 332 points are padded to 336.
  return pts;
}

TEST(NoiseLanes, EveryKindEqualsTheOnePointBasisBitForBit) {
  const std::vector<P> pts = LanePoints();
  // Runs from one below the table to one past it, so the fallback for unknown kinds is compared
  // too.
  for (int32_t kind = -1; kind <= kNoiseKindCount; ++kind) {
    for (uint32_t seed : {0u, 0x9E3779B9u}) {
      for (size_t b = 0; b < pts.size(); b += 8) {
        // The aligned load and store intrinsics require 32-byte addresses; without alignas they
        // may fault.
        alignas(32) float x[8], y[8], z[8], out[8];
        for (int l = 0; l < 8; ++l) x[l] = pts[b + l].x, y[l] = pts[b + l].y, z[l] = pts[b + l].z;
        _mm256_store_ps(out, Noise_basis8(kind, seed, _mm256_load_ps(x), _mm256_load_ps(y), _mm256_load_ps(z)));
        for (int l = 0; l < 8; ++l) {
          const float want = Noise_basis(kind, seed, x[l], y[l], z[l]);
          // NaN never equals itself, so two NaN results need their own clause. Zeros of either
          // sign pass.
          ASSERT_TRUE(out[l] == want || (std::isnan(out[l]) && std::isnan(want)))
              << "kind " << kind << " point (" << x[l] << ", " << y[l] << ", " << z[l] << "): " << out[l]
              << " != " << want;
        }
      }
    }
  }
}

TEST(NoiseLanes, FractalEqualsTheOnePointFractal) {
  const std::vector<P> pts = LanePoints();
  for (int32_t kind : {0, 1, 2, 3, 4, 12, 13, 14, 15, 16, 7}) {
    // Starting from 0.7 and doubling, the frequency leaves float's range after 129 steps, so 300
    // octaves also checks that both versions treat the far end of the sum alike.
    for (int32_t octaves : {1, 5, 300}) {
      for (size_t b = 0; b < pts.size(); b += 8) {
        alignas(32) float x[8], y[8], z[8], out[8];
        for (int l = 0; l < 8; ++l) x[l] = pts[b + l].x, y[l] = pts[b + l].y, z[l] = pts[b + l].z;
        _mm256_store_ps(out, Noise_fractal8(kind, 21, octaves, 0.7f, _mm256_load_ps(x), _mm256_load_ps(y),
                                            _mm256_load_ps(z)));
        for (int l = 0; l < 8; ++l) {
          const float want = Noise_fractal(kind, 21, octaves, 0.7f, x[l], y[l], z[l]);
          ASSERT_TRUE(out[l] == want || (std::isnan(out[l]) && std::isnan(want)))
              << "kind " << kind << " octaves " << octaves << " lane " << l << " x " << x[l];
        }
      }
    }
  }
}

// Covers a spread of kinds with their own seeds, one tiled setting, and one with many fields
// changed at once, so the batch is tried beyond its plain defaults.
std::vector<NoiseSettings> BatchSettings() {
  std::vector<NoiseSettings> out;
  for (int32_t kind : {0, 1, 2, 3, 4, 5, 12, 13, 16, 18}) out.push_back(Settings(kind, kind * 31));
  NoiseSettings tiled = Settings(2);
  tiled.period_y = 3.0f;
  out.push_back(tiled);
  NoiseSettings odd = Settings(4);
  odd.octaves = 2;
  odd.lacunarity = 1.7f;
  odd.gain = 0.8f;
  odd.scale = 0.5f;
  odd.x_offset = 3.0f;
  odd.drop_axis = 2;
  odd.contrast = 0.9f;
  out.push_back(odd);
  return out;
}

TEST(NoiseBatch, EqualsNoiseEvaluatePointByPoint) {
  const std::vector<P> pts = RandomPoints(13, 12.0f, 15);  // one block of eight and a tail of five
  std::vector<float> xs, ys, zs;
  for (const P& p : pts) xs.push_back(p.x), ys.push_back(p.y), zs.push_back(p.z);
  for (const NoiseSettings& s : BatchSettings()) {
    // One element more than the batch writes: the 99 in the last slot shows whether the tail of
    // five was stored as a full block of eight.
    std::vector<float> out(14, 99.0f);
    Noise_evaluate_points(&s, xs.data(), ys.data(), zs.data(), 13, out.data());
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i], Noise_evaluate(&s, xs[i], ys[i], zs[i])) << s.kind << " " << i;
    EXPECT_EQ(out[13], 99.0f);
    // Missing coordinate arrays read as zeros; null settings are defaults.
    Noise_evaluate_points(nullptr, xs.data(), nullptr, zs.data(), 13, out.data());
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i], Noise_evaluate(nullptr, xs[i], 0.0f, zs[i]));
  }
  float untouched = 5.0f;
  // With a count of 0 nothing may be written. The next call passes a null output and must return
  // without storing.
  Noise_evaluate_points(nullptr, xs.data(), ys.data(), zs.data(), 0, &untouched);
  Noise_evaluate_points(nullptr, xs.data(), ys.data(), zs.data(), 13, nullptr);
  EXPECT_EQ(untouched, 5.0f);
}

TEST(NoiseBatch, WorkerCountDoesNotChangeABit) {
  // 20011 = 8 * 2501 + 3, so the run ends in a partial block, and it is long enough to be worth
  // splitting.
  const std::vector<P> pts = RandomPoints(20011, 40.0f, 16);
  std::vector<float> xs, ys, zs;
  for (const P& p : pts) xs.push_back(p.x), ys.push_back(p.y), zs.push_back(p.z);
  for (const NoiseSettings& s : BatchSettings()) {
    std::vector<float> pool(pts.size()), serial(pts.size());
    Noise_evaluate_points(&s, xs.data(), ys.data(), zs.data(), pts.size(), pool.data());
    // Returns the earlier mode, which is put back before the ASSERT below. A failed ASSERT leaves
    // the test at once and would otherwise keep later tests serial.
    const int32_t prev = Parallel_set_serial(1);
    Noise_evaluate_points(&s, xs.data(), ys.data(), zs.data(), pts.size(), serial.data());
    Parallel_set_serial(prev);
    ASSERT_EQ(std::memcmp(pool.data(), serial.data(), pool.size() * sizeof(float)), 0) << s.kind;
    // The step of 97 is odd, so the samples pass through all eight positions in a block. They tie
    // the batch to the one-point function, which comparing two batch runs cannot do.
    for (size_t i = 0; i < pts.size(); i += 97) ASSERT_EQ(pool[i], Noise_evaluate(&s, xs[i], ys[i], zs[i]));
  }
}

}  // namespace
}  // namespace brim

// The shared scatter steps: the seeded stream, the normal-to-Euler step
// and its eight-lane form, placements, the triangle grid, object draws and
// point attributes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim::test {
namespace {

// ------------------------------------------------------------ stream

TEST(ScatterStream, MatchesTheReferenceSplitMix64Outputs) {
  // The published first outputs of SplitMix64 seeded with 1234567.
  RefSplitMix64 ref{1234567};
  const uint64_t expected[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                               4593380528125082431ull, 16408922859458223821ull};
  uint64_t state = 1234567;
  // SplitMix64_at counts outputs from one: index k + 1 names the same value as the (k + 1)th
  // sequential call, so index 1 is the first expected entry.
  for (uint64_t k = 0; k < 5; ++k) {
    EXPECT_EQ(ref.Next(), expected[k]);
    EXPECT_EQ(SplitMix64_next(&state), expected[k]);
    EXPECT_EQ(SplitMix64_at(1234567, k + 1), expected[k]);
  }
}

// Seed 0 is mapped to start state 1, so seeds 0 and 1 share one stream. Tests further down that
// pass seed 0 therefore compare with RefSplitMix64{1}.
TEST(ScatterStream, SeedZeroStartsAtOneAndUnitsSitOnTheMantissaLattice) {
  EXPECT_EQ(Scatter_stream_start(0), 1u);
  // The largest 32-bit seed must widen without sign extension, to 4294967295 and not to an
  // all-ones 64-bit state.
  EXPECT_EQ(Scatter_stream_start(0xffffffffu), 0xffffffffull);
  uint64_t state = Scatter_stream_start(7);
  RefSplitMix64 ref{7};
  for (int k = 0; k < 1000; ++k) {
    const float u = Scatter_next_unit(&state);
    const double want = ref.NextUnit();
    // Equality can be exact because a multiple of 2^-23 below 1 fits a float's 24 significant
    // bits, so the draw loses nothing against the double oracle.
    ASSERT_EQ(static_cast<double>(u), want);
    // 1 + u is the float whose mantissa holds the 23 bits.
    float one_plus;
    // Multiplying by 2^23 brings back the integer draw, which becomes the mantissa under the
    // exponent bits of 1.0f. For u = 0.5 the integer is 0x400000, the bits are 0x3fc00000, the
    // float is 1.5, and subtracting 1 gives 0.5 again.
    uint32_t bits = 0x3f800000u | static_cast<uint32_t>(static_cast<uint64_t>(want * 8388608.0));
    std::memcpy(&one_plus, &bits, 4);
    ASSERT_EQ(one_plus - 1.0f, u);
    ASSERT_LT(u, 1.0f);
  }
  // All ones shifted right by 41 is 8388607, the largest draw. The unit therefore stops one
  // lattice step short of 1, which lets a strict comparison with 1.0 accept every draw.
  EXPECT_EQ(Scatter_unit(~uint64_t{0}), 8388607.0f / 8388608.0f);
  EXPECT_EQ(Scatter_unit(0), 0.0f);
}

// ------------------------------------------------------------ Euler_from_normal

struct EulerCase {
  Vec3 normal, up, degrees;
};

TEST(EulerFromNormal, TableOfNamedNormals) {
  // The angles apply as Rz, then Rx, then Ry. For the row {-90, -90, 0}, Rx takes +Y to -Z and Ry
  // takes -Z to +X, which is that row's normal.
  const EulerCase cases[] = {
      {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}},
      {{1, 0, 0}, {0, 1, 0}, {-90, -90, 0}},
      {{1, 1, 0}, {0, 1, 0}, {-45, -90, 0}},
      {{0, 5, 0}, {0, 0, 0}, {0, 0, 0}},   // zero up counts as +Y
      {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}},   // zero normal
      {{0, 1e-7f, 0}, {0, 1, 0}, {0, 0, 0}},  // below the length threshold
  };
  for (const EulerCase& c : cases) {
    const Vec3 e = Euler_from_normal(c.normal, c.up);
    EXPECT_NEAR(e.x, c.degrees.x, 1e-4) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
    EXPECT_NEAR(e.y, c.degrees.y, 1e-4);
    EXPECT_NEAR(e.z, c.degrees.z, 1e-4);
  }
}

// R takes +Y to the unit normal, and +Z to the reference projected onto
// the normal's plane: up, or +Z / +X where the normal runs along up.
void ExpectFrame(Vec3 normal, Vec3 up, Vec3 e) {
  // Unit divides by the length, so this helper needs a nonzero normal. Zero normals are covered by
  // the table test instead.
  const D3 n = Unit(D3{normal.x, normal.y, normal.z});
  // Comparing rotated axes rather than angles avoids the question of which of several equivalent
  // Euler triples was returned.
  const D3 y = RotateEuler(e.x, e.y, e.z, D3{0, 1, 0});
  EXPECT_NEAR(y.x, n.x, 2e-5);
  EXPECT_NEAR(y.y, n.y, 2e-5);
  EXPECT_NEAR(y.z, n.z, 2e-5);
  D3 u = Length(D3{up.x, up.y, up.z}) > 1e-6 ? Unit(D3{up.x, up.y, up.z}) : D3{0, 1, 0};
  // A dot product beyond 0.999 means the normal is within about 2.6 degrees of the up line, in
  // either direction. Projecting up would then leave almost nothing to normalise. The reference
  // becomes +Z, or +X when the normal itself runs along Z: normal and up both {0, 0, 1} give +X.
  if (std::fabs(Dot(n, u)) > 0.999) u = std::fabs(n.z) > 0.999 ? D3{1, 0, 0} : D3{0, 0, 1};
  const double d = Dot(n, u);
  const D3 want = Unit(D3{u.x - d * n.x, u.y - d * n.y, u.z - d * n.z});
  const D3 z = RotateEuler(e.x, e.y, e.z, D3{0, 0, 1});
  // Near the 0.999 limit the projection is only about 0.045 long, so normalising it magnifies
  // rounding by about 22. The tolerance here is wider than the one for +Y.
  EXPECT_NEAR(z.x, want.x, 1e-4);
  EXPECT_NEAR(z.y, want.y, 1e-4);
  EXPECT_NEAR(z.z, want.z, 1e-4);
}

TEST(EulerFromNormal, RandomNormalsStandOnTheNormalAndLeanTowardsUp) {
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> len(0.01f, 100.0f);
  for (int k = 0; k < 2000; ++k) {
    // Draws inside braces are evaluated left to right, so the components take them in a fixed
    // order.
    Vec3 n{g(rng), g(rng), g(rng)};
    const float l = len(rng);
    // The scale runs from 0.01 to 100 because the result must depend on the normal's direction and
    // not on its length.
    n = Vec3_scale(n, l);
    const Vec3 up = k % 3 == 0 ? Vec3{0, 1, 0} : Vec3{g(rng), g(rng), g(rng)};
    ExpectFrame(n, up, Euler_from_normal(n, up));
  }
}

TEST(EulerFromNormal, NormalsAlongUpUseTheFixedReferences) {
  // Each pair is a normal and an up vector. The last normal is not exactly along up, but its unit
  // y is about 0.99955, beyond the 0.999 limit, so it also takes the fixed reference.
  const Vec3 cases[][2] = {
      {{0, 1, 0}, {0, 1, 0}}, {{0, -1, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, 1}},
      {{0, 0, -1}, {0, 0, 1}}, {{1, 0, 0}, {-1, 0, 0}}, {{0.03f, 1, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) ExpectFrame(c[0], c[1], Euler_from_normal(c[0], c[1]));
}

// ------------------------------------------------------------ eight lanes

TEST(EulerFromNormalX8, MatchesTheScalarStepToRounding) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> len(1e-3f, 1e3f);
  int vector_blocks = 0;
  for (int block = 0; block < 500; ++block) {
    float nx[8], ny[8], nz[8], ex[8], ey[8], ez[8];
    const Vec3 up = block % 2 ? Vec3{0, 1, 0} : Vec3{g(rng), g(rng), g(rng)};
    for (int k = 0; k < 8; ++k) {
      const float l = len(rng);
      nx[k] = g(rng) * l;
      ny[k] = g(rng) * l;
      nz[k] = g(rng) * l;
    }
    // The return value is 1 when the block ran in vector form and 0 when it fell back, so the sum
    // counts vector blocks.
    vector_blocks += Euler_from_normal_x8(nx, ny, nz, up, ex, ey, ez);
    for (int k = 0; k < 8; ++k) {
      const Vec3 e = Euler_from_normal(Vec3{nx[k], ny[k], nz[k]}, up);
      // The raw angles are compared, so both forms must also pick the same representative of an
      // angle: 180 against -180 would fail here.
      ASSERT_NEAR(ex[k], e.x, 2e-4) << block << ":" << k;
      ASSERT_NEAR(ey[k], e.y, 2e-4) << block << ":" << k;
      ASSERT_NEAR(ez[k], e.z, 2e-4) << block << ":" << k;
    }
  }
  // Without this floor, a version that always fell back to the scalar step would pass the
  // comparisons above. Up to 49 of the 500 blocks may fall back.
  EXPECT_GT(vector_blocks, 450);
}

TEST(EulerFromNormalX8, DegenerateLanesSendTheBlockThroughTheScalarStep) {
  struct Case {
    const char* what;
    Vec3 odd;
  };
  const Case cases[] = {
      {"zero normal", {0, 0, 0}},
      {"huge normal", {1e16f, 0, 0}},
      {"NaN normal", {NAN, 0, 1}},
      {"gimbal (normal across up)", {1, 0, 0}},
  };
  for (const Case& c : cases) {
    float nx[8], ny[8], nz[8], ex[8], ey[8], ez[8];
    for (int k = 0; k < 8; ++k) {
      // The other seven lanes hold ordinary normals, with x from 0.3 to 1.0 and z from 0 to -1.4.
      // Lane 3 alone therefore has to force the fallback.
      nx[k] = 0.3f + 0.1f * k;
      ny[k] = 0.5f;
      nz[k] = -0.2f * k;
    }
    nx[3] = c.odd.x;
    ny[3] = c.odd.y;
    nz[3] = c.odd.z;
    EXPECT_EQ(Euler_from_normal_x8(nx, ny, nz, Vec3{0, 1, 0}, ex, ey, ez), 0) << c.what;
    for (int k = 0; k < 8; ++k) {
      const Vec3 e = Euler_from_normal(Vec3{nx[k], ny[k], nz[k]}, Vec3{0, 1, 0});
      // The fallback is the scalar step itself, bit for bit.
      EXPECT_EQ(std::memcmp(&ex[k], &e.x, 4), 0) << c.what << " lane " << k;
      // Comparing bytes lets a NaN result match itself, which == would not, and it tells -0 from
      // +0.
      EXPECT_EQ(std::memcmp(&ey[k], &e.y, 4), 0) << c.what << " lane " << k;
      EXPECT_EQ(std::memcmp(&ez[k], &e.z, 4), 0) << c.what << " lane " << k;
    }
  }
}

TEST(AtanX8, FollowsAtanOverTheWholeLine) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> e(-20.0f, 20.0f);
  for (int block = 0; block < 2000; ++block) {
    float x[8], out[8];
    // The exponent is uniform in [-20, 20], so magnitudes from about 1e-6 to 1e6 are covered
    // evenly by scale. The second draw supplies only the sign. The order of the two draws is
    // unspecified, but both have the same distribution.
    for (float& v : x) v = std::copysign(std::exp2(e(rng)), e(rng));
    Atan_x8(x, out);
    for (int k = 0; k < 8; ++k) ASSERT_NEAR(out[k], std::atan(static_cast<double>(x[k])), 4e-7) << x[k];
  }
  float special[8] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e30f, 0.5f, 2.0f};
  float out[8];
  Atan_x8(special, out);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[k], std::atan(static_cast<double>(special[k])), 3e-7);
  // EXPECT_NEAR treats -0 and +0 as equal, so the sign of the zero needs its own check.
  EXPECT_TRUE(std::signbit(out[1]));
}

TEST(AtanX8, ANonFiniteLaneSendsEveryLaneThroughTheLibrary) {
  float x[8] = {0.3f, 7.0f, -2.5f, INFINITY, 0.9f, -0.1f, 1.5f, 40.0f};
  float out[8];
  Atan_x8(x, out);
  // Exact equality in the finite lanes shows that they too went through std::atan, since the
  // vector form is held only to a tolerance.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], std::atan(x[k]));
  x[3] = NAN;
  Atan_x8(x, out);
  EXPECT_TRUE(std::isnan(out[3]));
  EXPECT_EQ(out[0], std::atan(x[0]));
}

// ------------------------------------------------------------ placements

TEST(PointsPlace, NormalisesTheNormalScalesTheAnglesAndEnables) {
  TestSet s(3);
  PointsRecord& p = s->points;
  // The bit is cleared first so that the check below shows the placement itself setting it.
  BitArray_set(&p.enabled, 1, 0);
  const uint64_t revisions[] = {p.positions_revision, p.mask_revision, p.orientation_revision};
  Vec3 n{3, 0, 0};
  // The full rotation for a +X normal is {-90, -90, 0}, and align 0.5 halves it to {-45, -45, 0}.
  // The normal is passed by pointer because its unit form is written back to the caller.
  EXPECT_EQ(Points_place(&p, 1, Vec3{1, 2, 3}, &n, Vec3{0, 1, 0}, 0.5f, 2.0f), 1);
  EXPECT_EQ(n.x, 1.0f);
  EXPECT_EQ(VectorArray_get(&p.normals, 1).x, 1.0f);
  const Vec3 r = VectorArray_get(&p.rotations, 1);
  EXPECT_NEAR(r.x, -45.0f, 1e-4);
  EXPECT_NEAR(r.y, -45.0f, 1e-4);
  EXPECT_EQ(VectorArray_get(&p.scales, 1).z, 2.0f);
  EXPECT_EQ(VectorArray_get(&p.positions, 1).y, 2.0f);
  EXPECT_EQ(BitArray_get(&p.enabled, 1), 1);
  // A placement writes the position, enable bit and rotation without advancing these three
  // revisions, so code that relies on them has to advance them itself.
  EXPECT_EQ(p.positions_revision, revisions[0]);
  EXPECT_EQ(p.mask_revision, revisions[1]);
  EXPECT_EQ(p.orientation_revision, revisions[2]);
  // No usable normal: +Y and no rotation; align clamps to [0, 1].
  Vec3 tiny{1e-11f, 0, 0};
  Points_place(&p, 2, Vec3{0, 0, 0}, &tiny, Vec3{0, 1, 0}, 7.0f, 1.0f);
  EXPECT_EQ(tiny.y, 1.0f);
  EXPECT_EQ(VectorArray_get(&p.rotations, 2).x, 0.0f);
  Vec3 side{0, 0, 1};
  // Unclamped, align 7 would multiply the angles by seven. Clamped to 1, it gives exactly the
  // rotation of Euler_from_normal.
  Points_place(&p, 0, Vec3{0, 0, 0}, &side, Vec3{0, 1, 0}, 7.0f, 1.0f);
  const Vec3 full = Euler_from_normal(Vec3{0, 0, 1}, Vec3{0, 1, 0});
  EXPECT_EQ(VectorArray_get(&p.rotations, 0).y, full.y);
  // The sign of a half turn is left open, hence the absolute value.
  EXPECT_NEAR(std::fabs(full.y), 180.0f, 1e-4);
}

// Centroids of the n^2 sub-triangles, from the lattice corners in double.
std::vector<D3> LatticeCentroids(D3 a, D3 b, D3 c, int n) {
  // Step i moves towards a and j towards b, and the rest of the weight stays on c. So at(0, 0) is
  // c, at(n, 0) is a and at(0, n) is b.
  auto at = [&](int i, int j) {
    const double wa = static_cast<double>(i) / n, wb = static_cast<double>(j) / n, wc = 1 - wa - wb;
    return D3{wa * a.x + wb * b.x + wc * c.x, wa * a.y + wb * b.y + wc * c.y, wa * a.z + wb * b.z + wc * c.z};
  };
  auto mean = [](D3 p, D3 q, D3 r) { return D3{(p.x + q.x + r.x) / 3, (p.y + q.y + r.y) / 3, (p.z + q.z + r.z) / 3}; };
  std::vector<D3> out;
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n - j; ++k) {
      out.push_back(mean(at(j, k), at(j + 1, k), at(j, k + 1)));
      // The inverted triangle beside an upright one exists except at the end of each row. That
      // makes n(n+1)/2 upright and n(n-1)/2 inverted ones, n^2 together: 6 + 3 = 9 for n = 3. The
      // order of the pushes matters, as the test compares by index.
      if (j + k + 1 < n) out.push_back(mean(at(j + 1, k), at(j + 1, k + 1), at(j, k + 1)));
    }
  return out;
}

TEST(PointsPlaceTriangleGrid, PlacesTheSubTriangleCentroidsInOrder) {
  const Vec3 a{0, 0, 0}, b{4, 0, 0}, c{0, 0, 3};
  const Vec3 up{0, 0, 1};
  for (int n : {1, 2, 3, 5}) {
    TestSet s(40);
    uint64_t placed = 0;
    // The corner normals differ in length but share a direction, so each blended normal must come
    // out as unit +Y. With keep 1 and no stream, every candidate is placed without a draw.
    Points_place_triangle_grid(&s->points, &placed, 40, a, b, c, Vec3{0, 1, 0}, Vec3{0, 2, 0}, Vec3{0, 3, 0}, up,
                               1.0f, 0.5f, n, 1.0f, nullptr);
    const std::vector<D3> want = LatticeCentroids(D3{0, 0, 0}, D3{4, 0, 0}, D3{0, 0, 3}, n);
    ASSERT_EQ(placed, want.size());
    ASSERT_EQ(placed, static_cast<uint64_t>(n * n));
    for (uint64_t i = 0; i < placed; ++i) {
      const Vec3 p = VectorArray_get(&s->points.positions, i);
      EXPECT_NEAR(p.x, want[i].x, 1e-5);
      EXPECT_NEAR(p.z, want[i].z, 1e-5);
      EXPECT_NEAR(VectorArray_get(&s->points.normals, i).y, 1.0f, 1e-6);
      EXPECT_EQ(VectorArray_get(&s->points.scales, i).x, 0.5f);
    }
  }
}

TEST(PointsPlaceTriangleGrid, KeepDrawsOncePerCandidateAndTheLimitOnlyStopsWriting) {
  const int n = 6;
  TestSet s(100);
  uint64_t placed = 0;
  uint64_t stream = Scatter_stream_start(99);
  Points_place_triangle_grid(&s->points, &placed, 5, Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1},
                             Vec3{0, 0, 1}, Vec3{0, 0, 1}, Vec3{0, 1, 0}, 1.0f, 1.0f, n, 0.4f, &stream);
  RefSplitMix64 ref{99};
  uint64_t kept = 0;
  // A candidate stays when its draw is at most the keep value. The double 0.4 and the float 0.4f
  // both fall between lattice steps 3355443 and 3355444, so the oracle and the code decide alike.
  for (int k = 0; k < n * n; ++k) kept += ref.NextUnit() <= 0.4;
  EXPECT_EQ(placed, kept);
  // Equal end states mean all 36 candidates took a draw, including the rejected ones and those
  // past the limit. The stream position thus doesn't depend on the limit.
  EXPECT_EQ(stream, ref.state);
  // Only the first five were written; the sixth slot keeps the fixture's.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 5).x, 5.0f);
  uint64_t none = 0;
  Points_place_triangle_grid(&s->points, &none, 5, Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1},
                             Vec3{0, 0, 1}, Vec3{0, 0, 1}, Vec3{0, 1, 0}, 1.0f, 1.0f, 0, 1.0f, nullptr);
  EXPECT_EQ(none, 0u);
}

// ------------------------------------------------------------ objects

TEST(InstancingAssignObjects, EachInstanceTakesItsDrawModuloThePairCount) {
  TestSet s(50);
  const ObjectPair pairs[] = {{FakeId(1), FakeGeometry(1)}, {FakeId(2), nullptr}, {FakeId(1), FakeGeometry(3)}};
  ASSERT_EQ(Instancing_assign_objects(s.get(), pairs, 3, 0), 1);
  EXPECT_EQ(s->object_count, 3u);  // no deduplication
  RefSplitMix64 ref{1};
  // The index comes from the full 64-bit output modulo 3, not from a unit draw, with one output
  // per instance in index order.
  for (uint64_t i = 0; i < 50; ++i) EXPECT_EQ(s->source_index.data[i], static_cast<int32_t>(ref.Next() % 3));
  EXPECT_EQ(s->objects[2].geometry, FakeGeometry(3));
  EXPECT_EQ(s->objects[1].weight, 1.0f);
}

TEST(InstancingAssignObjects, RefusesWhatItCannotAssign) {
  TestSet s(4);
  const ObjectPair pair{FakeId(1), nullptr};
  EXPECT_EQ(Instancing_assign_objects(nullptr, &pair, 1, 1), 0);
  EXPECT_EQ(Instancing_assign_objects(s.get(), nullptr, 1, 1), 0);
  EXPECT_EQ(Instancing_assign_objects(s.get(), &pair, 0, 1), 0);
  // Three source indices for four instances break the one-per-instance rule, so the assignment is
  // refused.
  s->source_index.count = 3;
  EXPECT_EQ(Instancing_assign_objects(s.get(), &pair, 1, 1), 0);
}

// ------------------------------------------------------------ attributes

TEST(PointsAttributes, AddZeroFillsPointAttributesAndAdvancesTheOrientationRevision) {
  TestSet s(5);
  PointsRecord& p = s->points;
  const uint64_t r0 = p.orientation_revision;
  // An unsupported domain is refused before anything changes, so the revision stays where it was.
  EXPECT_EQ(Points_add_attribute(&p, "a", kAttributeInt64, 2), nullptr);
  EXPECT_EQ(p.orientation_revision, r0);
  AttributeEntry* e = Points_add_attribute(&p, "a", kAttributeFloat3, kPointsDomain);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 5u);
  const float* f = static_cast<const float*>(e->data);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(f[i], 0.0f);
  EXPECT_EQ(p.orientation_revision, r0 + 1);
  EXPECT_EQ(Points_remove_attribute(&p, "b", kPointsDomain), 0);
  EXPECT_EQ(p.orientation_revision, r0 + 1);
  EXPECT_EQ(Points_remove_attribute(&p, "a", kPointsDomain), 1);
  EXPECT_EQ(p.orientation_revision, r0 + 2);
  EXPECT_EQ(AttributeTable_find(&p.attributes, "a", kPointsDomain), nullptr);
  p.orientation_revision = UINT64_MAX;
  ASSERT_NE(Points_add_attribute(&p, "c", kAttributeInt64, kPointsDomain), nullptr);
  // The revision wraps from its maximum to 1 and skips 0.
  EXPECT_EQ(p.orientation_revision, 1u);
}

TEST(ScatterOptionsInit, GivesTheDocumentedDefaults) {
  ScatterOptions o;
  // Filling the struct with 0xab first makes a field that the initialiser leaves unset show up as
  // nonzero garbage.
  std::memset(&o, 0xab, sizeof o);
  ScatterOptions_init(&o);
  EXPECT_EQ(o.density, 0.25f);
  EXPECT_EQ(o.attempts, 10);
  EXPECT_EQ(o.seed, 1337u);
  EXPECT_EQ(o.up[0], 0.0f);
  EXPECT_EQ(o.up[1], 1.0f);
  EXPECT_EQ(o.variation, -1.0f);
  EXPECT_EQ(o.weights, nullptr);
  EXPECT_EQ(o.pad0 | o.pad1 | o.pad2 | o.remap_weights | o.max_count, 0u);
  ScatterOptions_init(nullptr);
}

}  // namespace
}  // namespace brim::test

// Dart throwing: darts lie on their triangles, follow the area and weight
// densities, depend only on seed and key (so lists extend and do not depend
// on the worker count), and the vector path matches the scalar rule.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <vector>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::Rng;
using test::TriMesh;

// A bumpy grid: triangles of varied size and orientation.
TriMesh BumpyGrid(uint32_t n, uint64_t seed = 1) {
  TriMesh m = test::TriMesh_grid(n, n);
  Rng r(seed);
  for (Vec3& p : m.points) {
    // Grid columns lie one unit apart and x moves by at most 0.3, so neighbouring columns stay at
    // least 0.4 apart and no triangle flips or collapses. The grid's flat normals are kept.
    p.x += r.uniform(-0.3f, 0.3f);
    p.z = r.uniform(-1.0f, 1.0f);
  }
  return m;
}

// One dart gathered from the context's parallel arrays. Equality is exact on each float, so a NaN
// anywhere makes two otherwise equal lists differ.
struct Dart {
  uint32_t t;
  float b0, b1, x, y, z, s;
  uint32_t id;
  bool operator==(const Dart& o) const {
    return t == o.t && b0 == o.b0 && b1 == o.b1 && x == o.x && y == o.y && z == o.z && s == o.s && id == o.id;
  }
};

// Copies the list out of the context. The next throw writes to the same arrays, so a test that
// compares two throws must take its copy in between.
std::vector<Dart> Darts(const PoissonSamplerContext* c) {
  std::vector<Dart> out(c->dart_count);
  for (uint64_t i = 0; i < c->dart_count; ++i) {
    // The triangle index is stored as raw bits in the x float of dart_records and must be read
    // back with FloatToBits, not converted as a number. The y and z floats hold b0 and b1.
    out[i] = Dart{test::FloatToBits(c->dart_records.x.data[i]), c->dart_records.y.data[i], c->dart_records.z.data[i],
                  c->dart_positions.x.data[i], c->dart_positions.y.data[i], c->dart_positions.z.data[i],
                  c->dart_scales.data[i], c->dart_ids[i]};
  }
  return out;
}

// An ASSERT here returns only from this helper, so the calling test carries on after a failure.
// The index is checked against triangle_count before it is used to read the corners.
void ExpectOnSurface(const PoissonSamplerContext* c) {
  for (uint64_t i = 0; i < c->dart_count; ++i) {
    const uint32_t t = test::FloatToBits(c->dart_records.x.data[i]);
    ASSERT_LT(t, c->triangle_count) << i;
    const float b0 = c->dart_records.y.data[i], b1 = c->dart_records.z.data[i], b2 = 1.0f - b0 - b1;
    ASSERT_GE(b0, 0.0f) << i;
    ASSERT_GE(b1, 0.0f) << i;
    // b2 is not stored but found by subtraction, so rounding may leave it a little below zero. The
    // stored b0 and b1 get no such allowance.
    ASSERT_GE(b2, -1e-6f) << i;
    const uint32_t* k = c->triangle_indices + 3 * t;
    const double x = b0 * c->px[k[0]] + b1 * c->px[k[1]] + b2 * c->px[k[2]];
    const double y = b0 * c->py[k[0]] + b1 * c->py[k[1]] + b2 * c->py[k[2]];
    const double z = b0 * c->pz[k[0]] + b1 * c->pz[k[1]] + b2 * c->pz[k[2]];
    ASSERT_NEAR(c->dart_positions.x.data[i], x, 1e-5) << i;
    ASSERT_NEAR(c->dart_positions.y.data[i], y, 1e-5) << i;
    ASSERT_NEAR(c->dart_positions.z.data[i], z, 1e-5) << i;
  }
}

// Maps random weights so that the weighted table exists.
void MapRandomWeights(PoissonSamplerContext* c, FloatArray* weights, uint64_t seed) {
  Rng r(seed);
  std::vector<float> w(c->vertex_count);
  // About one vertex in ten gets weight exactly 0, so corners without any weight are covered along
  // with those from 0.1 to 5.
  for (float& v : w) v = r.uniform() < 0.1f ? 0.0f : r.uniform(0.1f, 5.0f);
  test::ToFloatArray(w, weights);
  // The key is always 1, and a context reuses its mapping while the key holds. A second call on
  // the same context would therefore keep the first weights; the tests here call this once per
  // context.
  ASSERT_EQ(PoissonSamplerContext_map_weights(c, weights, 1, 1.0f, 1.0f, 1), 1);
}

TEST(PoissonDarts, UnweightedAndWeightedDartsLieOnTheirTriangles) {
  Context c;
  test::Load(c.get(), BumpyGrid(12));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 20000, 3, nullptr, 1.0f, 0), 1);
  EXPECT_EQ(c->dart_count, 20000u);
  ExpectOnSurface(c.get());
  // In a plain throw the id of a dart is its position in the list, unlike the per-triangle mode,
  // where it is a key made from the triangle.
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(c->dart_ids[i], i);
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(c->dart_scales.data[i], 1.0f);

  FloatArray weights{};
  MapRandomWeights(c.get(), &weights, 4);
  // 20001 = 8 * 2500 + 1, so the list is not a whole number of groups of eight and the odd dart at
  // its end is checked too.
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 20001, 3, &c->mapped_weights, c->weight_norm, 0), 1);
  ExpectOnSurface(c.get());
  PodArray_free(AsPod(&weights));
}

TEST(PoissonDarts, SameSeedSameDartsAndLongerListsExtendShorterOnes) {
  Context a, b;
  const TriMesh m = BumpyGrid(6);
  test::Load(a.get(), m);
  test::Load(b.get(), m);
  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 1000, 42, nullptr, 1.0f, 0), 1);
  const std::vector<Dart> first = Darts(a.get());
  // The last argument is the index of the first dart to draw: darts 0 to 999 stay as they are and
  // 1000 to 1999 are added.
  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 2000, 42, nullptr, 1.0f, 1000), 1);
  const std::vector<Dart> extended = Darts(a.get());
  ASSERT_EQ(PoissonSampler_throw_darts(b.get(), 2000, 42, nullptr, 1.0f, 0), 1);
  EXPECT_EQ(Darts(b.get()), extended);
  // The walk is bounded by the 1000 darts of the shorter list, so this compares just the common
  // prefix.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), extended.begin()));

  // A start past the darts held resumes at the end of the list: no gap.
  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 500, 42, nullptr, 1.0f, 0), 1);
  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 2000, 42, nullptr, 1.0f, 1500), 1);
  EXPECT_EQ(Darts(a.get()), extended);

  ASSERT_EQ(PoissonSampler_throw_darts(b.get(), 2000, 43, nullptr, 1.0f, 0), 1);
  const std::vector<Dart> other = Darts(b.get());
  uint32_t same = 0;
  // Two seeds may give the same x by chance, so a few matches are tolerated instead of demanding
  // none.
  for (size_t i = 0; i < other.size(); ++i) same += other[i].x == extended[i].x;
  EXPECT_LT(same, 10u);
}

TEST(PoissonDarts, UnweightedDartsAreUniformOverAreaAndTriangle) {
  TriMesh m;
  // The first triangle has area 1 * 2 / 2 = 1 and the second 3 * 2 / 2 = 3, so the second should
  // receive 3 / 4 of the darts.
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {5, 0, 0}, {8, 0, 0}, {5, 2, 0}};
  m.corners = {0, 1, 2, 3, 4, 5};
  m.normals.assign(6, Vec3{0, 0, 1});
  Context c;
  test::Load(c.get(), m);
  const uint32_t n = 200000;
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), n, 7, nullptr, 1.0f, 0), 1);
  uint32_t second = 0, corner[3] = {0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    second += test::FloatToBits(c->dart_records.x.data[i]) == 1;
    const float b0 = c->dart_records.y.data[i], b1 = c->dart_records.z.data[i];
    // Each corner's sub-triangle of half the edge length holds a quarter of
    // a uniform distribution.
    corner[0] += b0 > 0.5f;
    corner[1] += b1 > 0.5f;
    corner[2] += 1.0f - b0 - b1 > 0.5f;
  }
  // With 200000 darts the standard deviation of each share is about 0.001, so the tolerance of
  // 0.005 is some five deviations wide. The seed is fixed, so the outcome does not vary between
  // runs.
  EXPECT_NEAR(second / static_cast<double>(n), 0.75, 0.005);
  for (uint32_t k : corner) EXPECT_NEAR(k / static_cast<double>(n), 0.25, 0.005);
}

TEST(PoissonDarts, WeightedDartsFollowTheLinearWeight) {
  TriMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.corners = {0, 1, 2};
  m.normals.assign(3, Vec3{0, 0, 1});
  Context c;
  test::Load(c.get(), m);
  const uint32_t n = 100000;
  // Weights (1, 0, 0): density proportional to b0, falling to zero at the
  // opposite edge; b0 is then Beta(2, 2) with mean 1/2.
  FloatArray w{};
  test::ToFloatArray({1.0f, 0.0f, 0.0f}, &w);
  // The weights go in directly, with no mapping call before. With a single triangle the choice of
  // triangle plays no part, and only the position within it is under test.
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), n, 5, &w, 2.0f, 0), 1);
  double mean = 0.0, low = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const float b0 = c->dart_records.y.data[i];
    mean += b0;
    low += b0 < 0.25f;
    // The scale is 1 / sqrt(density), with density = weight * norm clamped to 2^-12..4096, which
    // keeps scales within 1/64..64. For b0 = 0.5 the density is 1 and the scale 1; for b0 = 0.125
    // they are 0.25 and 2.
    const float density = std::fmin(std::fmax(b0 * 2.0f, 0x1p-12f), 4096.0f);
    ASSERT_FLOAT_EQ(c->dart_scales.data[i], 1.0f / std::sqrt(density)) << i;
  }
  EXPECT_NEAR(mean / n, 0.5, 0.005);
  EXPECT_NEAR(low / n, 0.15625, 0.005);  // P(b0 < 1/4) = 3 (1/4)^2 - 2 (1/4)^3

  // Weights (0, 0, 0): every dart takes corner 2, whose share is Beta(2, 2).
  PodArray_free(AsPod(&w));
  test::ToFloatArray({0.0f, 0.0f, 0.0f}, &w);
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), n, 5, &w, 1.0f, 0), 1);
  mean = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    mean += 1.0f - c->dart_records.y.data[i] - c->dart_records.z.data[i];
    // 1 / sqrt(2^-12) = 2^6 = 64 is exact in float, so equality can be asked for.
    ASSERT_EQ(c->dart_scales.data[i], 64.0f);  // density clamped to 2^-12
  }
  EXPECT_NEAR(mean / n, 0.5, 0.005);
  PodArray_free(AsPod(&w));
}

TEST(PoissonDarts, VectorPathMatchesTheScalarRule) {
  Context c;
  test::Load(c.get(), BumpyGrid(30, 9));
  FloatArray weights{};
  MapRandomWeights(c.get(), &weights, 10);
  // The seeds include both ends of the 32-bit range, 0 and all bits set.
  for (uint32_t seed : {0u, 1337u, 0xFFFFFFFFu}) {
    for (uint32_t first = 0; first < 40000; first += 8) {
      PoissonDart eight[8];
      PoissonDart_draw_weighted8(c.get(), seed, first, c->mapped_weights.data, c->weight_norm, eight);
      for (uint32_t k = 0; k < 8; ++k) {
        const PoissonDart s =
            PoissonDart_draw(c.get(), seed, first + k, 0xFFFFFFFFu, c->mapped_weights.data, c->weight_norm);
        // The triangle must agree exactly, since another triangle would put the dart somewhere
        // else entirely. The float results may differ by rounding between the two paths and get
        // tolerances.
        ASSERT_EQ(eight[k].triangle, s.triangle) << first + k;
        ASSERT_NEAR(eight[k].b0, s.b0, 1e-6f);
        ASSERT_NEAR(eight[k].b1, s.b1, 1e-6f);
        ASSERT_NEAR(eight[k].x, s.x, 1e-5f);
        ASSERT_NEAR(eight[k].y, s.y, 1e-5f);
        ASSERT_NEAR(eight[k].z, s.z, 1e-5f);
        // Scales can span several powers of two, so the tolerance is relative to the scalar value.
        ASSERT_NEAR(eight[k].scale, s.scale, 1e-6f * s.scale);
      }
    }
  }
  PodArray_free(AsPod(&weights));
}

TEST(PoissonDarts, ThrowRefusesMalformedWeights) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(2, 2));
  FloatArray w{};
  // A weight array needs exactly one value per vertex; this one is a single value short.
  test::ToFloatArray(std::vector<float>(c->vertex_count - 1, 1.0f), &w);
  EXPECT_EQ(PoissonSampler_throw_darts(c.get(), 10, 1, &w, 1.0f, 0), 0);
  EXPECT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 1, 4.0f, 10, &w, 1.0f), 0);
  EXPECT_EQ(PoissonSampler_throw_darts(nullptr, 10, 1, nullptr, 1.0f, 0), 0);
  PodArray_free(AsPod(&w));
}

TEST(PoissonDarts, PerTriangleCountsRoundTheExpectedNumberRandomly) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(40, 40));  // 3200 triangles of area 1/2
  // A density of 5 on triangles of area 1/2 expects 2.5 darts each, so each triangle gets 2 or 3,
  // with even odds.
  ASSERT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 11, 5.0f, 1, nullptr, 1.0f), 1);
  std::map<uint32_t, uint32_t> per_triangle;
  for (uint64_t i = 0; i < c->dart_count; ++i) {
    const uint32_t t = test::FloatToBits(c->dart_records.x.data[i]);
    // e is the number of darts already seen on t. The id is built from the triangle and this
    // ordinal, so it does not depend on how many darts other triangles received.
    const uint32_t e = per_triangle[t]++;
    ASSERT_EQ(c->dart_ids[i], PoissonDart_triangle_key(t, e)) << i;
  }
  ExpectOnSurface(c.get());
  uint32_t twos = 0, threes = 0;
  for (const auto& [t, count] : per_triangle) {
    ASSERT_TRUE(count == 2 || count == 3) << t;
    (count == 2 ? twos : threes) += 1;
  }
  // A triangle without darts never enters the map, so the total of 3200 is what proves that none
  // was left out.
  EXPECT_EQ(twos + threes, 3200u);
  EXPECT_NEAR(threes / 3200.0, 0.5, 0.05);
  // Darts of a triangle are contiguous, triangles in order.
  uint32_t previous = 0;
  for (uint64_t i = 0; i < c->dart_count; ++i) {
    const uint32_t t = test::FloatToBits(c->dart_records.x.data[i]);
    // Indices that never decrease give both properties at once: a triangle that came back later
    // would need a step down.
    ASSERT_GE(t, previous);
    previous = t;
  }

  // The copy is made before d goes out of scope and frees its arrays. EXPECT is used because
  // ASSERT needs a function returning void, and this lambda returns the list.
  const std::vector<Dart> again = [&] {
    Context d;
    test::Load(d.get(), test::TriMesh_grid(40, 40));
    EXPECT_EQ(PoissonSampler_throw_darts_per_triangle(d.get(), 11, 5.0f, 1, nullptr, 1.0f), 1);
    return Darts(d.get());
  }();
  EXPECT_EQ(Darts(c.get()), again);
}

TEST(PoissonDarts, PerTriangleUsesOnlyMarkedTrianglesWhenClipping) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  // The marked list and the clip flag are set by hand, so the test needs no outline.
  test::ToIntArray({5, 6, 20}, &c->marked_triangles);
  c->clip_active = 1;
  ASSERT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 2, 20.0f, 1, nullptr, 1.0f), 1);
  // At density 20 and area 1/2 each of the three marked triangles expects 10 darts, 30 in all; 27
  // leaves some slack.
  EXPECT_GE(c->dart_count, 27u);
  for (uint64_t i = 0; i < c->dart_count; ++i) {
    const uint32_t t = test::FloatToBits(c->dart_records.x.data[i]);
    ASSERT_TRUE(t == 5 || t == 6 || t == 20) << t;
  }
  EXPECT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 2, 0.0f, 1, nullptr, 1.0f), 0);
  EXPECT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 2, 20.0f, 0, nullptr, 1.0f), 0);
  EXPECT_EQ(PoissonSampler_throw_darts_per_triangle(c.get(), 2, 1e-9f, 1, nullptr, 1.0f), 0);  // no dart
}

TEST(PoissonDarts, RetainedIdsOutrankEveryOther) {
  Context c;
  // An open-addressing table in which ~0 marks an empty slot. Each id starts at its hashed slot
  // and steps forward past occupied ones; the wrap with & 15 relies on the size being a power of
  // two.
  std::vector<uint64_t> slots(16, ~0ull);
  for (uint32_t id : {5u, 77u, 1234567u}) {
    uint64_t s = PoissonRetain_slot(id, 16);
    while (slots[s] != ~0ull) s = (s + 1) & 15;
    slots[s] = id;
  }
  const uint32_t plain5 = PoissonSamplerContext_dart_priority(c.get(), 5, 9);
  const uint32_t plain6 = PoissonSamplerContext_dart_priority(c.get(), 6, 9);
  // A null context behaves like one without a retained set.
  EXPECT_EQ(PoissonSamplerContext_dart_priority(nullptr, 5, 9), plain5);
  EXPECT_NE(PoissonSamplerContext_dart_priority(c.get(), 5, 10), plain5);
  // The context only points at the test's vector here. All three fields are needed: the slots,
  // their number and the count of ids held.
  c->retain_slots = slots.data();
  c->retain_slot_count = 16;
  c->retain_count = 3;
  for (uint32_t id : {5u, 77u, 1234567u}) EXPECT_EQ(PoissonSamplerContext_retain_contains(c.get(), id), 1) << id;
  EXPECT_EQ(PoissonSamplerContext_retain_contains(c.get(), 6), 0);
  // While a set is present, the top bit is set for ids in it and cleared for all others. The
  // largest outside priority, 0x7fffffff, is thus still below the smallest kept one, 0x80000000,
  // in unsigned order.
  EXPECT_EQ(PoissonSamplerContext_dart_priority(c.get(), 5, 9), plain5 | 0x80000000u);
  EXPECT_EQ(PoissonSamplerContext_dart_priority(c.get(), 6, 9), plain6 & 0x7fffffffu);
  // Whatever their hashed priorities, kept ids beat every id outside the set.
  uint32_t lowest_kept = ~0u;
  for (uint32_t id : {5u, 77u, 1234567u})
    lowest_kept = std::min(lowest_kept, PoissonSamplerContext_dart_priority(c.get(), id, 9));
  for (uint32_t id = 0; id < 4096; ++id) {
    // The third kept id, 1234567, lies beyond this loop's range and needs no skip.
    if (id == 5 || id == 77) continue;
    EXPECT_LT(PoissonSamplerContext_dart_priority(c.get(), id, 9), lowest_kept) << id;
  }
  c->retain_count = 0;  // an empty set holds nothing
  EXPECT_EQ(PoissonSamplerContext_dart_priority(c.get(), 5, 9), plain5);
  // c was declared before slots and so is destroyed after it. The pointer is cleared so that
  // freeing the context does not meet memory the vector has already released.
  c->retain_slots = nullptr;
  c->retain_slot_count = 0;
}

TEST(PoissonDarts, DartListsDoNotDependOnWorkerCount) {
  const TriMesh m = BumpyGrid(150, 3);  // 45,000 triangles
  Context a, b;
  test::Load(a.get(), m);
  test::Load(b.get(), m);
  FloatArray wa{}, wb{};
  MapRandomWeights(a.get(), &wa, 8);
  // Both contexts get the same weights, as seed and vertex count agree, but this mapping runs
  // inline. The weighted comparison below therefore covers the mapping and its table as well as
  // the throw.
  test::Serially([&] { MapRandomWeights(b.get(), &wb, 8); });

  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 100003, 21, nullptr, 1.0f, 0), 1);
  // An ASSERT inside the lambda leaves only the lambda, so Serially still restores the previous
  // setting.
  test::Serially([&] { ASSERT_EQ(PoissonSampler_throw_darts(b.get(), 100003, 21, nullptr, 1.0f, 0), 1); });
  EXPECT_EQ(Darts(a.get()), Darts(b.get()));

  ASSERT_EQ(PoissonSampler_throw_darts(a.get(), 100003, 21, &a->mapped_weights, a->weight_norm, 0), 1);
  test::Serially([&] {
    ASSERT_EQ(PoissonSampler_throw_darts(b.get(), 100003, 21, &b->mapped_weights, b->weight_norm, 0), 1);
  });
  EXPECT_EQ(Darts(a.get()), Darts(b.get()));

  // Counts vary with triangle area here, so the place where a triangle's darts begin depends on
  // the counts of all triangles before it.
  ASSERT_EQ(PoissonSampler_throw_darts_per_triangle(a.get(), 21, 3.3f, 1, nullptr, 1.0f), 1);
  test::Serially([&] { ASSERT_EQ(PoissonSampler_throw_darts_per_triangle(b.get(), 21, 3.3f, 1, nullptr, 1.0f), 1); });
  EXPECT_EQ(Darts(a.get()), Darts(b.get()));
  PodArray_free(AsPod(&wa));
  PodArray_free(AsPod(&wb));
}

}  // namespace
}  // namespace brim

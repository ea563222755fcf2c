// Triangle areas and alias tables: the tables reproduce their weights, draws
// follow them, and totals do not depend on the worker count.
#include <gtest/gtest.h>

#include <vector>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::Rng;

// The probability with which a table returns each item, read off the table.
std::vector<double> Implied(const FloatArray& prob, const IntArray& alias) {
  const uint64_t n = prob.count;
  std::vector<double> p(n, 0.0);
  for (uint64_t j = 0; j < n; ++j) {
    // Each column is chosen with probability 1 / n, then keeps its own item with probability
    // prob[j] and otherwise gives its alias. For weights 1 and 3, prob {0.5, 1} with alias[0] = 1
    // gives item 0 0.5 / 2 = 0.25 and item 1 the other 0.75.
    p[j] += prob.data[j] / static_cast<double>(n);
    // The alias is used as an index even where prob is 1 and its share is 0, so it must be a valid
    // item in all columns.
    p[static_cast<uint32_t>(alias.data[j])] += (1.0 - prob.data[j]) / static_cast<double>(n);
  }
  return p;
}

// Owns both arrays and frees them at the end of the scope. It must not be copied, since both
// copies would free the same memory.
struct Table {
  FloatArray prob{};
  IntArray alias{};
  ~Table() {
    PodArray_free(AsPod(&prob));
    PodArray_free(AsPod(&alias));
  }
};

std::vector<float> MixedWeights(uint32_t n, uint64_t seed) {
  Rng r(seed);
  std::vector<float> w(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Drawn even where the weight will be 0, so the random sequence stays in step with the index.
    // The first matching rule below wins: item 77 is zero, and item 91, a multiple of 7 and 13, is
    // tiny.
    const float u = r.uniform();
    // Zeros, tiny, ordinary and dominant weights.
    w[i] = i % 11 == 0 ? 0.0f : (i % 7 == 0 ? 1e-4f * u : (i % 13 == 0 ? 50.0f * u : u));
  }
  return w;
}

double Sum(const std::vector<float>& w) {
  // Summed in double and in index order; AliasTable_build takes this total from its caller.
  double s = 0.0;
  for (float v : w) s += v;
  return s;
}

TEST(AliasTable, ReproducesItsWeightsExactly) {
  for (uint32_t n : {1u, 2u, 3u, 17u, 1000u, 40000u}) {
    SCOPED_TRACE(n);
    const std::vector<float> w = MixedWeights(n, n);
    const double total = Sum(w);
    // With n = 1 the only item is index 0, whose weight is 0, so there is nothing to build.
    if (!(total > 0)) continue;
    Table t;
    ASSERT_EQ(AliasTable_build(w.data(), n, total, &t.prob, &t.alias), 1);
    ASSERT_EQ(t.prob.count, n);
    const std::vector<double> p = Implied(t.prob, t.alias);
    for (uint32_t i = 0; i < n; ++i) {
      // The tolerance scales with the mean probability 1 / n: for 40000 items it is 2.5e-9.
      EXPECT_NEAR(p[i], w[i] / total, 1e-4 / n) << i;
      EXPECT_GE(t.prob.data[i], 0.0f);
      EXPECT_LE(t.prob.data[i], 1.0f);
      if (w[i] == 0.0f) {
        // An exact 0 needs both a prob of 0 in the item's own column and no other column passing a
        // share to it.
        EXPECT_EQ(p[i], 0.0) << "a zero weight is never drawn";
      }
    }
  }
}

TEST(AliasTable, DrawsFollowTheWeightsChiSquare) {
  const uint32_t n = 50;
  const std::vector<float> w = MixedWeights(n, 99);
  const double total = Sum(w);
  Table t;
  ASSERT_EQ(AliasTable_build(w.data(), n, total, &t.prob, &t.alias), 1);
  const uint32_t draws = 1000000;
  std::vector<uint64_t> counts(n, 0);
  Rng r(12345);
  for (uint32_t i = 0; i < draws; ++i) {
    // Two declarators fix the order of the draws, which two calls inside one argument list would
    // not. The first number picks the column, the second decides between item and alias.
    const float u1 = r.uniform(), u2 = r.uniform();
    const uint32_t k = AliasTable_draw(&t.prob, &t.alias, n, u1, u2);
    ASSERT_LT(k, n);
    ++counts[k];
  }
  double chi2 = 0.0;
  uint32_t df = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double expected = draws * (w[i] / total);
    if (expected == 0.0) {
      EXPECT_EQ(counts[i], 0u);
      continue;
    }
    // The chi-square approximation is poor for small expected counts, so these items add neither
    // to the sum nor to the degrees of freedom.
    if (expected < 5.0) continue;
    chi2 += (counts[i] - expected) * (counts[i] - expected) / expected;
    ++df;
  }
  // Fixed seed: deterministic; the bound is p < 1e-5 for ~40 degrees of
  // freedom, so only a wrong table fails it.
  EXPECT_LT(chi2, 2.5 * df) << "df " << df;
}

TEST(AliasTable, SingleItemAndRefusals) {
  const float one = 0.3f;
  Table t;
  ASSERT_EQ(AliasTable_build(&one, 1, 0.3, &t.prob, &t.alias), 1);
  EXPECT_EQ(t.prob.data[0], 1.0f);
  EXPECT_EQ(t.alias.data[0], 0);

  const float w[3] = {1, 2, 3};
  // Refused in turn: no weights, no items, a zero total, a negative total and a missing output
  // array.
  EXPECT_EQ(AliasTable_build(nullptr, 3, 6.0, &t.prob, &t.alias), 0);
  EXPECT_EQ(AliasTable_build(w, 0, 6.0, &t.prob, &t.alias), 0);
  EXPECT_EQ(AliasTable_build(w, 3, 0.0, &t.prob, &t.alias), 0);
  EXPECT_EQ(AliasTable_build(w, 3, -1.0, &t.prob, &t.alias), 0);
  EXPECT_EQ(AliasTable_build(w, 3, 6.0, nullptr, &t.alias), 0);
}

TEST(AliasTable, DrawWithoutAMatchingTableIsUniform) {
  Table t;
  const float w[4] = {0, 0, 0, 1};
  ASSERT_EQ(AliasTable_build(w, 4, 1.0, &t.prob, &t.alias), 1);
  // 0.1 x 4 = 0.4 picks column 0. Its weight is 0, so its prob is 0 and the draw goes to the
  // alias, item 3, the only one with weight.
  EXPECT_EQ(AliasTable_draw(&t.prob, &t.alias, 4, 0.1f, 0.5f), 3u);
  // A table of another length: the column itself.
  EXPECT_EQ(AliasTable_draw(&t.prob, &t.alias, 8, 0.1f, 0.5f), 0u);
  // 0.99 x 8 = 7.92 gives column 7. An input of exactly 1 would give 8, one past the end, and is
  // clamped in the next check.
  EXPECT_EQ(AliasTable_draw(nullptr, nullptr, 8, 0.99f, 0.5f), 7u);
  EXPECT_EQ(AliasTable_draw(nullptr, nullptr, 8, 1.0f, 0.5f), 7u);  // clamped
  EXPECT_EQ(AliasTable_draw(nullptr, nullptr, 0, 0.5f, 0.5f), 0u);
}

// Two triangles of areas 1 and 3 (weights 1, 1, 1, 1): the second is picked
// three times as often.
TEST(PoissonSamplerContext, AreaTablePicksInProportionToArea) {
  test::TriMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {5, 0, 0}, {8, 0, 0}, {5, 2, 0}};
  m.corners = {0, 1, 2, 3, 4, 5};
  m.normals.assign(6, Vec3{0, 0, 1});
  Context c;
  test::Load(c.get(), m);
  ASSERT_EQ(c->triangle_count, 2u);
  EXPECT_EQ(c->triangle_areas.data[0], 1.0f);
  EXPECT_EQ(c->triangle_areas.data[1], 3.0f);
  const std::vector<double> p = Implied(c->area_alias_prob, c->area_alias_index);
  EXPECT_NEAR(p[0], 0.25, 1e-7);
  EXPECT_NEAR(p[1], 0.75, 1e-7);

  Rng r(5);
  uint32_t second = 0;
  const uint32_t draws = 200000;
  // The last argument selects the table: 0 for areas, 1 for mapped weights, 2 for marked
  // triangles.
  for (uint32_t i = 0; i < draws; ++i) second += PoissonSamplerContext_pick_triangle(c.get(), r.uniform(), r.uniform(), 0);
  // The standard deviation of this share is sqrt(0.75 x 0.25 / 200000), about 0.001, so the
  // tolerance is five of them.
  EXPECT_NEAR(second / static_cast<double>(draws), 0.75, 0.005);

  // The weighted table is empty until weights are mapped: a uniform choice.
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(c.get(), 0.6f, 0.0f, 1), 1u);
  // No marked triangles: table 2 gives 0.
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(c.get(), 0.9f, 0.0f, 2), 0u);
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(nullptr, 0.9f, 0.0f, 0), 0u);
}

TEST(PoissonSamplerContext, MarkedTablePicksUniformlyAmongMarkedTriangles) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  // The list is filled by hand, without a clipped call. The first number picks a place in it: 0.5
  // x 3 = 1.5 gives place 1, triangle 9, and 0.99 x 3 = 2.97 gives place 2, triangle 30.
  test::ToIntArray({3, 9, 30}, &c->marked_triangles);
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(c.get(), 0.0f, 0.0f, 2), 3u);
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(c.get(), 0.5f, 0.0f, 2), 9u);
  EXPECT_EQ(PoissonSamplerContext_pick_triangle(c.get(), 0.99f, 0.0f, 2), 30u);
}

// A mesh of many triangles of varied area, large enough for several area
// chunks and alias chunks.
test::TriMesh VariedMesh(uint32_t cells) {
  test::TriMesh m = test::TriMesh_grid(cells, cells);
  Rng r(77);
  // Heights vary by up to 1.5 in the right half and 0.05 in the left, so steep large triangles
  // meet nearly flat ones.
  for (Vec3& p : m.points) p.z = r.uniform(-0.5f, 0.5f) * (p.x > cells / 2 ? 3.0f : 0.1f);
  return m;
}

TEST(PoissonSamplerContext, AreaTotalsAndTablesDoNotDependOnWorkerCount) {
  const test::TriMesh m = VariedMesh(160);  // 51,200 triangles
  Context parallel, serial;
  test::Load(parallel.get(), m);
  test::Serially([&] { test::Load(serial.get(), m); });
  ASSERT_EQ(parallel->triangle_count, 51200u);
  double in_order = 0.0;
  for (uint32_t t = 0; t < serial->triangle_count; ++t) in_order += serial->triangle_areas.data[t];
  // Exact equality with the plain sum in index order. Float addition is not associative, so
  // partial sums that depended on the worker count could differ in the last bits.
  EXPECT_EQ(parallel->total_area, in_order);
  EXPECT_EQ(serial->total_area, in_order);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(parallel->bounds[k], serial->bounds[k]);
  ASSERT_EQ(parallel->area_alias_prob.count, serial->area_alias_prob.count);
  EXPECT_EQ(std::memcmp(parallel->area_alias_prob.data, serial->area_alias_prob.data, 4 * 51200), 0);
  EXPECT_EQ(std::memcmp(parallel->area_alias_index.data, serial->area_alias_index.data, 4 * 51200), 0);
}

TEST(AliasTable, BuildDoesNotDependOnWorkerCount) {
  const std::vector<float> w = MixedWeights(300000, 3);
  const double total = Sum(w);
  Table a, b;
  ASSERT_EQ(AliasTable_build(w.data(), w.size(), total, &a.prob, &a.alias), 1);
  test::Serially([&] { ASSERT_EQ(AliasTable_build(w.data(), w.size(), total, &b.prob, &b.alias), 1); });
  // Many different tables reproduce the same weights, so equal bytes demand more than equal
  // probabilities: items must also be paired in the same way whatever the worker count.
  EXPECT_EQ(std::memcmp(a.prob.data, b.prob.data, 4 * w.size()), 0);
  EXPECT_EQ(std::memcmp(a.alias.data, b.alias.data, 4 * w.size()), 0);
}

}  // namespace
}  // namespace brim

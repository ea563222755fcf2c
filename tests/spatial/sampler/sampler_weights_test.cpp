// Per-vertex weights of the weighted modes: mapping to the reference area,
// contrast and strength, the weighted alias table, inversion, tessellation
// density, proximity falloff and the per-dart radius scales.
#include <gtest/gtest.h>

#include <vector>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::Rng;
using test::TriMesh;

// Checks per-vertex weights against values recomputed in the tests with plain loops. Raw weights
// are mapped onto the mesh, which yields mapped weights, a norm and an alias table over triangles;
// other tests cover the sources of weights, namely mesh density, inversion and nearness to points
// or curves, and the radius scales of darts. Results are cached in the context under a key given
// by the caller, so a test that changes its input must also change the key or clear the valid
// flag. This holder frees its array on scope exit.
struct Floats {
  FloatArray a{};
  explicit Floats(const std::vector<float>& v) { test::ToFloatArray(v, &a); }
  ~Floats() { PodArray_free(AsPod(&a)); }
  FloatArray* get() { return &a; }
};

// A grid whose columns narrow towards x = 0, so triangle areas vary.
TriMesh UnevenGrid(uint32_t n) {
  TriMesh m = test::TriMesh_grid(n, n);
  // Columns move from x to x * x / n, which leaves both ends in place. For n = 5 they land at 0,
  // 0.2, 0.8, 1.8, 3.2 and 5, so cell widths grow from 0.2 to 1.8.
  for (Vec3& p : m.points) p.x = p.x * p.x / n;
  return m;
}

std::vector<float> RandomWeights(uint64_t n, uint64_t seed) {
  Rng r(seed);
  std::vector<float> w(n);
  for (float& v : w) v = r.uniform(0.0f, 4.0f);
  return w;
}

// The implied probability of each item of a table.
std::vector<double> Implied(const FloatArray& prob, const IntArray& alias) {
  // A slot j is drawn evenly, then yields j with probability prob[j] and alias[j] otherwise. With
  // prob {1, 0.5} and alias[1] = 0, item 0 gets 0.5 + 0.25 = 0.75 and item 1 gets 0.25. Comparing
  // these sums tests the distribution, not the way the table is arranged.
  std::vector<double> p(prob.count, 0.0);
  for (uint64_t j = 0; j < prob.count; ++j) {
    p[j] += prob.data[j] / static_cast<double>(prob.count);
    p[static_cast<uint32_t>(alias.data[j])] += (1.0 - prob.data[j]) / static_cast<double>(prob.count);
  }
  return p;
}

TEST(PoissonSamplerWeights, MappingNormalisesToTheReferenceArea) {
  Context c;
  const TriMesh m = UnevenGrid(6);
  test::Load(c.get(), m);
  const std::vector<float> w = RandomWeights(m.points.size(), 1);
  Floats weights(w);
  // The arguments after the weights are the key, the strength, the contrast and whether to build
  // the alias table.
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 11, 1.0f, 1.0f, 1), 1);

  // Oracle: raw weighted area, mapped weights m = w g / f, weighted area.
  double f = 0.0;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const uint32_t* k = &m.corners[3 * t];
    // The mean of the corner weights times the area is the exact integral of a linear weight over
    // the triangle.
    f += (w[k[0]] + w[k[1]] + w[k[2]]) * 0.33333334f * c->triangle_areas.data[t];
  }
  const double g = c->total_area;
  std::vector<double> tri(m.triangles());
  double l = 0.0;
  for (uint32_t v = 0; v < w.size(); ++v) EXPECT_NEAR(c->mapped_weights.data[v], w[v] * g / f, 1e-5) << v;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const uint32_t* k = &m.corners[3 * t];
    // Computed from the context's own mapped weights, so the checks below test area, norm and
    // table apart from the mapping already checked above.
    tri[t] = (c->mapped_weights.data[k[0]] + c->mapped_weights.data[k[1]] + c->mapped_weights.data[k[2]]) / 3.0 *
             c->triangle_areas.data[t];
    l += tri[t];
  }
  EXPECT_NEAR(c->weighted_area, l, 1e-5 * l);
  EXPECT_NEAR(c->weight_norm, g / l, 1e-5);
  // Normalised to the reference area, the weighted area is the total area.
  EXPECT_NEAR(c->weighted_area, g, 1e-4 * g);
  EXPECT_EQ(c->weights_valid, 1u);
  EXPECT_EQ(c->weights_key, 11u);
  const std::vector<double> p = Implied(c->weighted_alias_prob, c->weighted_alias_index);
  // A triangle's chance of being drawn must be its share of the weighted area, not of the plain
  // area.
  for (uint32_t t = 0; t < m.triangles(); ++t) EXPECT_NEAR(p[t], tri[t] / l, 1e-6) << t;
}

TEST(PoissonSamplerWeights, ZeroStrengthIsUniformWhateverTheWeights) {
  Context c;
  test::Load(c.get(), UnevenGrid(5));
  Floats weights(RandomWeights(c->vertex_count, 2));
  // Strength 0 sets every mapped weight to exactly 1, and the contrast of 3 has no say. The
  // weighted table must then describe the same distribution as the area table.
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 1, 0.0f, 3.0f, 1), 1);
  for (uint64_t v = 0; v < c->vertex_count; ++v) EXPECT_EQ(c->mapped_weights.data[v], 1.0f);
  EXPECT_NEAR(c->weight_norm, 1.0f, 1e-6);
  const std::vector<double> weighted = Implied(c->weighted_alias_prob, c->weighted_alias_index);
  const std::vector<double> area = Implied(c->area_alias_prob, c->area_alias_index);
  for (size_t t = 0; t < area.size(); ++t) EXPECT_NEAR(weighted[t], area[t], 1e-6);
}

TEST(PoissonSamplerWeights, ContrastIsCappedAndIgnoredNearOne) {
  Context c;
  test::Load(c.get(), UnevenGrid(5));
  Floats weights(RandomWeights(c->vertex_count, 3));
  auto mapped = [&](float contrast) {
    // Every call uses key 1, so without clearing the flag the first mapping would be returned for
    // each contrast.
    c->weights_valid = 0;
    EXPECT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 1, 1.0f, contrast, 1), 1);
    // A copy, because the next call maps into the same array.
    return std::vector<float>(c->mapped_weights.data, c->mapped_weights.data + c->vertex_count);
  };
  const std::vector<float> one = mapped(1.0f);
  EXPECT_EQ(mapped(1.00005f), one);
  EXPECT_EQ(mapped(0.005f), one);
  EXPECT_EQ(mapped(NAN), one);
  // An infinite contrast counts as 1, like NaN and values very near 1 or 0; it is not brought down
  // to the cap of 8 as the finite 9 is.
  EXPECT_EQ(mapped(INFINITY), one);
  EXPECT_EQ(mapped(9.0f), mapped(8.0f));
  EXPECT_NE(mapped(2.0f), one);
}

TEST(PoissonSamplerWeights, MappingFailsOnWrongLengthOrNoWeight) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 3));
  Floats short_weights(std::vector<float>(c->vertex_count - 1, 1.0f));
  EXPECT_EQ(PoissonSamplerContext_map_weights(c.get(), short_weights.get(), 1, 1.0f, 1.0f, 1), 0);
  Floats zeros(std::vector<float>(c->vertex_count, 0.0f));
  // Weights that are all zero leave nothing to normalise by, and the mapping reports failure. The
  // same goes for all NaN below. Each attempt has its own key, so none can be answered from a
  // cache.
  EXPECT_EQ(PoissonSamplerContext_map_weights(c.get(), zeros.get(), 2, 1.0f, 1.0f, 1), 0);
  Floats bad(std::vector<float>(c->vertex_count, NAN));
  EXPECT_EQ(PoissonSamplerContext_map_weights(c.get(), bad.get(), 3, 1.0f, 1.0f, 1), 0);
  EXPECT_EQ(c->weights_valid, 0u);
}

TEST(PoissonSamplerWeights, MappingIsReusedWhileTheKeyHolds) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 3));
  std::vector<float> w = RandomWeights(c->vertex_count, 4);
  Floats weights(w);
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 5, 1.0f, 1.0f, 1), 1);
  const float before = c->mapped_weights.data[0];
  // The input changes in place while the key stays 5. The mapping looks at the key and not at the
  // values, so the old result stands until the caller passes another key.
  weights.a.data[0] *= 10.0f;
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 5, 1.0f, 1.0f, 1), 1);
  EXPECT_EQ(c->mapped_weights.data[0], before);
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 6, 1.0f, 1.0f, 1), 1);
  EXPECT_NE(c->mapped_weights.data[0], before);
}

// Proximity with clipping: only the marked triangles count, other vertices
// read 0.
TEST(PoissonSamplerWeights, MarkedOnlyMappingCountsTheMarkedTriangles) {
  Context c;
  const TriMesh m = test::TriMesh_grid(4, 1);  // 8 triangles, 10 vertices
  test::Load(c.get(), m);
  test::ToIntArray({0, 1}, &c->marked_triangles);  // the first cell
  c->clip_active = 1;
  // Set by hand to fit the two marked triangles of area 1/2 each; with clipping it takes the place
  // of the total area as the reference.
  c->marked_area = 1.0;
  Floats weights(std::vector<float>(10, 2.0f));
  ASSERT_EQ(PoissonSamplerContext_map_weights(c.get(), weights.get(), 1, 1.0f, 1.0f, 0), 1);
  // f = 2 over the marked area 1, g = 1: every marked vertex maps to 1.
  for (uint32_t v : {0u, 1u, 5u, 6u}) EXPECT_FLOAT_EQ(c->mapped_weights.data[v], 1.0f) << v;
  // A row has five vertices, so the first cell has corners 0, 1, 5 and 6. The rest must read
  // exactly 0, not their raw weight of 2.
  for (uint32_t v : {2u, 3u, 4u, 7u, 8u, 9u}) EXPECT_EQ(c->mapped_weights.data[v], 0.0f) << v;
  EXPECT_NEAR(c->weighted_area, 1.0, 1e-6);
  EXPECT_NEAR(c->weight_norm, 1.0f, 1e-6);
  EXPECT_EQ(c->weighted_alias_prob.count, 0u);  // no table without build_alias
}

TEST(PoissonSamplerWeights, MappingDoesNotDependOnWorkerCount) {
  const TriMesh m = UnevenGrid(130);  // 33,800 triangles, 17,161 vertices
  const std::vector<float> w = RandomWeights(m.points.size(), 5);
  Context a, b;
  test::Load(a.get(), m);
  test::Load(b.get(), m);
  Floats weights(w);
  ASSERT_EQ(PoissonSamplerContext_map_weights(a.get(), weights.get(), 1, 0.7f, 2.5f, 1), 1);
  test::Serially([&] { ASSERT_EQ(PoissonSamplerContext_map_weights(b.get(), weights.get(), 1, 0.7f, 2.5f, 1), 1); });
  // Float addition depends on its order, so exact equality needs partial sums that are split and
  // joined in the same way for any number of workers.
  EXPECT_EQ(a->weighted_area, b->weighted_area);
  EXPECT_EQ(a->weight_norm, b->weight_norm);
  // Compared byte by byte at 4 bytes per float, which is stricter than a tolerance.
  EXPECT_EQ(std::memcmp(a->mapped_weights.data, b->mapped_weights.data, 4 * w.size()), 0);
  EXPECT_EQ(std::memcmp(a->weighted_alias_prob.data, b->weighted_alias_prob.data, 4 * m.triangles()), 0);
}

TEST(PoissonSamplerWeights, MeshDensityIsTheInverseMeanIncidentArea) {
  Context c;
  TriMesh m = UnevenGrid(5);
  m.points.push_back(Vec3{9, 9, 9});  // referenced by no triangle
  m.normals.assign(m.corners.size(), Vec3{0, 0, 1});
  test::Load(c.get(), m);
  ASSERT_EQ(PoissonSamplerContext_mesh_density_weights(c.get()), 1);
  ASSERT_EQ(c->mesh_density_weights.count, m.points.size());
  std::vector<double> sum(m.points.size(), 0.0);
  std::vector<int> count(m.points.size(), 0);
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    for (int k = 0; k < 3; ++k) {
      // The area of a triangle is added to each of its three corners, so sum / count is the mean
      // area around a vertex.
      sum[m.corners[3 * t + k]] += c->triangle_areas.data[t];
      count[m.corners[3 * t + k]] += 1;
    }
  }
  for (size_t v = 0; v < m.points.size(); ++v) {
    // A vertex without triangles expects 0 instead of 0 / 0. Its tolerance below is then 0 as
    // well, so the weight must be exactly zero.
    const double expected = count[v] ? count[v] / sum[v] : 0.0;
    EXPECT_NEAR(c->mesh_density_weights.data[v], expected, 1e-5 * expected) << v;
  }
  // Finer cells (small x) get larger weights.
  EXPECT_GT(c->mesh_density_weights.data[7], c->mesh_density_weights.data[10]);
  EXPECT_EQ(c->mesh_density_valid, 1u);
}

TEST(PoissonSamplerWeights, InversionMirrorsWithinTheRange) {
  FloatArray out{};
  // min over the finite values is -2, raised to 0; max 5.
  Floats finite({1.0f, 3.0f, NAN, -2.0f, 5.0f});
  ASSERT_EQ(PoissonSampler_invert_weights(finite.get(), &out), 1);
  // Each value becomes min + max - value, here 0 + 5 - value: 1 gives 4, 3 gives 2 and 5 gives 0.
  // The negative value is first raised to 0 and gives 5, and NaN is treated like the minimum.
  const float expected[5] = {4.0f, 2.0f, 5.0f, 5.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out.data[i], expected[i]) << i;
  PodArray_free(AsPod(&out));

  // With no value above 0 there is no range to mirror in, and the call fails.
  Floats none({0.0f, -1.0f});
  EXPECT_EQ(PoissonSampler_invert_weights(none.get(), &out), 0);
  // Infinity makes the whole call fail, whereas a NaN among finite values is accepted.
  Floats infinite({1.0f, INFINITY});
  EXPECT_EQ(PoissonSampler_invert_weights(infinite.get(), &out), 0);
  PodArray_free(AsPod(&out));
}

TEST(PoissonSamplerWeights, WeightsKeyTakesEveryInput) {
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  const uint64_t base = PoissonSampler_weights_key(10, &o, 0);
  EXPECT_EQ(PoissonSampler_weights_key(10, &o, 0), base);
  EXPECT_NE(PoissonSampler_weights_key(11, &o, 0), base);
  EXPECT_NE(PoissonSampler_weights_key(10, &o, 99), base);
  // Each variant starts again from the base options, so just one field differs and a key that
  // ignored that field would be caught.
  PoissonSamplerOptions changed = o;
  changed.weight_strength = 0.5f;
  EXPECT_NE(PoissonSampler_weights_key(10, &changed, 0), base);
  changed = o;
  changed.weight_contrast = 2.0f;
  EXPECT_NE(PoissonSampler_weights_key(10, &changed, 0), base);
  changed = o;
  changed.invert_weights = 1;
  EXPECT_NE(PoissonSampler_weights_key(10, &changed, 0), base);
}

TEST(PoissonSamplerWeights, DartScalesFollowInterpolatedWeights) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 200, 8, nullptr, 1.0f, 0), 1);
  std::vector<float> w(c->vertex_count);
  // Rows hold five vertices, so v % 5 is the column and the weights run from 0.5 to 4.5 across the
  // grid.
  for (size_t v = 0; v < w.size(); ++v) w[v] = 0.5f + static_cast<float>(v % 5);
  // The mesh has 32 triangles, so this index names none of them. Such a dart must get scale 1, and
  // the loop below skips it before using the index to read corners.
  c->dart_records.x.data[7] = test::BitsToFloat(9999);  // outside the mesh
  PoissonSamplerContext_dart_weight_scales(c.get(), 200, w.data(), 0.8f);
  for (uint32_t d = 0; d < 200; ++d) {
    if (d == 7) {
      EXPECT_EQ(c->dart_scales.data[d], 1.0f);
      continue;
    }
    const uint32_t t = test::FloatToBits(c->dart_records.x.data[d]);
    const uint32_t* k = c->triangle_indices + 3 * t;
    const float b0 = c->dart_records.y.data[d], b1 = c->dart_records.z.data[d];
    double wi = b0 * w[k[0]] + b1 * w[k[1]] + (1.0 - b0 - b1) * w[k[2]];
    // The same clamp as for weighted throws. With weights of 0.5 to 4.5 and a norm of 0.8 the
    // densities stay within 0.4 to 3.6, so neither bound is reached here.
    wi = std::fmin(std::fmax(wi * 0.8, 0x1p-12), 4096.0);
    EXPECT_NEAR(c->dart_scales.data[d], 1.0 / std::sqrt(wi), 1e-5) << d;
  }
}

// ---- proximity

float Falloff(double d, double r) { return static_cast<float>(1.0 / ((d / r) * (d / r) + 1.0)); }

TEST(PoissonSamplerProximity, OnePointFadesWithDistance) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(10, 10));
  VectorArray points;
  test::ToVectorArray({Vec3{2.0f, 3.0f, 0.5f}}, &points);  // projects to (2, 3, 0)
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 2.0f, 1), 1);
  for (uint64_t v = 0; v < c->vertex_count; ++v) {
    // Distance is taken from the point's projection, so its height of 0.5 does not count. At d =
    // 2, equal to the radius, the weight is 1 / (1 + 1) = 0.5.
    const double d = std::hypot(c->px[v] - 2.0, c->py[v] - 3.0);
    EXPECT_NEAR(c->proximity_weights.data[v], Falloff(d, 2.0), 1e-5) << v;
  }
  VectorArray_free(&points);
}

TEST(PoissonSamplerProximity, ManyPointsUseTheNearestProjectedPoint) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(10, 10));
  Rng r(6);
  std::vector<Vec3> pts;
  for (int i = 0; i < 40; ++i) pts.push_back(Vec3{r.uniform(0, 10), r.uniform(0, 10), r.uniform(-1, 1)});
  VectorArray points;
  test::ToVectorArray(pts, &points);
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 1.5f, 1), 1);
  for (uint64_t v = 0; v < c->vertex_count; ++v) {
    double best = 1e30;
    // The surface is flat at z = 0, so projecting a point just drops its z and a distance in x and
    // y is enough.
    for (const Vec3& p : pts) best = std::fmin(best, std::hypot(c->px[v] - p.x, c->py[v] - p.y));
    EXPECT_NEAR(c->proximity_weights.data[v], Falloff(best, 1.5), 1e-4) << v;
  }
  VectorArray_free(&points);
}

// A line 2 units above the surface: below 64 segments distances are exact
// (at least 2), from 64 segments its points are projected onto the surface.
TEST(PoissonSamplerProximity, CurvesSwitchToProjectedPointsAtSixtyFourSegments) {
  for (uint32_t segments : {63u, 64u}) {
    SCOPED_TRACE(segments);
    Context c;
    test::Load(c.get(), test::TriMesh_grid(8, 8));
    test::CurveSet curve;
    std::vector<Vec3> pts;
    // One point more than there are segments. The curve is added open, so no closing segment
    // upsets the count at the 63 / 64 limit.
    for (uint32_t i = 0; i <= segments; ++i) pts.push_back(Vec3{8.0f * i / segments, 4.0f, 2.0f});
    curve.add3(pts);
    ProximityObject object{nullptr, curve.get(), 1.0f};
    ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), &object, 1, nullptr, 1.0f, 1), 1);
    const uint32_t below = 4 * 9 + 4;  // vertex (4, 4, 0)
    if (segments == 63) {
      // The exact distance is 2 with a radius of 1, which gives 1 / (4 + 1) = 0.2.
      EXPECT_NEAR(c->proximity_weights.data[below], Falloff(2.0, 1.0), 1e-6);
    } else {
      // Point 32 of 64 has x = 8 * 32 / 64 = 4, so its projection falls on this vertex and the
      // weight is close to 1 although the curve runs 2 units above.
      EXPECT_GT(c->proximity_weights.data[below], 0.99f);
    }
  }
}

TEST(PoissonSamplerProximity, StrengthsAreAveragedByNearness) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(6, 6));
  VectorArray near_points, far_points;
  test::ToVectorArray({Vec3{0, 0, 0}}, &near_points);
  test::ToVectorArray({Vec3{6, 6, 0}}, &far_points);
  const ProximityObject objects[3] = {{&near_points, nullptr, 1.0f}, {&far_points, nullptr, 3.0f},
                                      {&far_points, nullptr, -1.0f}};  // skipped
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), objects, 3, nullptr, 2.0f, 1), 1);
  for (uint64_t v = 0; v < c->vertex_count; ++v) {
    const double f1 = Falloff(std::hypot(c->px[v], c->py[v]), 2.0);
    const double f2 = Falloff(std::hypot(c->px[v] - 6.0, c->py[v] - 6.0), 2.0);
    // The strengths are averaged with the falloffs as weights, then scaled by the larger falloff.
    // At vertex (0, 0), f1 = 1 and f2 = 1 / (18 + 1), so the mean is (1 + 3 / 19) / (1 + 1 / 19) =
    // 1.1 and the result 1.1.
    const double expected = (1.0 * f1 + 3.0 * f2) / (f1 + f2) * std::fmax(f1, f2);
    EXPECT_NEAR(c->proximity_weights.data[v], expected, 1e-5) << v;
  }
  VectorArray_free(&near_points);
  VectorArray_free(&far_points);
}

TEST(PoissonSamplerProximity, RefusesUnusableInputsAndReusesByKey) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  VectorArray points;
  test::ToVectorArray({Vec3{1, 1, 0}}, &points);
  EXPECT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 0.0f, 1), 0);
  EXPECT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, NAN, 1), 0);
  EXPECT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, nullptr, 1.0f, 1), 0);
  // An object of strength 0 is skipped like a negative one, which leaves no source at all, so the
  // call fails instead of giving zero weights.
  const ProximityObject skipped{&points, nullptr, 0.0f};
  EXPECT_EQ(PoissonSamplerContext_proximity_weights(c.get(), &skipped, 1, nullptr, 1.0f, 1), 0);
  EXPECT_EQ(c->proximity_valid, 0u);

  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 1.0f, 7), 1);
  const float before = c->proximity_weights.data[0];
  // The point moves but key 7 stays, so the stored weights are returned. Only key 8 makes the move
  // visible.
  points.x.data[0] = 3.0f;
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 1.0f, 7), 1);
  EXPECT_EQ(c->proximity_weights.data[0], before);
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 1.0f, 8), 1);
  EXPECT_NE(c->proximity_weights.data[0], before);
  VectorArray_free(&points);
}

TEST(PoissonSamplerProximity, WithClippingOnlyMarkedVerticesAreWeighted) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 1));
  test::ToIntArray({6, 7}, &c->marked_triangles);  // the last cell: vertices 3, 4, 8, 9
  c->clip_active = 1;
  VectorArray points;
  test::ToVectorArray({Vec3{0, 0, 0}}, &points);
  ASSERT_EQ(PoissonSamplerContext_proximity_weights(c.get(), nullptr, 0, &points, 1.0f, 1), 1);
  for (uint32_t v = 0; v < 10; ++v) {
    const bool marked = v == 3 || v == 4 || v == 8 || v == 9;
    const double d = std::hypot(c->px[v], c->py[v]);
    // The point sits on vertex 0, yet that vertex reads 0 because it is not marked. Vertex 3 is
    // marked and at distance 3 gets 1 / (9 + 1) = 0.1.
    EXPECT_NEAR(c->proximity_weights.data[v], marked ? Falloff(d, 1.0) : 0.0f, 1e-6) << v;
  }
  VectorArray_free(&points);
}

TEST(PoissonSamplerProximity, RadiusFallsBackToTheMeshDiagonal) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(3, 4));
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  // A 3 by 4 grid has a diagonal of 5, and the fallback is a tenth of it. The default options take
  // this path, and so does an infinite radius below.
  EXPECT_FLOAT_EQ(PoissonSamplerContext_proximity_radius(c.get(), &o), 0.5f);
  o.proximity_radius = 2.5f;
  EXPECT_EQ(PoissonSamplerContext_proximity_radius(c.get(), &o), 2.5f);
  o.proximity_radius = INFINITY;
  EXPECT_FLOAT_EQ(PoissonSamplerContext_proximity_radius(c.get(), &o), 0.5f);
  Context empty;
  // Without a mesh there is no diagonal to go by, and the radius is 1.
  EXPECT_EQ(PoissonSamplerContext_proximity_radius(empty.get(), &o), 1.0f);
}

TEST(CurvesShapeHash, ChangesWithPointsFlagsAndOffsets) {
  // Null hashes to 0, a value the real curve below must not give.
  EXPECT_EQ(Curves_shape_hash(nullptr), 0u);
  test::CurveSet a;
  a.add({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const uint64_t h = Curves_shape_hash(a.get());
  EXPECT_NE(h, 0u);
  a.c.positions.y.data[2] = 2.0f;
  EXPECT_NE(Curves_shape_hash(a.get()), h);
  a.c.positions.y.data[2] = 1.0f;
  // Putting the value back brings the first hash back, so the hash depends on content and not on
  // the history of edits. Each change is undone before the next, so every difference has a single
  // cause.
  EXPECT_EQ(Curves_shape_hash(a.get()), h);
  a.c.closed.data[0] = 0;
  EXPECT_NE(Curves_shape_hash(a.get()), h);
  a.c.closed.data[0] = 1;
  // Entry 1 is the end of the first curve, moved here from 4 to 3 while the points stay the same.
  a.c.offsets.data[1] = 3;
  EXPECT_NE(Curves_shape_hash(a.get()), h);
}

}  // namespace
}  // namespace brim

// The sampling pass: the spacing from density, area, radius and budget,
// every density mode, the one-point answer to tiny requests, the filter
// cache, dart reuse and extension, clipping with retained samples, the
// choice between block and cell-level filter, failures, and equal results
// for any number of workers and for reused and fresh contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "pass_fixture.h"

namespace brim::test {
namespace {

PoissonSamplerOptions Options(int32_t mode = kPoissonUniform) {
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.mode = mode;
  return o;
}

// A context over a flat nx x ny grid of unit cells (area nx x ny).
struct Plane {
  Context ctx;
  uint32_t nx, ny;
  // The grid has two triangles per unit cell, and ExpectOnPlane relies on their row-by-row order
  // to find a sample's cell again.
  Plane(uint32_t x, uint32_t y) : nx(x), ny(y) { Load(ctx.get(), TriMesh_grid(x, y)); }
  void Sample(const PoissonSamplerOptions& o, PoissonSamples* out) {
    // The profile is cleared first so that the stages read after Sample belong to this call alone.
    // The cache tests could not tell a second call from the first without it.
    PoissonSamplerProfile_reset();
    PoissonSampler_sample(ctx.get(), &o, out);
  }
};

// Every sample lies on the plane inside its source triangle's box, with the
// plane's unit normal.
void ExpectOnPlane(const PoissonSamples& s, uint32_t nx, uint32_t ny) {
  // Source triangles may be absent: the one-point answer carries none. The box check is then
  // skipped, while the plane and normal checks still run.
  const bool has_triangles = s.triangles.count == s.count;
  for (uint32_t i = 0; i < s.count; ++i) {
    const float x = s.positions.x.data[i], y = s.positions.y.data[i];
    ASSERT_EQ(s.positions.z.data[i], 0.0f);
    ASSERT_TRUE(x >= 0 && x <= nx && y >= 0 && y <= ny) << x << " " << y;
    ASSERT_EQ(s.normals.z.data[i], 1.0f);
    if (has_triangles) {
      // Triangles 2c and 2c + 1 belong to cell c, and cells run along x first. With nx = 40,
      // triangle 83 gives cell 41, column 41 % 40 = 1 and row 41 / 40 = 1, so the sample must lie
      // in [1, 2] x [1, 2]. The 1e-4 slack below allows for float rounding at cell edges.
      const uint32_t cell = static_cast<uint32_t>(s.triangles.data[i]) / 2;
      ASSERT_LT(cell, nx * ny);
      ASSERT_GE(x, static_cast<float>(cell % nx) - 1e-4f);
      ASSERT_LE(x, static_cast<float>(cell % nx + 1) + 1e-4f);
      ASSERT_GE(y, static_cast<float>(cell / nx) - 1e-4f);
      ASSERT_LE(y, static_cast<float>(cell / nx + 1) + 1e-4f);
    }
  }
}

// ------------------------------------------------------------ spacing

// Unweighted sampling outside the uniform mode goes straight to the block
// filter, whose default radius is the spacing X.
struct SpacingCase {
  float density;
  float radius;
  // Blends the derived spacing with 2 x radius: 0 keeps the derived one, 1 takes 2 x radius alone.
  // At 0.5 with radius 0.5 it is (0.42309 + 1) / 2 = 0.711545.
  float radius_weight;
  uint32_t max_points;
  // The expected spacing, compared with the first returned radius.
  float spacing;
  uint32_t count;  // 0: not checked
};
class SamplerPassSpacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SamplerPassSpacing, SpacingComesFromDensityAreaRadiusAndBudget) {
  const SpacingCase& c = GetParam();
  Plane p(40, 25);  // area 1000
  PoissonSamplerOptions o = Options(kPoissonVertexWeights);
  // Strength 0 makes this mode unweighted, which is why it may run here with no weights set and
  // report the uniform method. With the default strength, missing weights give an empty result.
  o.weight_strength = 0;
  o.density = c.density;
  o.radius = c.radius;
  o.radius_weight = c.radius_weight;
  o.max_points = c.max_points;
  // Radii are returned only on request, and here they are the only way to read the spacing the
  // pass chose.
  o.return_radius = 1;
  Samples out;
  p.Sample(o, out.get());
  ASSERT_GT(out.s.count, 0u);
  EXPECT_EQ(out.s.method, kPoissonMethodUniform);
  ASSERT_EQ(out.s.radii.count, out.s.count);
  EXPECT_NEAR(out.s.radii.data[0], c.spacing, c.spacing * 1e-4f);
  // The closest pair may fall short of the spacing only by float rounding, hence the factor 1 -
  // 1e-5. The bound uses the returned radius rather than c.spacing, so the rounding of the table
  // values does not enter.
  EXPECT_GE(MinSpacing(out.s), out.s.radii.data[0] * (1 - 1e-5f));
  if (c.count) {
    EXPECT_EQ(out.s.count, c.count);
  }
  ExpectOnPlane(out.s, 40, 25);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerPassSpacing,
                         ::testing::Values(
                             // N = 100 x 100000^0.25 = 1778.28; X = sqrt(1000 / (N pi)).
                             SpacingCase{0.25f, 0.0f, 0.0f, 250000, 0.42309f, 0},
                             // A fixed radius 0.5 gives X = 1 whatever the density.
                             SpacingCase{0.25f, 0.5f, 1.0f, 250000, 1.0f, 0},
                             SpacingCase{0.9f, 0.5f, 1.0f, 250000, 1.0f, 0},
                             // Half way between 2 x 0.5 and the derived spacing.
                             SpacingCase{0.25f, 0.5f, 0.5f, 250000, 0.711545f, 0},
                             // A budget of 100 raises the spacing to sqrt(1000 / (100 pi)) ...
                             SpacingCase{0.25f, 0.0f, 0.0f, 100, 1.78412f, 0},
                             // ... but not a fixed radius; the kept set is then cut to 100.
                             SpacingCase{0.25f, 0.5f, 1.0f, 100, 1.0f, 100},
                             // A radius that is 0, negative or NaN is ignored.
                             SpacingCase{0.25f, 0.0f, 1.0f, 250000, 0.42309f, 0},
                             SpacingCase{0.25f, -2.0f, 1.0f, 250000, 0.42309f, 0},
                             SpacingCase{0.25f, NAN, 1.0f, 250000, 0.42309f, 0}));

// ------------------------------------------------------------ tiny requests

struct TinyCase {
  int32_t mode;
  uint32_t method;
  // The radius the result must report, not the one requested: both cases request 5.
  float radius;
};
class SamplerPassTiny : public ::testing::TestWithParam<TinyCase> {};

TEST_P(SamplerPassTiny, NineCandidatesOrFewerGiveExactlyOnePoint) {
  Plane p(1, 1);
  PoissonSamplerOptions o = Options(GetParam().mode);
  // Radius 5 at full weight asks for a spacing of 10 on a square of side 1, far more than the
  // surface can hold, so the request falls to the one-point answer. Uniform mode reports that
  // spacing, 2 x 5 = 10, while the sizes mode reports a size instead.
  o.radius = 5.0f;
  o.radius_weight = 1.0f;
  o.return_radius = 1;
  Samples out;
  p.Sample(o, out.get());
  ASSERT_EQ(out.s.count, 1u);
  EXPECT_EQ(out.s.method, GetParam().method);
  // The single point names no source triangle, so ExpectOnPlane below checks only its position and
  // normal.
  EXPECT_EQ(out.s.triangles.count, 0u);
  ASSERT_EQ(out.s.radii.count, 1u);
  EXPECT_FLOAT_EQ(out.s.radii.data[0], GetParam().radius);
  ExpectOnPlane(out.s, 1, 1);
  // Dart key 0 of the seed decides the point.
  Samples again;
  p.Sample(o, again.get());
  ExpectSameSamples(out.s, again.s);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerPassTiny,
                         ::testing::Values(TinyCase{kPoissonUniform, kPoissonMethodUniform, 10.0f},
                                           // sizes: half of size_min.
                                           TinyCase{kPoissonSizes, kPoissonMethodSizes, 0.05f}));

// ------------------------------------------------------------ every mode

struct ModeCase {
  const char* name;
  int32_t mode;
};
class SamplerPassModes : public ::testing::TestWithParam<ModeCase> {};

// Runs one mode on a 30 x 20 plane with the inputs it needs: weights rising
// along x, proximity points at one corner.
void RunMode(int32_t mode, PoissonSamples* out) {
  Plane p(30, 20);
  // A second copy of the plane's grid, built only to read vertex positions. Weights are matched to
  // vertices by index, so both grids must have the same dimensions.
  const TriMesh m = TriMesh_grid(30, 20);
  FloatArray weights{};
  std::vector<float> w;
  // One weight per vertex, from 1 at x = 0 to 1 + 30 / 3 = 11 at x = 30. An array of any other
  // length would be refused.
  for (const Vec3& v : m.points) w.push_back(1.0f + v.x / 3.0f);
  ToFloatArray(w, &weights);
  VectorArray points;
  ToVectorArray({Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{1, 2, 0}}, &points);
  PoissonSamplerOptions o = Options(mode);
  o.density = 0.35f;
  o.return_radius = 1;
  o.seed = 77;
  // Weights and proximity points are set whatever the mode, so that one helper serves all the
  // cases.
  o.weights = &weights;
  o.proximity_points = &points;
  o.proximity_radius = 4.0f;
  if (mode == kPoissonRandom) o.max_points = 0;  // the count then follows the density
  p.Sample(o, out);
  // The options hold only pointers to these arrays, so they must stay alive until Sample has
  // returned.
  PodArray_free(AsPod(&weights));
  VectorArray_free(&points);
}

TEST_P(SamplerPassModes, ModeGivesSpacedSamplesOnTheSurface) {
  const int32_t mode = GetParam().mode;
  Samples out;
  RunMode(mode, out.get());
  ASSERT_GT(out.s.count, 200u);
  ASSERT_EQ(out.s.radii.count, out.s.count);
  ExpectOnPlane(out.s, 30, 20);
  switch (mode) {
    case kPoissonUniform:
      // The build or setup decides which path serves uniform mode. Both paths promise one common
      // spacing, so the next check holds for either.
      EXPECT_EQ(out.s.method, LegacyPath() ? kPoissonMethodUniform : kPoissonMethodMaximal);
      EXPECT_GE(MinSpacing(out.s), out.s.radii.data[0] * (1 - 1e-5f));
      break;
    case kPoissonSizes:
      EXPECT_EQ(out.s.method, kPoissonMethodSizes);
      EXPECT_EQ(SizedViolations(out.s, 1.05f), 0u);  // default size_spacing_offset
      break;
    case kPoissonRandom: {
      EXPECT_EQ(out.s.method, kPoissonMethodRandom);
      // The density formula truncated to a whole count: 100 x 100000^0.35 = 5623.4, so 5623
      // points.
      const uint32_t d = static_cast<uint32_t>(100.0 * std::pow(100000.0, 0.35));
      EXPECT_EQ(out.s.count, d);
      // Random points keep no distance, so the radius reported is the nominal one for the count:
      // sqrt(600 / (5623 pi)), about 0.1843, with 600 the area of the plane.
      EXPECT_NEAR(out.s.radii.data[0], std::sqrt(600.0 / (out.s.count * 3.14159265358979)), 1e-5);
      break;
    }
    // Vertex weights, mesh density and proximity all end here, since they differ only in where the
    // local density comes from.
    default: {
      EXPECT_EQ(out.s.method, kPoissonMethodWeighted);
      // Radii are local spacings; two samples are at least the smaller of
      // their spacings apart.
      float smallest = INFINITY;
      // The bound of a pair is never below the smallest radius of the whole set, so the global
      // minimum distance can be tested against it without finding out which pair is closest. This
      // is weaker than a test of each pair.
      for (uint32_t i = 0; i < out.s.count; ++i) smallest = std::fmin(smallest, out.s.radii.data[i]);
      EXPECT_GE(MinSpacing(out.s), smallest * (1 - 1e-5f));
      break;
    }
  }
}

TEST_P(SamplerPassModes, ModeIsTheSameForAnyWorkerCount) {
  Samples pooled, serial;
  RunMode(GetParam().mode, pooled.get());
  // RunMode builds a new context each time, so the second result is really computed again and
  // cannot come from a cache filled by the first.
  Serially([&] { RunMode(GetParam().mode, serial.get()); });
  // Two empty results would compare equal and prove nothing.
  ASSERT_GT(pooled.s.count, 0u);
  ExpectSameSamples(pooled.s, serial.s);
}

INSTANTIATE_TEST_SUITE_P(Modes, SamplerPassModes,
                         ::testing::Values(ModeCase{"uniform", kPoissonUniform}, ModeCase{"sizes", kPoissonSizes},
                                           ModeCase{"vertex_weights", kPoissonVertexWeights},
                                           ModeCase{"mesh_density", kPoissonMeshDensity},
                                           ModeCase{"random", kPoissonRandom},
                                           ModeCase{"proximity", kPoissonProximity}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SamplerPass, WeightsRaiseTheLocalDensity) {
  Samples out;
  RunMode(kPoissonVertexWeights, out.get());
  // Weights grow from 1 to 11 along x: the right third holds far more.
  uint32_t left = 0, right = 0;
  for (uint32_t i = 0; i < out.s.count; ++i) {
    left += out.s.positions.x.data[i] < 10 ? 1 : 0;
    right += out.s.positions.x.data[i] > 20 ? 1 : 0;
  }
  // The mean weight is (1 + 4.33) / 2 = 2.67 in the left third and (7.67 + 11) / 2 = 9.33 in the
  // right, a ratio of 3.5. The factor 3 leaves room for the spacing to blunt it.
  EXPECT_GT(right, 3 * left);
  EXPECT_EQ(SizedViolations(out.s, 0.5f), 0u) << "radii are doubled local spacings";
}

TEST(SamplerPass, ProximityPointsRaiseTheDensityNearThem) {
  Samples out;
  RunMode(kPoissonProximity, out.get());
  uint32_t near = 0, far = 0;
  for (uint32_t i = 0; i < out.s.count; ++i) {
    const float x = out.s.positions.x.data[i], y = out.s.positions.y.data[i];
    // Both counting squares are 5 x 5, so their counts compare densities directly. The near one
    // holds all three proximity points; the far one lies well outside their radius of 4.
    near += x < 5 && y < 5 ? 1 : 0;
    far += x > 25 && y > 15 ? 1 : 0;
  }
  EXPECT_GT(near, 3 * far);
}

TEST(SamplerPass, ScaleSpreadChoosesBlockOrCellFilter) {
  // The largest weight, with 1 as the smallest: a spread of 1.1 is narrow enough for the block
  // filter, a spread of 10 needs the cell-level one.
  for (float top : {1.1f, 10.0f}) {
    Plane p(20, 20);
    const TriMesh m = TriMesh_grid(20, 20);
    std::vector<float> w;
    // Linear from 1 at x = 0 to top at x = 20; for top = 10 the middle of the plane has 5.5.
    for (const Vec3& v : m.points) w.push_back(1.0f + (top - 1.0f) * v.x / 20.0f);
    FloatArray weights{};
    ToFloatArray(w, &weights);
    PoissonSamplerOptions o = Options(kPoissonVertexWeights);
    o.weights = &weights;
    Samples out;
    p.Sample(o, out.get());
    const std::vector<std::string> stages = Stages();
    ASSERT_GT(out.s.count, 0u);
    // The 2 only tells the two loop values apart and does not pin the spread at which the sampler
    // switches. The two checks together require one filter stage and forbid the other.
    EXPECT_EQ(HasStage(stages, "filter: cells"), top > 2) << top;
    EXPECT_EQ(HasStage(stages, "filter: poisson"), top < 2) << top;
    EXPECT_EQ(out.s.radii.count, 0u) << "radii only on request";
    PodArray_free(AsPod(&weights));
  }
}

// ------------------------------------------------------------ caches

TEST(SamplerPass, RepeatedCallIsAnsweredFromTheFilterCache) {
  Plane p(20, 20);
  PoissonSamplerOptions o = Options(kPoissonSizes);
  // The request for radii is part of the filter key, so it must be the same in the first two calls
  // for the second to be a hit.
  o.return_radius = 1;
  Samples first, second;
  p.Sample(o, first.get());
  ASSERT_GT(first.s.count, 0u);
  EXPECT_TRUE(HasStage(Stages(), "sample: darts_throw"));
  // Same context, mesh and options: the darts are still there and the key matches, so neither
  // throwing nor filtering is needed.
  p.Sample(o, second.get());
  const std::vector<std::string> stages = Stages();
  EXPECT_TRUE(HasStage(stages, "sample: darts_reuse"));
  EXPECT_TRUE(HasStage(stages, "filter: cache"));
  // The cache stage alone would not show that work was saved; the missing cell filter stage does.
  EXPECT_FALSE(HasStage(stages, "filter: cells"));
  ExpectSameSamples(first.s, second.s);
  // A cached answer must also leave the ids of its samples in the context, because the retain set
  // of a later clipped call is built from them.
  EXPECT_EQ(p.ctx->output_id_count, second.s.count);
  // Without radii the key differs: filtered anew, the same samples.
  o.return_radius = 0;
  // The darts do not depend on the radius request, so the same samples must survive the new
  // filtering.
  Samples third;
  p.Sample(o, third.get());
  EXPECT_EQ(third.s.radii.count, 0u);
  EXPECT_EQ(third.s.count, first.s.count);
}

TEST(SamplerPass, ReusedContextEqualsAFreshOne) {
  // Uniform sampling: one context across density changes and a mesh
  // reload, against a fresh context per call.
  Context reused;
  const TriMesh a = TriMesh_grid(16, 16), b = TriMesh_uv_sphere(20, 40, 3.0f, SpherePoles::kRows);
  // The steps raise the density, lower it to a value in between, change mesh and mode, repeat one
  // call exactly, then return to the first mesh and leave it again. Together they pass through
  // dart extension, dart reuse, a cache hit and stale state after a reload.
  struct Step {
    const TriMesh* mesh;
    float density;
    int32_t mode;
  };
  // Uniform darts extend and shrink as a prefix; other modes start afresh
  // after a reload (darts and retained samples are kept only per mesh).
  const Step steps[] = {{&a, 0.3f, kPoissonUniform}, {&a, 0.4f, kPoissonUniform}, {&a, 0.35f, kPoissonUniform},
                        {&b, 0.4f, kPoissonSizes},   {&b, 0.4f, kPoissonSizes},   {&a, 0.3f, kPoissonRandom},
                        {&a, 0.3f, kPoissonUniform}, {&b, 0.3f, kPoissonUniform}};
  const TriMesh* loaded = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.density);
    // Loading only on a change of mesh is what gives the test its point: a reload drops the darts,
    // so loading before each step would never exercise reuse.
    if (loaded != s.mesh) {
      Load(reused.get(), *s.mesh);
      loaded = s.mesh;
    }
    PoissonSamplerOptions o = Options(s.mode);
    o.density = s.density;
    Samples again, fresh;
    PoissonSampler_sample(reused.get(), &o, again.get());
    // The reference is a context without history, given the same mesh and options. Anything left
    // over from earlier steps shows up as a difference.
    Context f;
    Load(f.get(), *s.mesh);
    PoissonSampler_sample(f.get(), &o, fresh.get());
    ASSERT_GT(fresh.s.count, 0u);
    ExpectSameSamples(again.s, fresh.s);
  }
}

// ------------------------------------------------------------ darts

TEST(SamplerPassLegacy, RaisingTheDensityExtendsTheDarts) {
  // Only the legacy path filters uniform samples out of thrown darts, so the dart list says
  // nothing about the result on the other one.
  if (!LegacyPath()) GTEST_SKIP() << "uniform sampling takes the maximal path";
  Plane p(20, 20);
  PoissonSamplerOptions o = Options();
  o.density = 0.3f;
  Samples a, b, c;
  p.Sample(o, a.get());
  EXPECT_EQ(a.s.method, kPoissonMethodUniform);
  EXPECT_GE(MinSpacing(a.s), 0.0f);
  const uint64_t first = p.ctx->dart_count;
  // Copied out, because the next call may move or rewrite the dart arrays in the context.
  std::vector<float> xs(p.ctx->dart_positions.x.data, p.ctx->dart_positions.x.data + first);
  // By the density formula the target rises from 100 x 100000^0.3 = 3162 points to 100 x
  // 100000^0.4 = 10000, so the stored darts no longer suffice.
  o.density = 0.4f;
  p.Sample(o, b.get());
  EXPECT_TRUE(HasStage(Stages(), "sample: darts_throw"));
  ASSERT_GT(p.ctx->dart_count, first);
  // Extending must leave the earlier darts bit for bit as they were. If they moved, the return to
  // the lower density below could not give the first samples back.
  for (uint64_t i = 0; i < first; ++i) ASSERT_EQ(p.ctx->dart_positions.x.data[i], xs[i]) << i;
  EXPECT_GT(b.s.count, a.s.count);
  // Going back down reuses the longer list; the first darts give the same
  // samples as before.
  o.density = 0.3f;
  p.Sample(o, c.get());
  EXPECT_TRUE(HasStage(Stages(), "sample: darts_reuse"));
  ExpectSameSamples(a.s, c.s);
}

TEST(SamplerPass, UniformSamplesCoverTheSurface) {
  Context ctx;
  const TriMesh m = TriMesh_uv_sphere(40, 80, 2.0f, SpherePoles::kRows);
  Load(ctx.get(), m);
  PoissonSamplerOptions o = Options();
  o.density = 0.5f;
  o.return_radius = 1;
  Samples out;
  PoissonSampler_sample(ctx.get(), &o, out.get());
  ASSERT_GT(out.s.count, 2000u);
  // Uniform samples share one radius, so the first entry stands for the whole set.
  const float spacing = out.s.radii.data[0];
  // The probe points are thrown in a context of their own, over the same mesh, so they are
  // independent of the samples under test.
  Context probe;
  Load(probe.get(), m);
  // With 20000 probes the bound of 0.05 allows 1000 of them to lie uncovered, and 0.2 allows 4000.
  ASSERT_EQ(PoissonSampler_throw_darts(probe.get(), 20000, 999, nullptr, 1.0f, 0), 1);
  // The maximal path leaves few gaps; filtered darts (1.25 x 2.25 per disk
  // of the spacing) leave more, where no dart landed.
  EXPECT_LT(UncoveredFraction(out.s, probe->dart_positions, spacing), LegacyPath() ? 0.2 : 0.05);
}

// ------------------------------------------------------------ clipping

TEST(SamplerPass, ExclusionOutlineRemovesTheInside) {
  Plane p(10, 10);
  CurveSet hole;
  hole.add({{3, 3}, {6, 3}, {6, 6}, {3, 6}});
  // The 1 marks the outline as an exclusion: samples inside it are dropped and those outside are
  // kept.
  const ClipShape shapes[] = {{hole.get(), 1}};
  PoissonSamplerOptions o = Options();
  o.density = 0.4f;
  o.clip_shapes = shapes;
  o.clip_shape_count = 1;
  o.return_radius = 1;
  Samples out;
  p.Sample(o, out.get());
  ASSERT_GT(out.s.count, 100u);
  // A clipped call reports the dart filter's method on either path, which is why LegacyPath is not
  // asked here.
  EXPECT_EQ(out.s.method, kPoissonMethodUniform);
  EXPECT_GE(MinSpacing(out.s), out.s.radii.data[0] * (1 - 1e-5f));
  uint32_t corner = 0;
  for (uint32_t i = 0; i < out.s.count; ++i) {
    const float x = out.s.positions.x.data[i], y = out.s.positions.y.data[i];
    // The comparisons are strict, so a sample exactly on the outline is accepted.
    EXPECT_FALSE(x > 3 && x < 6 && y > 3 && y < 6) << x << " " << y;
    // Counts samples in the 3 x 3 corner beside the hole, to show that clipping left the surface
    // around it populated.
    corner += x < 3 && y < 3 ? 1 : 0;
  }
  EXPECT_GT(corner, 10u);
  ExpectOnPlane(out.s, 10, 10);
}

TEST(SamplerPass, EditedInclusionOutlineKeepsMostEarlierSamples) {
  Plane p(12, 12);
  CurveSet small, large;
  small.add({{1, 1}, {7, 1}, {7, 7}, {1, 7}});
  large.add({{1, 1}, {9, 1}, {9, 9}, {1, 9}});
  // A fixed spacing: the derived one would follow the clipped area.
  PoissonSamplerOptions o = Options();
  // Both calls then use the spacing 2 x 0.1 = 0.2, although the clipped area grows from 36 to 64.
  // With a spacing that changed between them, few earlier samples could be expected to stay.
  o.radius = 0.1f;
  o.radius_weight = 1.0f;
  o.clip_curves = small.get();
  Samples first, second;
  p.Sample(o, first.get());
  ASSERT_GT(first.s.count, 100u);
  for (uint32_t i = 0; i < first.s.count; ++i) {
    const float x = first.s.positions.x.data[i], y = first.s.positions.y.data[i];
    ASSERT_TRUE(x >= 1 && x <= 7 && y >= 1 && y <= 7);
  }
  o.clip_curves = large.get();
  // This must run on the same context as the first call, whose output ids are the samples to
  // retain.
  p.Sample(o, second.get());
  EXPECT_GT(second.s.count, first.s.count);
  EXPECT_GE(MinSpacing(second.s), 0.0f);
  // Samples of the first call away from the old border mostly stay.
  std::set<std::pair<float, float>> now;
  for (uint32_t i = 0; i < second.s.count; ++i) {
    // Positions are matched exactly. That works because a retained sample is the same dart again;
    // a new sample close by does not count as kept.
    now.insert({second.s.positions.x.data[i], second.s.positions.y.data[i]});
  }
  uint32_t inner = 0, kept = 0;
  for (uint32_t i = 0; i < first.s.count; ++i) {
    const float x = first.s.positions.x.data[i], y = first.s.positions.y.data[i];
    // Skips the strip within 1 of the old border at 7, five spacings wide, where samples from the
    // newly opened area can compete. The sides at x = 1 and y = 1 are common to both outlines and
    // need no strip.
    if (x > 6 || y > 6) continue;
    ++inner;
    kept += now.count({x, y});
  }
  ASSERT_GT(inner, 50u);
  // Retention is a preference and not a promise, so a quarter of the inner samples may change.
  EXPECT_GT(kept, inner * 3 / 4) << kept << " of " << inner;
}

TEST(SamplerPass, InclusionOutlineMissingTheMeshGivesNothing) {
  Plane p(5, 5);
  CurveSet away;
  // The triangle starts at 20 while the plane ends at 5. An outline that selects no triangles must
  // give nothing, and must not be taken for a call without clipping.
  away.add({{20, 20}, {30, 20}, {30, 30}});
  PoissonSamplerOptions o = Options();
  o.clip_curves = away.get();
  Samples out;
  p.Sample(o, out.get());
  EXPECT_EQ(out.s.count, 0u);
}

// ------------------------------------------------------------ random mode

struct RandomCase {
  float density;
  // 0 lets the count follow the density; any other value here is the exact count expected,
  // whatever the density.
  uint32_t max_points;
  uint32_t count;
};
class SamplerPassRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(SamplerPassRandom, PlacesExactlyTheRequestedCount) {
  Plane p(10, 10);
  PoissonSamplerOptions o = Options(kPoissonRandom);
  o.density = GetParam().density;
  o.max_points = GetParam().max_points;
  Samples out;
  p.Sample(o, out.get());
  EXPECT_EQ(out.s.count, GetParam().count);
  EXPECT_EQ(out.s.method, kPoissonMethodRandom);
  ExpectOnPlane(out.s, 10, 10);
}

// Density 0.25 gives 100 x 100000^0.25 = 1778.28, cut to 1778. Density 1 would give ten million
// and is capped at 250000. Density 0 gives 100 x 1 = 100, and NaN is treated like 0. In the last
// case the budget of 321 replaces a target of over three million.
INSTANTIATE_TEST_SUITE_P(Cases, SamplerPassRandom,
                         ::testing::Values(RandomCase{0.25f, 0, 1778}, RandomCase{1.0f, 0, 250000},
                                           RandomCase{0.0f, 0, 100}, RandomCase{NAN, 0, 100},
                                           RandomCase{0.9f, 321, 321}));

TEST(SamplerPass, RandomAfterClippedCallCoversTheWholeSurface) {
  Plane p(10, 10);
  CurveSet square;
  square.add({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  PoissonSamplerOptions o = Options(kPoissonRandom);
  o.max_points = 500;
  o.clip_curves = square.get();
  Samples clipped, whole;
  // The clipped call comes first so that its clipping state is in the context when the unclipped
  // one runs.
  p.Sample(o, clipped.get());
  ASSERT_GT(clipped.s.count, 0u);
  for (uint32_t i = 0; i < clipped.s.count; ++i) ASSERT_LE(clipped.s.positions.x.data[i], 2.0f);
  o.clip_curves = nullptr;
  p.Sample(o, whole.get());
  ASSERT_EQ(whole.s.count, 500u);
  uint32_t outside = 0;
  for (uint32_t i = 0; i < whole.s.count; ++i) outside += whole.s.positions.x.data[i] > 2 ? 1 : 0;
  // The part with x > 2 is 80% of the plane, so about 400 of the 500 points belong there. If the
  // choice of triangles from the clipped call were still in force, there would be next to none.
  EXPECT_GT(outside, 300u);
}

// ------------------------------------------------------------ failures

TEST(SamplerPass, BadInputsGiveAnEmptyResult) {
  Plane p(6, 6);
  const uint64_t nv = p.ctx->vertex_count;
  FloatArray short_weights{}, zero_weights{};
  ToFloatArray(std::vector<float>(nv - 1, 1.0f), &short_weights);
  ToFloatArray(std::vector<float>(nv, 0.0f), &zero_weights);
  struct Case {
    const char* what;
    // Held by value: o is changed step by step below, and each case keeps the options as they
    // stood when it was pushed. The weight arrays are only pointed to and must outlive the loop.
    PoissonSamplerOptions o;
  };
  std::vector<Case> cases;
  PoissonSamplerOptions o = Options(kPoissonVertexWeights);
  o.weights = &short_weights;
  cases.push_back({"weights one short", o});
  o.weights = &zero_weights;
  cases.push_back({"all-zero weights", o});
  o.weights = nullptr;
  cases.push_back({"no weights", o});
  o.weights = &zero_weights;
  o.invert_weights = 1;
  cases.push_back({"inverting all-zero weights", o});
  for (const Case& c : cases) {
    Samples out;
    // The result starts with four samples, so a failing call passes only if it clears the output
    // and not if it merely returns early.
    ASSERT_EQ(VectorArray_resize(&out.s.positions, 4), 1);
    out.s.count = 4;
    p.Sample(c.o, out.get());
    EXPECT_EQ(out.s.count, 0u) << c.what;
    EXPECT_EQ(out.s.positions.x.count, 0u) << c.what;
  }
  // An empty context, and null arguments.
  Context empty;
  PoissonSamplerOptions u = Options();
  Samples out;
  PoissonSampler_sample(empty.get(), &u, out.get());
  EXPECT_EQ(out.s.count, 0u);
  // One null argument at a time. The call with a null output has no result to look at, so
  // returning normally is all it can show.
  PoissonSampler_sample(nullptr, &u, out.get());
  PoissonSampler_sample(p.ctx.get(), nullptr, out.get());
  PoissonSampler_sample(p.ctx.get(), &u, nullptr);
  EXPECT_EQ(out.s.count, 0u);
  PodArray_free(AsPod(&short_weights));
  PodArray_free(AsPod(&zero_weights));
}

// ------------------------------------------------------------ shared pieces

TEST(SamplerPass, CompactDartsKeepsOrderAndIds) {
  Plane p(4, 4);
  SetDarts(p.ctx.get(),
           {PlaneDart(4, 0.5f, 0.5f), PlaneDart(4, 1.5f, 0.5f), PlaneDart(4, 2.5f, 0.5f), PlaneDart(4, 3.5f, 0.5f)},
           {10, 11, 12, 13});
  // A non-zero entry keeps the dart. Darts 1 and 3 move down to places 0 and 1, so x becomes 1.5,
  // 3.5 and the ids 11, 13; ids and positions have to move together.
  const uint8_t mask[] = {0, 1, 0, 1};
  EXPECT_EQ(PoissonSamplerContext_compact_darts(p.ctx.get(), 4, mask), 2u);
  EXPECT_EQ(p.ctx->dart_count, 2u);
  EXPECT_EQ(p.ctx->dart_positions.x.count, 2u);
  EXPECT_EQ(p.ctx->dart_positions.x.data[0], 1.5f);
  EXPECT_EQ(p.ctx->dart_positions.x.data[1], 3.5f);
  EXPECT_EQ(p.ctx->dart_ids[0], 11u);
  EXPECT_EQ(p.ctx->dart_ids[1], 13u);
}

TEST(SamplerPass, FilterKeyFollowsEveryInput) {
  Plane p(4, 4);
  const PoissonSamplerOptions base = Options(kPoissonSizes);
  // The defaults form the base call, so each variation below can change a single argument and
  // leave the rest alone.
  auto key = [&](const PoissonSamplerOptions& o, uint32_t seed = 1, uint32_t budget = 100, float x = 0.5f,
                 uint64_t m = 0, uint64_t k = 1000,
                 int rr = 0) { return PoissonSamplerContext_filter_key(p.ctx.get(), &o, seed, budget, x, m, k, rr); };
  const uint64_t k0 = key(base);
  EXPECT_NE(k0, 0u);
  EXPECT_EQ(k0, key(base));
  // Equal keys merge in a set, so its size counts the distinct ones. It starts with the base key
  // and six others that each change one argument.
  std::set<uint64_t> keys = {k0,
                             key(base, 2),
                             key(base, 1, 101),
                             key(base, 1, 100, 0.6f),
                             key(base, 1, 100, 0.5f, 9),
                             key(base, 1, 100, 0.5f, 0, 1001),
                             key(base, 1, 100, 0.5f, 0, 1000, 1)};
  // Each round changes one option field. The new values must differ from the defaults, or a round
  // would just repeat the base key.
  for (int field = 0; field < 11; ++field) {
    PoissonSamplerOptions o = base;
    switch (field) {
      case 0:
        o.mode = kPoissonUniform;
        break;
      case 1:
        o.spacing_offset = 0.1f;
        break;
      case 2:
        o.density = 0.3f;
        break;
      case 3:
        o.size_variation = 0.5f;
        break;
      case 4:
        o.size_min = 0.2f;
        break;
      case 5:
        o.size_max = 2.0f;
        break;
      case 6:
        o.size_bias = 0.7f;
        break;
      case 7:
        o.size_spacing_offset = 0.2f;
        break;
      case 8:
        o.trials_per_cell = 11;
        break;
      case 9:
        o.size_levels = 5;
        break;
      // Round 10 must land on the base key again, because the seed passed as an argument is still
      // 1.
      default:
        o.seed = 9;
        break;  // the seed argument counts, not this field
    }
    keys.insert(key(o));
  }
  // Seven keys from the arguments and ten from fields 0 to 9. A missing input or a counted o.seed
  // would both change the total.
  EXPECT_EQ(keys.size(), 7u + 10u);
}

TEST(SamplerPass, RetainSetHoldsTheOutputIds) {
  Plane p(4, 4);
  // The 5 appears twice, so the build has to cope with a repeated id.
  const uint32_t ids[] = {5, 900, 77, 5};
  ASSERT_EQ(Heap_reserve_doubling(&p.ctx->output_ids, &p.ctx->output_ids_capacity, 4), 1);
  std::memcpy(p.ctx->output_ids, ids, sizeof(ids));
  p.ctx->output_id_count = 4;
  // Marks the ids as not yet turned into a set; a successful build must clear the flag.
  p.ctx->retain_pending = 1;
  ASSERT_EQ(PoissonSamplerContext_build_retain_set(p.ctx.get(), 42), 1);
  EXPECT_EQ(p.ctx->retain_pending, 0u);
  EXPECT_EQ(p.ctx->retain_key, 42u);
  EXPECT_EQ(p.ctx->retain_slot_count, 16u);
  for (uint32_t id : {5u, 900u, 77u}) EXPECT_TRUE(PoissonSamplerContext_retain_contains(p.ctx.get(), id)) << id;
  // Id 0 is among the absent ones, so an unused slot must not be mistaken for it.
  for (uint32_t id : {6u, 0u, 901u}) EXPECT_FALSE(PoissonSamplerContext_retain_contains(p.ctx.get(), id)) << id;
  // No ids: an empty set under the key.
  p.ctx->output_id_count = 0;
  // The id array still begins with 5 and the old set contained it. Only the count is 0, so the
  // build must go by the count and discard the old set.
  ASSERT_EQ(PoissonSamplerContext_build_retain_set(p.ctx.get(), 7), 1);
  EXPECT_EQ(p.ctx->retain_count, 0u);
  EXPECT_FALSE(PoissonSamplerContext_retain_contains(p.ctx.get(), 5));
}

}  // namespace
}  // namespace brim::test

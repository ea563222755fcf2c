// The cell-level filter: the pairwise separation (r_a + r_b)(1 + s) on
// hand-placed pairs and on large random sets, the size levels of the mode
// `sizes`, the size bias, retained candidates, the budget, failures and
// equal results for any number of workers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "pass_fixture.h"

namespace brim::test {
namespace {

// Candidates as an intermediate set: positions, raw dart records, radii.
struct Candidates {
  PoissonSamples s;
  Candidates() { PoissonSamples_init(&s); }
  ~Candidates() { PoissonSamples_free(&s); }
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;
  // Fills the three arrays the filter reads from matching inputs: darts[i] and radii[i] describe
  // candidate i. The ASSERT macros return only from this function, so a failed resize marks the
  // test as failed but the caller carries on.
  void Set(const std::vector<PoissonDart>& darts, const std::vector<float>& radii) {
    const uint64_t n = darts.size();
    ASSERT_EQ(VectorArray_resize(&s.positions, n), 1);
    ASSERT_EQ(VectorArray_resize(&s.normals, n), 1);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&s.positions, i, Vec3{darts[i].x, darts[i].y, darts[i].z});
      // The normals slot holds a dart record, not a direction: x carries the bit pattern of the
      // triangle index, y and z the first two barycentric weights. The index must travel as bits,
      // since a numeric conversion to float would store a different pattern.
      VectorArray_set(&s.normals, i, Vec3{BitsToFloat(darts[i].triangle), darts[i].b0, darts[i].b1});
    }
    ToFloatArray(radii, &s.radii);
    s.count = static_cast<uint32_t>(n);
  }
};

// Options for candidates that bring their own radii. A spacing offset of 0 makes the required
// separation exactly r_a + r_b, max_points 0 leaves the survivors uncut, and return_radius is
// needed because the tests read the output radii.
PoissonSamplerOptions WeightedOptions() {
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.mode = kPoissonVertexWeights;
  o.spacing_offset = 0;
  o.max_points = 0;
  o.return_radius = 1;
  return o;
}

// Radii 1 and 2 need 3 units at spacing offset 0.
struct PairCase {
  // Gap along x between the two candidates, in grid units.
  float distance;
  uint32_t kept;
};
class CellFilterPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(CellFilterPair, SeparationIsTheSumOfTheRadii) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(10, 4));
  Candidates in;
  const float d = GetParam().distance;
  // The first argument of PlaneDart must equal the grid's nx, because the triangle index is 2 * (j
  // * nx + i). At distance 2.9 the second dart lies at (4.9, 2), so i = 4, j = 2 and the triangle
  // is 48. The largest gap, 5, puts it at x = 7, still on the grid.
  in.Set({PlaneDart(10, 2.0f, 2.0f), PlaneDart(10, 2.0f + d, 2.0f)}, {1.0f, 2.0f});
  PoissonSamplerOptions o = WeightedOptions();
  Samples out;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out.get()), 1);
  EXPECT_EQ(out.s.count, GetParam().kept);
  EXPECT_EQ(out.s.method, kPoissonMethodWeighted);
  // The next check indexes radii by count - 1, so the lengths must agree first. One survivor gives
  // index 0, and two give index 1, the place the radius 2 candidate also had in the input.
  ASSERT_EQ(out.s.radii.count, out.s.count);
  // The larger candidate is resolved first and survives.
  EXPECT_EQ(out.s.radii.data[out.s.count - 1], 2.0f);
}

// The threshold itself is part of the contract: at exactly 3.0 both candidates stay, so a pair
// conflicts only when it is strictly closer than its separation.
INSTANTIATE_TEST_SUITE_P(Cases, CellFilterPair,
                         ::testing::Values(PairCase{2.9f, 1}, PairCase{3.0f, 2}, PairCase{0.5f, 1}, PairCase{5.0f, 2}));

TEST(CellFilter, SpacingOffsetWidensTheSeparation) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(10, 4));
  Candidates in;
  // The pair is 3 units apart, which the radii 1 and 2 accept at offset 0. With offset 0.1 it
  // needs 3 * 1.1 = 3.3, so one of the two has to go.
  in.Set({PlaneDart(10, 2.0f, 2.0f), PlaneDart(10, 5.0f, 2.0f)}, {1.0f, 2.0f});
  PoissonSamplerOptions o = WeightedOptions();
  o.spacing_offset = 0.1f;  // 3.3 units now
  Samples out;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out.get()), 1);
  EXPECT_EQ(out.s.count, 1u);
}

// Random candidates with radii spanning a factor `span` (8 levels at most).
class CellFilterWeighted : public ::testing::TestWithParam<float> {};

// Checks the result against a separate oracle: SizedViolations searches a k-d tree over the
// survivors and counts pairs closer than (r_a + r_b) times the given factor.
TEST_P(CellFilterWeighted, NoPairIsCloserThanItsSeparation) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(20, 20));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 30000, 3, nullptr, 1.0f, 0), 1);
  Rng rng(11);
  const float span = GetParam();
  std::vector<float> radii;
  for (uint64_t i = 0; i < ctx->dart_count; ++i) {
    // Radii grow along x, so every size meets its neighbours.
    const float t = ctx->dart_positions.x.data[i] / 20.0f;
    // The radius runs geometrically from 0.08 / sqrt(span) at x = 0 to 0.08 * sqrt(span) at x =
    // 20, times a random factor between 0.9 and 1.1. Span 1000 thus covers about 0.0025 to 2.5,
    // while span 1 leaves only the random spread around 0.08.
    radii.push_back(0.08f / std::sqrt(span) * std::pow(span, t) * (0.9f + 0.2f * rng.uniform()));
  }
  Candidates in;
  ASSERT_EQ(VectorArray_copy(&ctx->dart_positions, &in.s.positions), 1);
  // The filter takes raw dart records in the normals slot, so they are copied over unchanged, in
  // the same order as the positions.
  ASSERT_EQ(VectorArray_copy(&ctx->dart_records, &in.s.normals), 1);
  ToFloatArray(radii, &in.s.radii);
  in.s.count = static_cast<uint32_t>(radii.size());
  PoissonSamplerOptions o = WeightedOptions();
  o.spacing_offset = 0.2f;
  Samples out;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out.get()), 1);
  // An empty or tiny result would pass the spacing check trivially, so a minimum count comes
  // first. The factor 1.2 in that check is 1 + spacing_offset and must change along with it.
  ASSERT_GT(out.s.count, 100u);
  EXPECT_EQ(SizedViolations(out.s, 1.2f), 0u);
  // Dart ids cover the candidates, so the output records them.
  ASSERT_EQ(ctx->output_id_count, out.s.count);
  for (uint32_t i = 0; i < out.s.count; i += 13) {
    // Candidate i was copied from dart i, so one id indexes the dart positions and the radii
    // alike. A mismatch here means that ids and samples were written in different orders.
    const uint32_t d = ctx->output_ids[i];
    EXPECT_EQ(out.s.positions.y.data[i], ctx->dart_positions.y.data[d]);
    EXPECT_EQ(out.s.radii.data[i], radii[d]);
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, CellFilterWeighted, ::testing::Values(1.0f, 3.0f, 1000.0f));

TEST(CellFilter, ThePrefilterRadiusSkipsPairsItAlreadyGuarantees) {
  // Every candidate pair is already 0.5 apart: with radii 0.2 (level
  // separation 0.4) nothing needs a test and every candidate stays.
  Context ctx;
  Load(ctx.get(), TriMesh_grid(8, 8));
  std::vector<PoissonDart> darts;
  for (int j = 0; j < 12; ++j) {
    // A 12 by 12 lattice with step 0.5, from 0.3 to 5.8 on both axes, so it fits the 8 by 8 grid.
    for (int i = 0; i < 12; ++i) darts.push_back(PlaneDart(8, 0.3f + 0.5f * i, 0.3f + 0.5f * j));
  }
  Candidates in;
  in.Set(darts, std::vector<float>(darts.size(), 0.2f));
  PoissonSamplerOptions o = WeightedOptions();
  Samples out;
  // The fourth argument is the distance the input is already known to keep. At 0.5 it exceeds the
  // 0.4 that two radii of 0.2 need.
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.5f, 1.0f, out.get()), 1);
  EXPECT_EQ(out.s.count, darts.size());
  // Without the guarantee, the same radii at 0.3 apart would conflict.
  Samples tested;
  // The lattice is still 0.5 apart, which radii of 0.2 accept at 0.4. The fifth argument, 2
  // instead of 1, is what brings neighbours into conflict here.
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 2.0f, tested.get()), 1);
  EXPECT_LT(tested.s.count, darts.size());
  EXPECT_EQ(SizedViolations(tested.s, 1.0f), 0u);
}

// The mode `sizes`: level counts and radii.
struct SizesCase {
  // A negative value spreads sizes from size_min to size_max; zero or more starts from the
  // prefilter radius instead.
  float size_variation;
  uint32_t size_levels;
  uint32_t expected_levels;
};
class CellFilterSizes : public ::testing::TestWithParam<SizesCase> {};

TEST_P(CellFilterSizes, CandidatesTakeGeometricSizeLevels) {
  Context ctx;
  // 20000 darts over 90000 square units leave about 4.5 square units per dart. With sizes of at
  // most 1, enough candidates of each level survive for the levels to be counted in the output.
  Load(ctx.get(), TriMesh_grid(300, 300));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 20000, 8, nullptr, 1.0f, 0), 1);
  Candidates in;
  ASSERT_EQ(VectorArray_copy(&ctx->dart_positions, &in.s.positions), 1);
  ASSERT_EQ(VectorArray_copy(&ctx->dart_records, &in.s.normals), 1);
  // The radii stay unset: in this mode the filter draws a level for each candidate, whereas
  // weighted candidates without radii make it fail.
  in.s.count = static_cast<uint32_t>(ctx->dart_count);
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.mode = kPoissonSizes;
  o.size_variation = GetParam().size_variation;
  o.size_levels = GetParam().size_levels;
  o.size_min = 0.1f;
  o.size_max = 1.0f;
  o.spacing_offset = 0.0f;
  o.return_radius = 1;
  o.max_points = 0;
  Samples out;
  // With size_variation >= 0 the prefilter radius is the base size and its
  // separation is taken as given; otherwise every level is tested.
  const float prefilter = o.size_variation >= 0 ? 0.4f : 0.0f;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, prefilter, 1.0f, out.get()), 1);
  EXPECT_EQ(out.s.method, kPoissonMethodSizes);
  // Counting distinct floats works because candidates of one level share exactly the same radius,
  // down to the last bit.
  std::set<float> radii(out.s.radii.data, out.s.radii.data + out.s.count);
  EXPECT_EQ(radii.size(), GetParam().expected_levels);
  // A radius is half a size: the prefilter 0.4 gives 0.2, size_min 0.1 gives 0.05, and size_max 1
  // gives 0.5 at the top.
  const float smallest = o.size_variation >= 0 ? prefilter / 2 : o.size_min / 2;
  EXPECT_NEAR(*radii.begin(), smallest, smallest * 1e-5f);
  if (GetParam().expected_levels > 1) {
    EXPECT_NEAR(*radii.rbegin(), o.size_max / 2, 1e-5f);
  }
  // The raw darts were never thinned to 0.4, so when that prefilter is merely claimed, the output
  // may hold closer pairs and spacing cannot be checked. In this mode the offset that counts is
  // size_spacing_offset, not spacing_offset.
  if (o.size_variation < 0) {
    EXPECT_EQ(SizedViolations(out.s, 1.0f + o.size_spacing_offset), 0u);
  }
}

// Variation 0 collapses to a single level although 4 are requested. With the full range, 20 levels
// are capped at 16, 4 stay 4, and 0 is raised to one level, which sits at size_min.
INSTANTIATE_TEST_SUITE_P(Cases, CellFilterSizes,
                         ::testing::Values(SizesCase{0.0f, 4, 1}, SizesCase{-1.0f, 20, 16}, SizesCase{-1.0f, 4, 4},
                                           SizesCase{-1.0f, 0, 1}));

TEST(CellFilter, SizeBiasFavoursTheSmallestOrTheLargestLevel) {
  // Candidates far apart relative to their sizes: every one survives, so
  // the output radii are the drawn levels.
  Context ctx;
  Load(ctx.get(), TriMesh_grid(400, 400));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 4000, 6, nullptr, 1.0f, 0), 1);
  Candidates in;
  ASSERT_EQ(VectorArray_copy(&ctx->dart_positions, &in.s.positions), 1);
  ASSERT_EQ(VectorArray_copy(&ctx->dart_records, &in.s.normals), 1);
  in.s.count = static_cast<uint32_t>(ctx->dart_count);
  for (float bias : {0.0f, 1.0f}) {
    PoissonSamplerOptions o;
    PoissonSamplerOptions_init(&o);
    o.mode = kPoissonSizes;
    o.size_bias = bias;
    o.size_min = 0.01f;
    o.size_max = 0.08f;
    o.return_radius = 1;
    o.max_points = 0;
    Samples out;
    ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out.get()), 1);
    ASSERT_EQ(out.s.count, in.s.count);
    std::map<float, int> hist;
    for (uint32_t i = 0; i < out.s.count; ++i) ++hist[out.s.radii.data[i]];
    // The map is ordered by radius, so its first entry counts the smallest level, favoured at bias
    // 0, and its last the largest, favoured at bias 1.
    const int favoured = bias == 0.0f ? hist.begin()->second : hist.rbegin()->second;
    // An even draw over two or more levels would give each about half at most, so a share above 60
    // percent shows the bias at work.
    EXPECT_GT(favoured, static_cast<int>(out.s.count * 6 / 10)) << bias;
  }
}

TEST(CellFilter, RetainedCandidateSurvivesAConflict) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(10, 4));
  Candidates in;
  // Radii of 1 need 2 units and the candidates are 1 apart, so exactly one can stay.
  in.Set({PlaneDart(10, 2.0f, 2.0f), PlaneDart(10, 3.0f, 2.0f)}, {1.0f, 1.0f});
  // Dart ids cover the two candidates; their plain priorities leave bit 31
  // clear, so the retain bit decides.
  PoissonSamplerOptions o = WeightedOptions();
  // The ids must be chosen under the same seed the filter will use, because a dart's priority
  // depends on both.
  const std::vector<uint32_t> ids = LowPriorityIds(ctx.get(), o.seed, 2);
  SetDarts(ctx.get(), {PlaneDart(10, 2.0f, 2.0f), PlaneDart(10, 3.0f, 2.0f)}, ids);
  Samples first;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, first.get()), 1);
  ASSERT_EQ(first.s.count, 1u);
  const uint32_t loser = ctx->output_ids[0] == ids[0] ? ids[1] : ids[0];
  // Passes the loser off as the previous output, from which the retain set is built. The second
  // run has the same input and options, so only the retain set can turn the outcome around.
  ctx->output_ids[0] = loser;
  ctx->output_id_count = 1;
  ASSERT_EQ(PoissonSamplerContext_build_retain_set(ctx.get(), 0), 1);
  Samples second;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, second.get()), 1);
  ASSERT_EQ(second.s.count, 1u);
  EXPECT_EQ(ctx->output_ids[0], loser);
}

TEST(CellFilter, BudgetCutsByHashOrder) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(20, 20));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 8000, 2, nullptr, 1.0f, 0), 1);
  Candidates in;
  ASSERT_EQ(VectorArray_copy(&ctx->dart_positions, &in.s.positions), 1);
  ASSERT_EQ(VectorArray_copy(&ctx->dart_records, &in.s.normals), 1);
  ToFloatArray(std::vector<float>(ctx->dart_count, 0.15f), &in.s.radii);
  in.s.count = static_cast<uint32_t>(ctx->dart_count);
  PoissonSamplerOptions o = WeightedOptions();
  Samples all, cut;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, all.get()), 1);
  ASSERT_GT(all.s.count, 300u);
  // The ids must be copied now, since the next filter call overwrites output_ids in the context.
  std::vector<uint32_t> order(ctx->output_ids, ctx->output_ids + all.s.count);
  o.max_points = 300;
  ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, cut.get()), 1);
  ASSERT_EQ(cut.s.count, 300u);
  // Sorts the uncut survivors in place with the filter's own seed. The budgeted run must then
  // equal the first 300 of them, in the same order and not merely as the same set.
  ASSERT_EQ(PoissonSampler_hash_order(order.data(), order.size(), ctx->dart_positions.x.data,
                                      ctx->dart_positions.y.data, ctx->dart_positions.z.data, o.seed, 1),
            1);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ctx->output_ids[i], order[i]) << i;
}

TEST(CellFilter, FailuresEmptyTheResult) {
  Context ctx;
  Load(ctx.get(), TriMesh_grid(4, 4));
  Candidates in;
  in.Set({PlaneDart(4, 1, 1), PlaneDart(4, 2, 2)}, {0.1f, 0.1f});
  PoissonSamplerOptions o = WeightedOptions();
  Samples out;
  // The output starts with stale content, so the checks below can tell a cleared result from an
  // untouched one.
  ASSERT_EQ(VectorArray_resize(&out.s.positions, 3), 1);
  out.s.count = 3;
  EXPECT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, nullptr, 0.0f, 1.0f, out.get()), 0);
  EXPECT_EQ(out.s.count, 0u);
  EXPECT_EQ(out.s.positions.x.count, 0u);
  EXPECT_EQ(PoissonSampler_cell_filter(nullptr, &in.s, &o, 0.0f, 1.0f, out.get()), 0);
  EXPECT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, nullptr), 0);
  // Weighted candidates without radii.
  PodArray_free(AsPod(&in.s.radii));
  EXPECT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out.get()), 0);
  // An empty input succeeds and writes nothing.
  Candidates none;
  // The 9 is a marker: an empty input returns 1 without touching the count, so a caller that
  // reuses an output must reset it itself.
  out.s.count = 9;
  EXPECT_EQ(PoissonSampler_cell_filter(ctx.get(), &none.s, &o, 0.0f, 1.0f, out.get()), 1);
  EXPECT_EQ(out.s.count, 9u);
}

TEST(CellFilter, ResultIsTheSameForAnyWorkerCount) {
  Samples pooled, serial;
  for (Samples* out : {&pooled, &serial}) {
    // Each run builds its own context and throws its own darts, so nothing carries over between
    // the two, and the comparison covers dart throwing as well as filtering.
    auto run = [&] {
      Context ctx;
      Load(ctx.get(), TriMesh_uv_sphere(30, 60, 4.0f, SpherePoles::kRows));
      ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 100000, 31, nullptr, 1.0f, 0), 1);
      Candidates in;
      ASSERT_EQ(VectorArray_copy(&ctx->dart_positions, &in.s.positions), 1);
      ASSERT_EQ(VectorArray_copy(&ctx->dart_records, &in.s.normals), 1);
      std::vector<float> radii;
      for (uint64_t i = 0; i < ctx->dart_count; ++i) {
        // The radius grows with height on the sphere of radius 4, from 0.03 at z = -4 to 0.08 at z
        // = 4.
        radii.push_back(0.03f + 0.05f * (ctx->dart_positions.z.data[i] + 4.0f) / 8.0f);
      }
      ToFloatArray(radii, &in.s.radii);
      in.s.count = static_cast<uint32_t>(radii.size());
      PoissonSamplerOptions o = WeightedOptions();
      ASSERT_EQ(PoissonSampler_cell_filter(ctx.get(), &in.s, &o, 0.0f, 1.0f, out->get()), 1);
    };
    if (out == &serial) {
      Serially(run);
    } else {
      run();
    }
  }
  // An ASSERT that fails inside the lambda leaves only the lambda. This floor also keeps two empty
  // results from passing as equal.
  ASSERT_GT(pooled.s.count, 3000u);
  EXPECT_EQ(SizedViolations(pooled.s, 1.0f), 0u);
  ExpectSameSamples(pooled.s, serial.s);
}

}  // namespace
}  // namespace brim::test

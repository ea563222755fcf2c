// The block filter: spacing of the kept darts, the per-cell trial limit, the
// grid growth on large extents, the priority strategy's ties and retained
// ids, the cut to the budget, rejected radii, and equal results for any
// number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "pass_fixture.h"

namespace brim::test {
namespace {

// A loaded plane mesh with `darts` alias darts thrown on it.
struct PlaneDarts {
  Context ctx;
  explicit PlaneDarts(uint32_t nx, uint32_t ny, uint32_t darts, uint32_t seed = 9) {
    Load(ctx.get(), TriMesh_grid(nx, ny));
    EXPECT_GT(ctx->triangle_count, 0u);
    if (darts) {
      EXPECT_EQ(PoissonSampler_throw_darts(ctx.get(), darts, seed, nullptr, 1.0f, 0), 1);
    }
  }
  void Filter(float r, int32_t trials, PoissonSamples* out, uint32_t max_points = 0, int write_radii = 0) {
    PoissonSampler_block_filter(ctx.get(), r, trials, ctx->dart_count, &ctx->dart_positions, &ctx->dart_records,
                                nullptr, 1.0f, out, write_radii, max_points, 5, kPoissonNormalsMesh);
  }
};

TEST(BlockFilter, KeptDartsAreSpacedAndCoverThePlane) {
  PlaneDarts p(40, 30, 60000);
  Samples out;
  const float r = 0.25f;
  p.Filter(r, 10, out.get(), 0, 1);
  ASSERT_GT(out.s.count, 1000u);
  EXPECT_GE(MinSpacing(out.s), r * (1 - 1e-5f));
  ASSERT_EQ(out.s.radii.count, out.s.count);
  EXPECT_EQ(out.s.radii.data[0], r);
  EXPECT_EQ(out.s.grid_cells_x, static_cast<uint32_t>(std::ceil(40 / (r * 0.57735026f))));
  EXPECT_EQ(out.s.grid_cells_z, 1u);
  // The output carries interpolated unit normals, source triangles and the
  // dart ids it came from.
  ASSERT_EQ(p.ctx->output_id_count, out.s.count);
  for (uint32_t i = 0; i < out.s.count; i += 97) {
    EXPECT_EQ(out.s.normals.z.data[i], 1.0f);
    const uint32_t d = p.ctx->output_ids[i];
    EXPECT_EQ(out.s.positions.x.data[i], p.ctx->dart_positions.x.data[d]);
    EXPECT_EQ(static_cast<uint32_t>(out.s.triangles.data[i]), FloatToBits(p.ctx->dart_records.x.data[d]));
  }
  // 60000 darts on 1200 units leave few holes wider than r.
  VectorArray probes;
  VectorArray_init(&probes);
  Rng rng(3);
  for (int i = 0; i < 20000; ++i) VectorArray_push(&probes, Vec3{rng.uniform(0, 40), rng.uniform(0, 30), 0});
  EXPECT_LT(UncoveredFraction(out.s, probes, r), 0.02);
  VectorArray_free(&probes);
}

// The resolve rule run naively: blocks of 8^3 cells by parity class, the
// cells of a block ascending, the first trials darts of a cell in order,
// each tested against every sample accepted so far.
std::set<uint32_t> ResolveOracle(const PoissonSamplerContext* c, float r, uint32_t trials) {
  const float cell = r * 0.57735026f;
  const uint64_t n = c->dart_count;
  const float* p[3] = {c->dart_positions.x.data, c->dart_positions.y.data, c->dart_positions.z.data};
  uint32_t dims[3];
  for (int k = 0; k < 3; ++k) {
    dims[k] = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil((c->bounds[k + 3] - c->bounds[k]) / cell)));
  }
  // (class, block key, cell index) -> darts in order.
  std::map<std::tuple<int, uint64_t, uint32_t>, std::vector<uint32_t>> cells;
  for (uint32_t d = 0; d < n; ++d) {
    uint32_t g[3];
    for (int k = 0; k < 3; ++k) {
      const float v = (p[k][d] - c->bounds[k]) * (1.0f / cell);
      g[k] = v > 0 ? std::min(static_cast<uint32_t>(v), dims[k] - 1) : 0;
    }
    const uint32_t b[3] = {g[0] >> 3, g[1] >> 3, g[2] >> 3};
    const int cls = (b[0] & 1) | (b[1] & 1) << 1 | (b[2] & 1) << 2;
    const uint64_t key = uint64_t{b[2]} << 42 | uint64_t{b[1]} << 21 | b[0];
    cells[{cls, key, (g[0] & 7) | (g[1] & 7) << 3 | (g[2] & 7) << 6}].push_back(d);
  }
  std::vector<uint32_t> accepted;
  for (const auto& [where, darts] : cells) {
    for (uint32_t t = 0; t < std::min<size_t>(trials, darts.size()); ++t) {
      const uint32_t d = darts[t];
      bool ok = true;
      for (uint32_t a : accepted) {
        const float dx = p[0][a] - p[0][d], dy = p[1][a] - p[1][d], dz = p[2][a] - p[2][d];
        if (dy * dy + dx * dx + dz * dz < r * r) {
          ok = false;
          break;
        }
      }
      if (ok) {
        accepted.push_back(d);
        break;
      }
    }
  }
  return std::set<uint32_t>(accepted.begin(), accepted.end());
}

class BlockFilterOracle : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockFilterOracle, ResolveKeepsWhatTheNaiveRuleKeeps) {
  // A sphere spans blocks in all three axes; few trials make the limit bite.
  Context ctx;
  Load(ctx.get(), TriMesh_uv_sphere(16, 32, 1.0f, SpherePoles::kRows));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 6000, 13, nullptr, 1.0f, 0), 1);
  const float r = 0.06f;
  Samples out;
  PoissonSampler_block_filter(ctx.get(), r, static_cast<int32_t>(GetParam()), ctx->dart_count, &ctx->dart_positions,
                              &ctx->dart_records, nullptr, 1.0f, out.get(), 0, 0, 5, kPoissonNormalsMesh);
  const std::set<uint32_t> expected = ResolveOracle(ctx.get(), r, GetParam());
  ASSERT_EQ(ctx->output_id_count, out.s.count);
  const std::set<uint32_t> kept(ctx->output_ids, ctx->output_ids + out.s.count);
  EXPECT_EQ(kept.size(), out.s.count) << "no dart twice";
  EXPECT_EQ(kept, expected);
}

INSTANTIATE_TEST_SUITE_P(Trials, BlockFilterOracle, ::testing::Values(1u, 2u, 10u));

// Each case: the darts of cell 1 (x in [0.577, 1.155) for r = 1), of which
// the first ten lie within r of the sample of cell 0 and the last does not.
struct TrialCase {
  int32_t trials;
  bool last_kept;
};
class BlockFilterTrials : public ::testing::TestWithParam<TrialCase> {};

TEST_P(BlockFilterTrials, ACellTriesOnlyItsFirstDarts) {
  PlaneDarts p(4, 4, 0);
  std::vector<PoissonDart> darts = {PlaneDart(4, 0.01f, 0.3f)};
  for (int k = 0; k < 10; ++k) darts.push_back(PlaneDart(4, 0.60f + 0.004f * k, 0.3f));
  darts.push_back(PlaneDart(4, 1.12f, 0.3f));
  SetDarts(p.ctx.get(), darts);
  Samples out;
  p.Filter(1.0f, GetParam().trials, out.get());
  ASSERT_EQ(out.s.count, GetParam().last_kept ? 2u : 1u);
  EXPECT_EQ(p.ctx->output_ids[0], 0u);
  if (GetParam().last_kept) {
    EXPECT_EQ(p.ctx->output_ids[1], 11u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockFilterTrials,
                         ::testing::Values(TrialCase{10, false}, TrialCase{11, true}, TrialCase{50, true}));

TEST(BlockFilter, DartsExactlyRApartAreBothKept) {
  PlaneDarts p(4, 4, 0);
  // 0.5 and 1.5 are exact in binary, so the distance is exactly r = 1.
  SetDarts(p.ctx.get(), {PlaneDart(4, 0.5f, 0.5f), PlaneDart(4, 1.5f, 0.5f), PlaneDart(4, 1.49f, 0.51f)});
  Samples out;
  p.Filter(1.0f, 10, out.get());
  ASSERT_EQ(out.s.count, 2u);
  EXPECT_EQ(out.s.positions.x.data[0], 0.5f);
  EXPECT_EQ(out.s.positions.x.data[1], 1.5f);
}

TEST(BlockFilter, NoTrialsOrNoDartsWriteNothing) {
  PlaneDarts p(10, 10, 2000);
  for (int32_t trials : {0, -3}) {
    Samples out;
    p.Filter(0.2f, trials, out.get());
    EXPECT_EQ(out.s.count, 0u);
    EXPECT_EQ(out.s.positions.x.count, 0u);
    EXPECT_GT(out.s.grid_cells_x, 0u) << "the grid is still reported";
  }
}

TEST(BlockFilter, BadRadiusIsRejectedWithoutTouchingTheResult) {
  PlaneDarts p(10, 10, 2000);
  for (float r : {0.0f, -1.0f, NAN, INFINITY}) {
    Samples out;
    out.s.count = 77;
    out.s.grid_cells_x = 5;
    p.Filter(r, 10, out.get());
    EXPECT_EQ(out.s.count, 77u) << r;
    EXPECT_EQ(out.s.grid_cells_x, 5u) << r;
  }
}

TEST(BlockFilter, HugeExtentGrowsTheCellToTwoMillionPerAxis) {
  // A 3,000,000-unit strip: r / sqrt(3) would need 5.2 million cells.
  TriMesh m;
  m.points = {Vec3{0, 0, 0}, Vec3{3e6f, 0, 0}, Vec3{3e6f, 2, 0}, Vec3{0, 2, 0}};
  m.corners = {0, 1, 2, 0, 2, 3};
  m.normals.assign(6, Vec3{0, 0, 1});
  Context ctx;
  Load(ctx.get(), m);
  ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 200000, 4, nullptr, 1.0f, 0), 1);
  Samples out;
  const float r = 1.0f;
  PoissonSampler_block_filter(ctx.get(), r, 10, ctx->dart_count, &ctx->dart_positions, &ctx->dart_records, nullptr,
                              1.0f, out.get(), 0, 0, 1, kPoissonNormalsMesh);
  EXPECT_EQ(out.s.grid_cells_x, 2000000u);
  EXPECT_EQ(out.s.grid_cells_y, 2u);  // cell edge 1.5 over an extent of 2
  ASSERT_GT(out.s.count, 100000u);
  EXPECT_GE(MinSpacing(out.s), r * (1 - 1e-5f));
}

TEST(BlockFilter, BudgetKeepsTheFirstInDescendingHashOrder) {
  PlaneDarts p(20, 20, 20000);
  Samples all, cut, again;
  p.Filter(0.3f, 10, all.get());
  ASSERT_GT(all.s.count, 500u);
  std::vector<uint32_t> ids(p.ctx->output_ids, p.ctx->output_ids + all.s.count);
  p.Filter(0.3f, 10, cut.get(), 500);
  ASSERT_EQ(cut.s.count, 500u);
  // The oracle: every kept dart, ordered by the seeded hash, first 500.
  std::vector<uint32_t> order(ids);
  ASSERT_EQ(PoissonSampler_hash_order(order.data(), order.size(), p.ctx->dart_positions.x.data,
                                      p.ctx->dart_positions.y.data, p.ctx->dart_positions.z.data, 5, 1),
            1);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(p.ctx->output_ids[i], order[i]) << i;
  p.Filter(0.3f, 10, again.get(), 500);
  ExpectSameSamples(cut.s, again.s);
}

TEST(BlockFilter, ResultIsTheSameForAnyWorkerCount) {
  TriMesh m = TriMesh_uv_sphere(40, 80, 3.0f, SpherePoles::kRows);
  Samples pooled, serial;
  for (Samples* out : {&pooled, &serial}) {
    auto run = [&] {
      Context ctx;
      Load(ctx.get(), m);
      ASSERT_EQ(PoissonSampler_throw_darts(ctx.get(), 150000, 21, nullptr, 1.0f, 0), 1);
      PoissonSampler_block_filter(ctx.get(), 0.05f, 10, ctx->dart_count, &ctx->dart_positions, &ctx->dart_records,
                                  nullptr, 1.0f, out->get(), 0, 0, 21, kPoissonNormalsMesh);
    };
    if (out == &serial) {
      Serially(run);
    } else {
      run();
    }
  }
  ASSERT_GT(pooled.s.count, 10000u);
  EXPECT_GE(MinSpacing(pooled.s), 0.05f * (1 - 1e-5f));
  ExpectSameSamples(pooled.s, serial.s);
}

// ------------------------------------------------------------ priority strategy

TEST(BlockFilterPriority, EqualPrioritiesKeepTheSmallerX) {
  PlaneDarts p(4, 4, 0);
  // Equal ids give equal priorities; the tie goes to the smaller x.
  SetDarts(p.ctx.get(), {PlaneDart(4, 1.6f, 1.0f), PlaneDart(4, 1.2f, 1.0f), PlaneDart(4, 3.5f, 3.5f)}, {7, 7, 8});
  p.ctx->clip_active = 1;
  Samples out;
  p.Filter(1.0f, 10, out.get());
  ASSERT_EQ(out.s.count, 2u);
  EXPECT_EQ(out.s.positions.x.data[0], 1.2f);
  EXPECT_EQ(out.s.positions.x.data[1], 3.5f);
}

TEST(BlockFilterPriority, KeepsDartsNoHigherPriorityNeighbourBeats) {
  PlaneDarts p(12, 12, 6000);
  p.ctx->clip_active = 1;
  Samples out;
  const float r = 0.4f;
  p.Filter(r, 10, out.get());
  ASSERT_GT(out.s.count, 200u);
  EXPECT_GE(MinSpacing(out.s), r * (1 - 1e-5f));
  // Brute force: a dart is kept exactly when no dart within r beats it.
  const PoissonSamplerContext* c = p.ctx.get();
  std::set<uint32_t> kept(c->output_ids, c->output_ids + out.s.count);
  for (uint32_t d = 0; d < c->dart_count; d += 7) {
    const uint32_t pd = PoissonSamplerContext_dart_priority(c, c->dart_ids[d], 5);
    bool beaten = false;
    for (uint32_t e = 0; e < c->dart_count && !beaten; ++e) {
      const float dx = c->dart_positions.x.data[e] - c->dart_positions.x.data[d];
      const float dy = c->dart_positions.y.data[e] - c->dart_positions.y.data[d];
      if (e == d || dy * dy + dx * dx >= r * r) continue;
      const uint32_t pe = PoissonSamplerContext_dart_priority(c, c->dart_ids[e], 5);
      beaten = pe > pd || (pe == pd && c->dart_positions.x.data[e] < c->dart_positions.x.data[d]);
    }
    EXPECT_EQ(kept.count(c->dart_ids[d]) == 0, beaten) << d;
  }
}

TEST(BlockFilterPriority, RetainedDartWinsAgainstItsNeighbours) {
  PlaneDarts p(4, 4, 0);
  // Retaining sets bit 31 of a priority; ids whose plain priorities leave
  // it clear make the retained one the certain winner.
  const std::vector<uint32_t> ids = LowPriorityIds(p.ctx.get(), 5, 3);
  SetDarts(p.ctx.get(), {PlaneDart(4, 1.0f, 1.0f), PlaneDart(4, 1.3f, 1.0f), PlaneDart(4, 1.0f, 1.4f)}, ids);
  p.ctx->clip_active = 1;
  Samples first;
  p.Filter(1.0f, 10, first.get());
  ASSERT_EQ(first.s.count, 1u);
  // Retain an id the plain priorities rejected: it must win now.
  const uint32_t winner = p.ctx->output_ids[0];
  const uint32_t loser = winner == ids[0] ? ids[1] : ids[0];
  p.ctx->output_ids[0] = loser;
  ASSERT_EQ(PoissonSamplerContext_build_retain_set(p.ctx.get(), 0), 1);
  Samples second;
  p.Filter(1.0f, 10, second.get());
  ASSERT_EQ(second.s.count, 1u);
  EXPECT_EQ(p.ctx->output_ids[0], loser);
}

TEST(BlockFilterPriority, ResultIsTheSameForAnyWorkerCount) {
  Samples pooled, serial;
  for (Samples* out : {&pooled, &serial}) {
    auto run = [&] {
      PlaneDarts p(30, 30, 80000, 17);
      p.ctx->clip_active = 1;
      p.Filter(0.15f, 10, out->get());
    };
    if (out == &serial) {
      Serially(run);
    } else {
      run();
    }
  }
  ASSERT_GT(pooled.s.count, 5000u);
  ExpectSameSamples(pooled.s, serial.s);
}

}  // namespace
}  // namespace brim::test

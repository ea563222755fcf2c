// calc_noisepoints_samples and its phases: the dart budget, the one-sample
// case, spacing on the plain and weighted paths, repeatability across
// worker counts and table reuse, and the limits of the grid keys.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "noisepoints_internal.h"
#include "parallel_patterns/parallel_patterns.h"
#include "sampler_fixture.h"
#include "support/random.h"

namespace noisepoints {
namespace {

using test::dist2;
using test::query;
using test::SamplerMesh;

// Brute force: every pair of samples; fine for a few thousand.
template <class F>
void for_each_pair(const FinalSamples& s, F f) {
  for (uint64_t i = 0; i < s.positions.size(); ++i)
    for (uint64_t j = i + 1; j < s.positions.size(); ++j) f(i, j, dist2(s.positions[i], s.positions[j]));
}

// The grid cell of a sample, as the sampler lays the grid over the box.
void cell_of(const Grid& g, const Vec3f& p, int64_t c[3]) {
  uint64_t k = Grid_key(g, p);
  c[0] = static_cast<int64_t>(k % static_cast<uint64_t>(g.n[0]));
  k /= static_cast<uint64_t>(g.n[0]);
  c[1] = static_cast<int64_t>(k % static_cast<uint64_t>(g.n[1]));
  c[2] = static_cast<int64_t>(k / static_cast<uint64_t>(g.n[1]));
}

// Samples of neighbouring cells lie at least r apart, and no two samples
// share a cell.
void expect_grid_spacing(const FinalSamples& s, const Box& box, float r) {
  const Grid g = Grid_setup(box, r);
  std::vector<std::array<int64_t, 3>> cells(s.positions.size());
  for (uint64_t i = 0; i < cells.size(); ++i) cell_of(g, s.positions[i], cells[i].data());
  uint64_t bad = 0;
  for_each_pair(s, [&](uint64_t i, uint64_t j, float d2) {
    bool near = true;
    for (int a = 0; a < 3; ++a) near = near && std::llabs(cells[i][a] - cells[j][a]) <= 1;
    if (near && d2 < r * r) ++bad;
  });
  EXPECT_EQ(bad, 0u) << "pairs of neighbouring cells closer than r";
}

float min_distance(const FinalSamples& s) {
  float m = INFINITY;
  for_each_pair(s, [&](uint64_t, uint64_t, float d2) { m = std::fmin(m, d2); });
  return std::sqrt(m);
}

Box box_of(const SamplerMesh& m) {
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.min[a] = m.lo[a];
    b.max[a] = m.hi[a];
  }
  return b;
}

TEST(NoisepointsTables, EytzingerSearchMatchesALowerBoundOnTheRunningSums) {
  brim::test::Rng rng(38);
  for (const uint32_t T : {1u, 2u, 3u, 7u, 8u, 100u, 1023u, 1024u, 1025u}) {
    std::vector<float> areas(T);
    for (float& a : areas) a = rng.chance(0.2) ? 0.0f : rng.uniform(0.1f, 2.0f);
    AreaTableVector table;
    IntVector slots;
    const float total = build_area_table(areas.data(), T, table, slots);
    std::vector<float> sums(T);
    float s = 0.0f;
    for (uint32_t i = 0; i < T; ++i) sums[i] = s += areas[i];
    EXPECT_EQ(total, sums.back());
    EXPECT_EQ(slots[0], static_cast<int32_t>(T - 1));
    for (int q = 0; q < 300; ++q) {
      const float x = q < 3 ? (q == 0 ? 0.0f : (q == 1 ? total : total * 1.5f)) : rng.uniform() * total;
      const auto it = std::lower_bound(sums.begin(), sums.end(), x);
      const int32_t want = it == sums.end() ? static_cast<int32_t>(T - 1) : static_cast<int32_t>(it - sums.begin());
      EXPECT_EQ(slots[eytzinger_lower_bound(x, table.data(), T)], want) << "T " << T << " x " << x;
    }
  }
}

TEST(NoisepointsBudget, CapsGrowTheRadius) {
  const float area = 4.0f;
  struct Case {
    const char* what;
    float radius;
    uint64_t limit;
    uint64_t factor;
    uint64_t darts;
    float out_radius;
  };
  const float cap_r = std::sqrt(area / (kPi * 100.0f));
  const Case cases[] = {
      {"no cap", 0.1f, 1000000, 10, static_cast<uint64_t>(10.0f * area / (0.1f * 0.1f * kPi)), 0.1f},
      {"limit caps", 0.001f, 100, 10, 1000, cap_r},
      {"limit caps random", 0.001f, 100, 1, 100, cap_r},
      {"radius 0", 0.0f, 100, 10, 1000, cap_r},
      {"negative zero", -0.0f, 100, 1, 100, cap_r},
      {"limit 0", 0.5f, 0, 10, 0, INFINITY},
      {"limit -1 as 32 bits", 1e-6f, 0xFFFFFFFFull, 10, kMaxDarts,
       std::sqrt(10.0f * area / (kPi * static_cast<float>(kMaxDarts)))},
      {"limit past 2^63", 1e-9f, ~uint64_t{0}, 10, kMaxDarts,
       std::sqrt(10.0f * area / (kPi * static_cast<float>(kMaxDarts)))},
  };
  for (const Case& c : cases) {
    const DartBudget b = dart_budget(area, c.radius, c.limit, c.factor);
    EXPECT_EQ(b.darts, c.darts) << c.what;
    EXPECT_EQ(b.radius, c.out_radius) << c.what;
  }
}

TEST(NoisepointsEntry, ADartBudgetPastTheMachinesMemoryIsRefused) {
  EXPECT_TRUE(darts_fit_in_memory(1000, 40, 40000));
  EXPECT_FALSE(darts_fit_in_memory(1001, 40, 40000));
  EXPECT_TRUE(darts_fit_in_memory(kMaxDarts, 40, uint64_t{1} << 40));
  EXPECT_FALSE(darts_fit_in_memory(kMaxDarts, 40, uint64_t{16} << 30));
  // Radius 0 with no limit asks for kMaxDarts darts: on a machine with less
  // memory than they need (~80 GiB) the call fails at once instead of
  // paging until the system ends the process.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (static_cast<double>(pages) * static_cast<double>(page) >= 64.0 * (1 << 30)) {
    GTEST_SKIP() << "this machine has room for the whole budget";
  }
  SamplerMesh m = SamplerMesh::from(brim::test::TriMesh_icosphere(1));
  QueryData q = query(0.0f);
  q.limit = ~uint64_t{0};
  EXPECT_THROW(calc_noisepoints_samples(m.record(), q, false), std::bad_alloc);
}

TEST(NoisepointsEntry, FewDartsGiveOneSampleWithAUnitNormal) {
  SamplerMesh m = SamplerMesh::from(brim::test::TriMesh_icosphere(1));
  // Area ~12: radius 4 gives 10 * 12 / (16 pi) < 10 darts.
  const FinalSamples s = calc_noisepoints_samples(m.record(), query(4.0f), false);
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_TRUE(s.radii.empty());
  EXPECT_FALSE(s.has_weights);
  EXPECT_NEAR(s.normals[0].norm(), 1.0f, 1e-6f);
  EXPECT_LT(s.positions[0].norm(), 1.0f + 1e-5f);  // on a face, inside the unit sphere
  EXPECT_GT(s.positions[0].norm(), 0.8f);

  // The sample is the seed's first dart: a random call with one dart per
  // sample and enough darts puts its first point in the same place.
  const FinalSamples r = calc_noisepoints_samples(m.record(), query(0.0f, 20), true);
  ASSERT_EQ(r.positions.size(), 20u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(r.positions[0][c], s.positions[0][c]);

  // Corner normals that cancel leave a zero normal.
  for (float& v : m.nz) v = 0.0f;
  std::fill(m.nx.begin(), m.nx.end(), 0.0f);
  std::fill(m.ny.begin(), m.ny.end(), 0.0f);
  const FinalSamples z = calc_noisepoints_samples(m.record(), query(4.0f), false);
  EXPECT_EQ(z.normals[0].norm(), 0.0f);
}

TEST(NoisepointsEntry, LimitZeroAndZeroTrials) {
  SamplerMesh m = test::flat_square(8);
  m.weights.resize(m.x.size(), 1.0f);
  const FinalSamples limit0 = calc_noisepoints_samples(m.record(), query(0.05f, 0), false);
  ASSERT_EQ(limit0.positions.size(), 1u);
  ASSERT_EQ(limit0.radii.size(), 1u);
  EXPECT_TRUE(std::isinf(limit0.radii[0]));

  m.weights.clear();
  for (const bool weighted : {false, true}) {
    if (weighted) m.weights.resize(m.x.size(), 1.0f);
    QueryData q = query(0.05f, 1000000, 0);
    q.return_radius = true;
    const FinalSamples none = calc_noisepoints_samples(m.record(), q, false);
    EXPECT_EQ(none.positions.size(), 0u) << weighted;
    EXPECT_EQ(none.radii.size(), 0u) << weighted;
  }
}

TEST(NoisepointsEntry, RandomPointsAreTheDartsInOrder) {
  const SamplerMesh m = SamplerMesh::from(brim::test::TriMesh_icosphere(2));
  QueryData q = query(0.05f);
  q.return_radius = true;
  const FinalSamples s = calc_noisepoints_samples(m.record(), q, true);
  const DartBudget b = dart_budget(m.total_area, 0.05f, q.limit, 1);
  ASSERT_EQ(s.positions.size(), b.darts);
  EXPECT_TRUE(s.radii.empty());
  // Interpolated corner normals of a sphere are shorter than 1 inside a
  // face: not normalised.
  float shortest = 2.0f;
  for (const Vec3f& n : s.normals) shortest = std::fmin(shortest, n.norm());
  EXPECT_LT(shortest, 0.999f);
  // Taking fewer darts from the same seed gives the leading points.
  const FinalSamples fewer = calc_noisepoints_samples(m.record(), query(0.1f), true);
  ASSERT_LT(fewer.positions.size(), s.positions.size());
  for (uint64_t i = 0; i < fewer.positions.size(); ++i) ASSERT_EQ(fewer.positions[i], s.positions[i]);
}

TEST(NoisepointsEntry, RandomWeightedPointsReportRadii) {
  SamplerMesh m = test::flat_square(16);
  for (float x : m.x) m.weights.push_back(x);  // weight 0 at x = 0, 1 at x = 1
  QueryData q = query(0.02f);
  q.max_radius = 0.06f;
  q.threshold = 0.5f;
  const FinalSamples s = calc_noisepoints_samples(m.record(), q, true);
  ASSERT_GT(s.positions.size(), 100u);
  ASSERT_EQ(s.radii.size(), s.positions.size());
  for (uint64_t i = 0; i < s.positions.size(); ++i) {
    const float w = s.positions[i][0];
    EXPECT_GE(w, 0.5f - 1e-6f);  // rejected below the threshold
    EXPECT_NEAR(s.radii[i], 0.06f + (0.02f - 0.06f) * w, 1e-5f);
  }
}

TEST(NoisepointsEntry, PlainPathKeepsNeighbouringCellsApart) {
  const SamplerMesh meshes[] = {test::flat_square(20), SamplerMesh::from(brim::test::TriMesh_icosphere(3))};
  for (const SamplerMesh& m : meshes) {
    for (const int trials : {1, 4}) {
      QueryData q = query(0.04f, 1000000, trials);
      q.return_radius = true;
      const FinalSamples s = calc_noisepoints_samples(m.record(), q, false);
      ASSERT_GT(s.positions.size(), 200u);
      ASSERT_EQ(s.radii.size(), s.positions.size());
      EXPECT_EQ(s.radii[0], 0.04f);
      expect_grid_spacing(s, box_of(m), 0.04f);
      EXPECT_GE(min_distance(s), 0.75f * 0.04f);
      for (const Vec3f& n : s.normals) ASSERT_NEAR(n.norm(), 1.0f, 1e-5f);
      // Ascending cell order.
      const Grid g = Grid_setup(box_of(m), 0.04f);
      for (uint64_t i = 1; i < s.positions.size(); ++i)
        ASSERT_LT(Grid_key(g, s.positions[i - 1]), Grid_key(g, s.positions[i]));
    }
  }
}

TEST(NoisepointsEntry, MoreTrialsFillMoreCells) {
  const SamplerMesh m = test::flat_square(20);
  uint64_t previous = 0;
  for (const int trials : {1, 2, 4, 8, 1000000}) {
    const FinalSamples s = calc_noisepoints_samples(m.record(), query(0.03f, 1000000, trials), false);
    EXPECT_GE(s.positions.size(), previous) << trials;
    if (trials == 2) {
      EXPECT_GT(s.positions.size(), previous);
    }
    previous = s.positions.size();
  }
}

TEST(NoisepointsGrid, CellCountsRoundHalfToEven) {
  const float r = 1.0f;
  Box b{{0.0f, 0.0f, 0.0f}, {2.5f, 3.5f, 0.4f}};
  Grid g = Grid_setup(b, r);
  EXPECT_EQ(g.n[0], 2);
  EXPECT_EQ(g.n[1], 4);
  EXPECT_EQ(g.n[2], 1);
  // A flat box puts every point in layer 0.
  b.max[2] = 0.0f;
  g = Grid_setup(b, r);
  EXPECT_EQ(g.n[2], 1);
  EXPECT_EQ(Grid_key(g, Vec3f(2.4f, 3.4f, 0.0f)), 1u + 2u * 3u);
}

// A ribbon along the diagonal of a big box: far more cells than 2^31 in the
// box, few of them touched. Keys that wrapped would merge distant cells
// and let close samples through.
TEST(NoisepointsGrid, ThinDiagonalMeshPastTwoToTheThirtyOneCellsKeepsItsSpacing) {
  brim::test::TriMesh ribbon;
  const int segments = 200;
  const float L = 3000.0f, w = 0.8f;
  for (int i = 0; i <= segments; ++i) {
    const float t = L * static_cast<float>(i) / segments;
    ribbon.add_point({t, t, t});
    ribbon.add_point({t + w, t - w, t});
  }
  for (int i = 0; i < segments; ++i) {
    const uint32_t a = 2 * i;
    ribbon.add_triangle(a, a + 1, a + 3);
    ribbon.add_triangle(a, a + 3, a + 2);
  }
  const SamplerMesh m = SamplerMesh::from(ribbon);
  const float r = 1.0f;
  const Grid g = Grid_setup(box_of(m), r);
  ASSERT_GT(static_cast<double>(g.n[0]) * g.n[1] * g.n[2], 2147483648.0);
  const FinalSamples s = calc_noisepoints_samples(m.record(), query(r, 1000000, 8), false);
  ASSERT_GT(s.positions.size(), 1000u);
  expect_grid_spacing(s, box_of(m), r);
  EXPECT_GE(min_distance(s), 0.75f * r);
}

TEST(NoisepointsWeighted, RadiiFollowTheWeightsAndLargerRadiiClearTheirDisc) {
  SamplerMesh m = test::flat_square(24);
  for (uint64_t i = 0; i < m.x.size(); ++i) m.weights.push_back(m.x[i]);
  QueryData q = query(0.02f, 1000000, 4);
  q.max_radius = 0.08f;
  q.threshold = 0.0f;
  const FinalSamples s = calc_noisepoints_samples(m.record(), q, false);
  ASSERT_GT(s.positions.size(), 100u);
  ASSERT_EQ(s.radii.size(), s.positions.size());
  for (uint64_t i = 0; i < s.positions.size(); ++i) {
    const float w = s.positions[i][0];
    ASSERT_NEAR(s.radii[i], 0.08f + (0.02f - 0.08f) * w, 1e-5f);
    if (i) {
      ASSERT_GE(s.radii[i - 1], s.radii[i]);  // largest first
    }
  }
  // A sample with a radius above r cleared its disc of every later sample.
  uint64_t bad = 0;
  for_each_pair(s, [&](uint64_t i, uint64_t, float d2) {
    if (s.radii[i] > 0.02f && d2 < s.radii[i] * s.radii[i]) ++bad;
  });
  EXPECT_EQ(bad, 0u);
  // Density follows the weights: the light half holds fewer samples.
  uint64_t left = 0;
  for (const Vec3f& p : s.positions) left += p[0] < 0.5f;
  EXPECT_LT(2 * left, s.positions.size() - left);
}

TEST(NoisepointsWeighted, RadiusEliminationRules) {
  // Samples: 0 and 1 share a radius above r and lie closer than it: the
  // lower number survives. 2 sits exactly at distance o from 0 and stays.
  // 3 has radius r and removes nothing; 4, removed by 1... is never
  // reached as a remover.
  FinalSamples s{};
  const float r = 1.0f;
  const Vec3f pts[] = {Vec3f(0, 0, 0), Vec3f(1.5f, 0, 0), Vec3f(0, 2, 0), Vec3f(10, 0, 0), Vec3f(10.5f, 0, 0)};
  const float radii[] = {2.0f, 2.0f, 1.5f, 1.0f, 1.0f};
  for (int i = 0; i < 5; ++i) {
    s.positions.push_back(pts[i]);
    s.normals.push_back(Vec3f(0, 0, 1));
    s.radii.push_back(radii[i]);
  }
  radius_eliminate(s, r);
  std::vector<float> xs;
  for (const Vec3f& p : s.positions) xs.push_back(p[0]);
  // 1 (radius 2, 1.5 from 0) goes; 2 is exactly 2 away from 0 and stays;
  // 3 and 4 are 0.5 apart but radius r removes nothing.
  EXPECT_EQ(xs, (std::vector<float>{0.0f, 0.0f, 10.0f, 10.5f}));
  EXPECT_EQ(s.positions[1][1], 2.0f);

  // Swapping the two equal-radius samples' numbers swaps the survivor.
  FinalSamples t{};
  for (const int i : {1, 0}) {
    t.positions.push_back(pts[i]);
    t.normals.push_back(Vec3f(0, 0, 1));
    t.radii.push_back(radii[i]);
  }
  radius_eliminate(t, r);
  ASSERT_EQ(t.positions.size(), 1u);
  EXPECT_EQ(t.positions[0][0], 1.5f);
}

TEST(NoisepointsWeighted, RadiusEliminationMatchesBruteForceOnManySamples) {
  // Enough samples for a deep tree and the parallel copy.
  brim::test::Rng rng(7);
  FinalSamples s{};
  for (int i = 0; i < 20000; ++i) {
    s.positions.push_back(Vec3f(rng.uniform(0, 10), rng.uniform(0, 10), rng.uniform(0, 0.5f)));
    s.normals.push_back(Vec3f(0, 0, 1));
    s.radii.push_back(rng.chance(0.5) ? 0.05f : rng.uniform(0.05f, 0.3f));
  }
  FinalSamples brute = s;
  radius_eliminate(s, 0.05f);
  // The same walk without a tree.
  const uint32_t m = static_cast<uint32_t>(brute.positions.size());
  std::vector<uint32_t> order(m);
  for (uint32_t i = 0; i < m; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return brute.radii[a] > brute.radii[b]; });
  std::vector<char> removed(m, 0);
  std::vector<uint32_t> kept;
  for (const uint32_t p : order) {
    if (removed[p]) continue;
    const float o = brute.radii[p];
    if (o > 0.05f)
      for (uint32_t q = 0; q < m; ++q)
        if (!removed[q] && o * o > dist2(brute.positions[p], brute.positions[q])) removed[q] = 1;
    kept.push_back(p);
  }
  ASSERT_EQ(s.positions.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(s.positions[i], brute.positions[kept[i]]) << i;
}

// The same seed gives the same bits at 1 and 15 workers, and whether the
// dart table is fresh or left over from an earlier, larger call.
TEST(NoisepointsRepeat, SeededRunsAreBitIdenticalAcrossWorkerCountsAndTableReuse) {
  SamplerMesh m = SamplerMesh::from(brim::test::TriMesh_icosphere(4));
  SamplerMesh w = m;
  for (uint64_t i = 0; i < w.x.size(); ++i) w.weights.push_back(0.5f + 0.5f * w.z[i]);
  for (const SamplerMesh* mesh : {&m, &w}) {
    QueryData q = query(0.01f, 1000000, 3, 1234);
    q.max_radius = 0.04f;
    q.threshold = 0.1f;
    q.return_radius = true;
    std::vector<FinalSamples> runs;
    for (const int threads : {1, 15}) {
      brim::pp::ScopedMaxConcurrency cap(threads);
      omp_set_num_threads(threads);
      runs.push_back(calc_noisepoints_samples(mesh->record(), q, false));
    }
    omp_set_num_threads(omp_get_num_procs());
    // A call with more darts for the same seed, then the first call again.
    QueryData more = q;
    more.radius = 0.005f;
    calc_noisepoints_samples(mesh->record(), more, false);
    int32_t seed, count;
    dart_table_state(&seed, &count);
    EXPECT_EQ(seed, 1234);
    runs.push_back(calc_noisepoints_samples(mesh->record(), q, false));
    dart_table_state(&seed, &count);
    EXPECT_EQ(static_cast<uint64_t>(count), dart_budget(mesh->total_area, 0.005f, q.limit, 10).darts);
    ASSERT_GT(runs[0].positions.size(), 1000u);
    EXPECT_TRUE(test::same_samples(runs[0], runs[1])) << "1 vs 15 workers";
    EXPECT_TRUE(test::same_samples(runs[0], runs[2])) << "fresh table vs kept table";
    // use_gpu changes nothing.
    q.use_gpu = true;
    EXPECT_TRUE(test::same_samples(runs[0], calc_noisepoints_samples(mesh->record(), q, false)));
  }
}

TEST(NoisepointsRepeat, OverlappingCallsWithDifferentSeedsMatchSerialCalls) {
  const SamplerMesh m = SamplerMesh::from(brim::test::TriMesh_icosphere(3));
  const int seeds[] = {1, 2, 3, 4};
  std::vector<FinalSamples> serial;
  for (const int seed : seeds) serial.push_back(calc_noisepoints_samples(m.record(), query(0.02f, 1000000, 2, seed), false));
  std::vector<FinalSamples> overlapped(4);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        overlapped[i] = calc_noisepoints_samples(m.record(), query(0.02f, 1000000, 2, seeds[i]), false);
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(test::same_samples(serial[i], overlapped[i])) << "seed " << seeds[i];
  }
}

}  // namespace
}  // namespace noisepoints

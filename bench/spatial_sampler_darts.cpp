// Surface sampler kernels: weighted alias-table darts eight at a time
// beside the scalar rule they reproduce, and the radix hash order beside
// std::stable_sort of the same precomputed hashes. All on the calling thread,
// except the hash order's pool rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler.h"

namespace {

using namespace brim;

// A bumpy 300 x 300 grid (180,000 triangles) with mapped random weights.
struct Fixture {
  PoissonSamplerContext* ctx = nullptr;
  FloatArray weights{};
  // Holds the result of mapping the weights; both dart benchmarks skip themselves when it is
  // false, because they read the context's mapped weights and norm.
  bool mapped = false;
  Fixture() {
    const uint32_t n = 300;
    // One fixed-seed generator feeds the heights first and the weights afterwards, so changing the
    // number or order of draws changes both.
    std::mt19937 g(7);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    VectorArray p{}, nrm{};
    IntArray idx{};
    VectorArray_resize(&p, (n + 1) * (n + 1));
    // Vertices are stored row by row, so grid point (i, j) has index j * 301 + i, which the corner
    // arithmetic below relies on.
    for (uint32_t j = 0, v = 0; j <= n; ++j) {
      for (uint32_t i = 0; i <= n; ++i, ++v) VectorArray_set(&p, v, Vec3{float(i), float(j), d(g)});
    }
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
        // Both triangles share the diagonal a-e and wind the same way; cell (0, 0) gives 0, 1, 302
        // and 0, 302, 301.
        for (int32_t v : {a, b, e, a, e, c}) IntArray_push(&idx, v);
      }
    }
    // Normals are per corner, not per vertex: 540,000 entries for 180,000 triangles.
    if (!VectorArray_fill(&nrm, idx.count, Vec3{0, 0, 1})) std::abort();
    ctx = PoissonSamplerContext_create();
    PoissonSamplerContext_set_mesh(ctx, &p, &nrm, &idx);
    FloatArray_fill(&weights, ctx->vertex_count, 0.0f);
    // Weights fall between 0.1 and about 4.1, so no vertex has zero weight.
    for (uint64_t v = 0; v < ctx->vertex_count; ++v) weights.data[v] = 0.1f + 4.0f * d(g);
    mapped = PoissonSamplerContext_map_weights(ctx, &weights, 1, 1.0f, 1.0f, 1) != 0;
    VectorArray_free(&p);
    VectorArray_free(&nrm);
    PodArray_free(AsPod(&idx));
  }
  ~Fixture() {
    PoissonSamplerContext_free(ctx);
    PodArray_free(AsPod(&weights));
  }
};

// Built on the first call and then shared, so setup stays outside the timed loops and both dart
// rows use the same mesh and weights.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_WeightedDartsVector(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.mapped) {
    state.SkipWithError("weights not mapped");
    return;
  }
  PoissonDart out[8];
  uint32_t key = 0;
  for (auto _ : state) {
    PoissonDart_draw_weighted8(f.ctx, 1337, key, f.ctx->mapped_weights.data, f.ctx->weight_norm, out);
    benchmark::DoNotOptimize(out);
    // Moves on to eight unused keys, so successive batches don't repeat the same darts.
    key += 8;
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_WeightedDartsVector);

void BM_WeightedDartsScalar(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.mapped) {
    state.SkipWithError("weights not mapped");
    return;
  }
  PoissonDart out[8];
  uint32_t key = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < 8; ++k) {
      // Uses the same seed and consecutive keys from zero as the vector row, so both draw for the
      // same keys.
      out[k] = PoissonDart_draw(f.ctx, 1337, key + k, 0xFFFFFFFFu, f.ctx->mapped_weights.data, f.ctx->weight_norm);
    }
    benchmark::DoNotOptimize(out);
    key += 8;
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_WeightedDartsScalar);

struct Cloud {
  std::vector<float> x, y, z;
  // The fixed seed gives equal points for equal n, so both ordering benchmarks work on the same
  // cloud.
  explicit Cloud(size_t n) {
    std::mt19937 g(3);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (size_t i = 0; i < n; ++i) {
      x.push_back(d(g));
      y.push_back(d(g));
      z.push_back(d(g));
    }
  }
};

void BM_HashOrder(benchmark::State& state) {
  const Cloud c(state.range(0));
  std::vector<uint32_t> idx(c.x.size());
  const int32_t previous = Parallel_set_serial(state.range(1) ? 0 : 1);
  for (auto _ : state) {
    // The previous pass left the indices reordered, so each iteration starts again from 0, 1, 2
    // and so on; this refill is timed too.
    std::iota(idx.begin(), idx.end(), 0u);
    PoissonSampler_hash_order(idx.data(), idx.size(), c.x.data(), c.y.data(), c.z.data(), 5, 1);
    benchmark::DoNotOptimize(idx.data());
  }
  // Puts the earlier switch value back so this row's choice does not carry over into later
  // benchmarks.
  Parallel_set_serial(previous);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["threads"] = state.range(1) ? static_cast<double>(Parallel_thread_count()) : 1.0;
}
BENCHMARK(BM_HashOrder)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}})
    ->ArgNames({"n", "pool"})
    ->Unit(benchmark::kMillisecond);

void BM_HashOrderStableSort(benchmark::State& state) {
  const Cloud c(state.range(0));
  std::vector<std::pair<uint32_t, uint32_t>> keyed(c.x.size());
  for (auto _ : state) {
    for (uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = {Poisson_point_hash(c.x[i], c.y[i], c.z[i], 5), i};
    // Only hashes are compared, so equal ones stay in index order until the reversal flips them:
    // hashes 5, 9, 5 end as indices 1, 2, 0.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::reverse(keyed.begin(), keyed.end());
    benchmark::DoNotOptimize(keyed.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashOrderStableSort)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Sphere collision cull of 1,000,000 instances with log-normal scales
// beside a k-d tree pipeline (nanoflann radius search per instance, its
// queries spread with OpenMP over the same number of threads, then the same
// greedy pass in index order), at 1 and 15 threads; and the relaxation of
// 1,000,000 instances for 10 passes on 15 threads beside its own serial
// run. Both cull sides start from the same positions and scales and must
// agree on the colliding set.
#include <benchmark/benchmark.h>
#include <omp.h>


#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "instancing/collide/instancing_collide.h"
#include "instancing/records/instancing_records.h"
#include "instancing/relax/instancing_relax.h"
#include "nanoflann_columns.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint64_t kCount = 1000000;
constexpr float kSide = 100.0f;       // about one instance per unit cube
constexpr float kDiameter = 1.0f;
constexpr float kSigma = 0.5f;        // log-normal scale spread: a few large instances
constexpr float kRelaxRadius = 1.0f;
constexpr int32_t kRelaxPasses = 10;

struct Input {
  Instancing set;
  std::vector<float> x, y, z, s;
  Input() {
    Instancing_init(&set);
    Instancing_resize(&set, kCount);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(0, kSide);
    std::lognormal_distribution<float> ln(0.0f, kSigma);
    for (uint64_t i = 0; i < kCount; ++i) {
      const Vec3 p{u(rng), u(rng), u(rng)};
      const float m = ln(rng);
      VectorArray_set(&set.points.positions, i, p);
      VectorArray_set(&set.points.scales, i, Vec3{m, m, m});
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
      s.push_back(m);
    }
  }
};

Input& Shared() {
  static Input in;
  return in;
}

using Tree = bench_nanoflann::Tree;

// The peer: every instance searches the radius of its own reach; a pair
// overlaps only within the mean of both reaches, so the larger of the two
// finds it. Pairs that pass the same sphere rule are grouped by their later
// instance, then the greedy pass decides in index order.
std::vector<uint8_t> Peer_cull(const Input& in) {
  const size_t n = in.x.size();
  bench_nanoflann::Columns cloud{&in.x, &in.y, &in.z};
  Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  tree.buildIndex();
  const float third = 0.33333334f;
  auto mean = [&](size_t i) { return (std::fabs(in.s[i]) * 3) * third; };
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(static_cast<size_t>(omp_get_max_threads()));
#pragma omp parallel
  {
    std::vector<std::pair<uint32_t, float>> hits;
    std::vector<std::pair<uint32_t, uint32_t>>& mine = found[static_cast<size_t>(omp_get_thread_num())];
    nanoflann::SearchParams params;
    params.sorted = false;
#pragma omp for schedule(dynamic, 4096)
    for (int64_t k = 0; k < static_cast<int64_t>(n); ++k) {
      const size_t i = static_cast<size_t>(k);
      const float mi = mean(i);
      const float reach = mi * kDiameter;
      const float q[3] = {in.x[i], in.y[i], in.z[i]};
      hits.clear();
      tree.radiusSearch(q, reach * reach * 1.0001f, hits, params);
      for (const auto& h : hits) {
        const uint32_t j = h.first;
        if (j == i) continue;
        const float r = (mi + mean(j)) * 0.5f * kDiameter;
        const float dx = in.x[i] - in.x[j], dy = in.y[i] - in.y[j], dz = in.z[i] - in.z[j];
        if (r * r >= dx * dx + dy * dy + dz * dz)
          mine.emplace_back(std::max<uint32_t>(static_cast<uint32_t>(i), j), std::min<uint32_t>(static_cast<uint32_t>(i), j));
      }
    }
  }
  std::vector<uint32_t> start(n + 1, 0);
  for (const auto& f : found)
    for (const auto& p : f) ++start[p.first + 1];
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> earlier(start[n]), cursor(start.begin(), start.end() - 1);
  for (const auto& f : found)
    for (const auto& p : f) earlier[cursor[p.first]++] = p.second;
  std::vector<uint8_t> kept(n, 0), colliding(n, 0);
  for (size_t i = 0; i < n; ++i) {
    bool hit = false;
    for (uint32_t k = start[i]; k < start[i + 1] && !hit; ++k) hit = kept[earlier[k]] != 0;
    (hit ? colliding[i] : kept[i]) = 1;
  }
  return colliding;
}

// Ours, as the check sees it: the colliding set of the select body.
std::vector<uint8_t> Ours_colliding(const Input& in) {
  IntArray out{};
  std::vector<uint8_t> colliding(kCount, 0);
  if (Instancing_select_collisions(&in.set, kDiameter, 0, nullptr, &out))
    for (uint64_t k = 0; k < out.count; ++k) colliding[static_cast<uint32_t>(out.data[k])] = 1;
  PodArray_free(AsPod(&out));
  return colliding;
}

void BM_Ours_cull(benchmark::State& state) {
  Input& in = Shared();
  const int32_t was = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  static const bool same = [&] {
    omp_set_num_threads(15);
    return Ours_colliding(in) == Peer_cull(in);
  }();
  if (!same) state.SkipWithError("the two sides disagree on the colliding set");
  uint64_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Instancing work;
    Instancing_init(&work);
    Instancing_copy(&in.set, &work);
    state.ResumeTiming();
    Instancing_cull_collisions(&work, kDiameter, 0, nullptr);
    kept = work.points.count;
    state.PauseTiming();
    Instancing_free(&work);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["kept"] = static_cast<double>(kept);
}

void BM_Peer_nanoflann_greedy(benchmark::State& state) {
  Input& in = Shared();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  uint64_t removed = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> c = Peer_cull(in);
    removed = 0;
    for (uint8_t v : c) removed += v;
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["kept"] = static_cast<double>(kCount - removed);
}

void BM_Ours_relax(benchmark::State& state) {
  Input& in = Shared();
  const int32_t was = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    Instancing work;
    Instancing_init(&work);
    Instancing_copy(&in.set, &work);
    state.ResumeTiming();
    const int ok = Instancing_relax(&work, kRelaxRadius, kRelaxPasses, 1.0f, nullptr);
    state.PauseTiming();
    if (!ok) state.SkipWithError("the relaxation failed");
    // A fingerprint of the result, the same at every thread count.
    double sum = 0;
    for (uint64_t i = 0; i < work.points.count; i += 997) sum += work.points.positions.x.data[i];
    state.counters["x_sample_sum"] = sum;
    Instancing_free(&work);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_Ours_cull)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Peer_nanoflann_greedy)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Ours_relax)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();

// The exact kernel's pair classification on two overlapping spheres of
// about 200k triangles each (a latitude-longitude sphere and the same
// sphere shifted by a third of its radius), run serially and on every
// worker, same input, same order. Folding and the box tree are built once
// before timing; each iteration reruns only the pair stage. The table at the
// end gives the serial time over the parallel one with both thread counts.
// BM_FillLoop10k times the hole filling of a long border on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "exact_spheres.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

struct Input {
  gbx::PreparedMesh mesh;
  gbx::PointStore store;
  gbx::ArrangementStats stats;
  gbx::Builder builder{&mesh, &store, &stats};
  Input() {
    const double none[3] = {0, 0, 0}, shifted[3] = {0.4 / 3, 0.05, 0.02};
    bench_exact::AddSphere(mesh, 250, 400, 0.4, none, 0);
    bench_exact::AddSphere(mesh, 250, 400, 0.4, shifted, 1);
    gbx::StageTimer timer(&stats.laps);
    if (!builder.sort_and_fold(timer)) std::abort();
  }
};

Input& Get() {
  static Input* input = new Input;
  return *input;
}

void Run(benchmark::State& state, bool serial) {
  Input& in = Get();
  const int32_t was = brim::Parallel_set_serial(serial ? 1 : 0);
  gbx::exact_counters_reset();
  // CPU time of the whole process per classification: beside the wall time
  // it tells lost scaling from a machine that other work keeps busy.
  const std::clock_t cpu0 = std::clock();
  for (auto _ : state) {
    in.stats = gbx::ArrangementStats{};
    in.builder.classify_pairs();
    benchmark::DoNotOptimize(in.builder.workers);
  }
  const double cpu_ms = 1e3 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  brim::Parallel_set_serial(was);
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["triangles"] = static_cast<double>(in.builder.axis.size());
  state.counters["pairs"] = static_cast<double>(in.stats.pairs);
  state.counters["hit"] = static_cast<double>(in.stats.hit);
  // Exact fallbacks per classification (the filters settle the rest).
  const double runs = static_cast<double>(state.iterations());
  state.counters["exact3"] = static_cast<double>(gbx::exact_counters().exact3.load()) / runs;
  state.counters["exact2"] = static_cast<double>(gbx::exact_counters().exact2.load()) / runs;
  state.counters["anomalies"] = static_cast<double>(in.stats.anomalies);
}

// The machine's own scaling at the moment: a loop of pure arithmetic over as
// many tasks as the pair stage makes, serial and on every worker. The pair
// ratio is read against this one on a shared, busy machine.
void Yardstick(benchmark::State& state, bool serial) {
  const int32_t was = brim::Parallel_set_serial(serial ? 1 : 0);
  std::vector<double> sink(528);
  for (auto _ : state) {
    gbx::parallel_range(sink.size(), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t) {
        double x = 1.0 + static_cast<double>(t);
        for (int i = 0; i < 80000; ++i) x = std::sqrt(x + 1.0);
        sink[t] = x;
      }
    });
    benchmark::DoNotOptimize(sink.data());
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
}
void BM_YardstickSerial(benchmark::State& state) { Yardstick(state, true); }
void BM_YardstickParallel(benchmark::State& state) { Yardstick(state, false); }
BENCHMARK(BM_YardstickSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_YardstickParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PairsSerial(benchmark::State& state) { Run(state, true); }
void BM_PairsParallel(benchmark::State& state) { Run(state, false); }
// Hole filling of one convex border of 10,000 points (one thread): the
// ear scan goes on from its last clip, so this stays quadratic.
void BM_FillLoop10k(benchmark::State& state) {
  const uint32_t n = 10000;
  brim::BooleanOptions options;
  brim::Boolean_options_init(&options);
  for (auto _ : state) {
    gbx::Adapter a(nullptr, 0, options, false);
    gbx::HeapVector<uint32_t> loop(n);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = 2 * 3.141592653589793 * i / n;
      a.mesh.points.insert(a.mesh.points.end(), {0.5 * std::cos(t), 0.5 * std::sin(t), 0.25});
      loop[i] = i;
    }
    a.fill_loop(0, loop);
    if (a.generated != n - 2) std::abort();
  }
}
BENCHMARK(BM_FillLoop10k)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PairsSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairsParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"pairs: all workers over serial", "BM_PairsParallel/real_time", "BM_PairsSerial/real_time", false},
       {"yardstick: all workers over serial", "BM_YardstickParallel/real_time", "BM_YardstickSerial/real_time",
        false}});
}

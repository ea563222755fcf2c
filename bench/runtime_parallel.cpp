// The worker pool against OpenMP (static schedule) and oneTBB: dispatch
// latency of loops with empty bodies, the same over a sweep of chunk counts,
// and a memory-bound sum of 100 million floats. Every side runs the same
// chunk kernels on the same data with the same number of threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <cstdint>
#include <memory>

#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// ------------------------------------------------------------ dispatch

// An empty body: the chunk bounds escape so nothing is folded away.
void EmptyChunk(void*, uint32_t, uint64_t lo, uint64_t hi) {
  benchmark::DoNotOptimize(lo);
  benchmark::DoNotOptimize(hi);
}

// Args: element count, grain. Both shapes go parallel on every side.
void DispatchArgs(benchmark::internal::Benchmark* b) {
  b->Args({100000, 8192})->Args({20000, 1024})->UseRealTime();
}

void BM_Dispatch_Ours(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0)), grain = static_cast<uint64_t>(state.range(1));
  state.counters["threads"] = Parallel_thread_count();
  for (auto _ : state) Parallel_for(0, n, grain, EmptyChunk, nullptr);
}
BENCHMARK(BM_Dispatch_Ours)->Apply(DispatchArgs);

void BM_Dispatch_OpenMP(benchmark::State& state) {
  const int64_t n = state.range(0), grain = state.range(1);
  const int64_t chunks = (n + grain - 1) / grain;
  state.counters["threads"] = omp_get_max_threads();
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    for (int64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = static_cast<uint64_t>(c * grain);
      const uint64_t hi = static_cast<uint64_t>(c * grain + grain < n ? c * grain + grain : n);
      EmptyChunk(nullptr, 0, lo, hi);
    }
  }
}
BENCHMARK(BM_Dispatch_OpenMP)->Apply(DispatchArgs);

void BM_Dispatch_TBB(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0)), grain = static_cast<uint64_t>(state.range(1));
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, grain),
                      [](const tbb::blocked_range<uint64_t>& r) { EmptyChunk(nullptr, 0, r.begin(), r.end()); });
  }
}
BENCHMARK(BM_Dispatch_TBB)->Apply(DispatchArgs);

// ------------------------------------------------------ chunk-count sweep

// Loops of exactly `chunks` chunks of 256 elements (a grain this small is
// never raised), so every side calls the empty body once per chunk. Ours
// runs loops of up to 4 chunks inline by design; the peers still fork.
constexpr uint64_t kSweepGrain = 256;

void SweepArgs(benchmark::internal::Benchmark* b) {
  for (int64_t c : {1, 2, 3, 4, 5, 6, 8, 12, 16, 17, 18, 20, 24, 30, 32, 48, 64, 96, 128, 192, 256}) b->Arg(c);
  b->UseRealTime();
}

// Every side uses the pool's thread count.
int SweepThreads() { return static_cast<int>(Parallel_thread_count()); }

void BM_Sweep_Ours(benchmark::State& state) {
  const uint64_t chunks = static_cast<uint64_t>(state.range(0));
  state.counters["threads"] = SweepThreads();
  for (auto _ : state) Parallel_for(0, chunks * kSweepGrain, kSweepGrain, EmptyChunk, nullptr);
}
BENCHMARK(BM_Sweep_Ours)->Apply(SweepArgs);

void BM_Sweep_OpenMP(benchmark::State& state) {
  const int64_t chunks = state.range(0);
  const int threads = SweepThreads();
  state.counters["threads"] = threads;
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = static_cast<uint64_t>(c) * kSweepGrain;
      EmptyChunk(nullptr, 0, lo, lo + kSweepGrain);
    }
  }
}
BENCHMARK(BM_Sweep_OpenMP)->Apply(SweepArgs);

void BM_Sweep_TBB(benchmark::State& state) {
  const uint64_t chunks = static_cast<uint64_t>(state.range(0));
  const int threads = SweepThreads();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  state.counters["threads"] = threads;
  // One task per chunk, as in the other two.
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<uint64_t>(0, chunks, 1),
        [](const tbb::blocked_range<uint64_t>& r) {
          for (uint64_t c = r.begin(); c < r.end(); ++c) EmptyChunk(nullptr, 0, c * kSweepGrain, (c + 1) * kSweepGrain);
        },
        tbb::simple_partitioner());
  }
}
BENCHMARK(BM_Sweep_TBB)->Apply(SweepArgs);

// ----------------------------------------------------------- float sum

constexpr uint64_t kFloats = 100000000;

const float* Floats() {
  static std::unique_ptr<float[]> data = [] {
    std::unique_ptr<float[]> d(new float[kFloats]);
    for (uint64_t i = 0; i < kFloats; ++i) d[i] = static_cast<float>(i % 1000) * 0.001f;
    return d;
  }();
  return data.get();
}

// Eight independent double accumulators, the same kernel for every side.
double SumRange(const float* x, uint64_t lo, uint64_t hi) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += x[i + k];
  for (; i < hi; ++i) s[0] += x[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

void SumInit(void*, uint32_t, void* partial) { *static_cast<double*>(partial) = 0.0; }
void SumBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi, void* partial) {
  *static_cast<double*>(partial) += SumRange(static_cast<const float*>(ctx), lo, hi);
}
void SumCombine(void*, void* result, const void* partial) {
  *static_cast<double*>(result) += *static_cast<const double*>(partial);
}

void BM_SumFloats_Serial(benchmark::State& state) {
  const float* x = Floats();
  for (auto _ : state) benchmark::DoNotOptimize(SumRange(x, 0, kFloats));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_SumFloats_Serial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SumFloats_Ours(benchmark::State& state) {
  const float* x = Floats();
  for (auto _ : state) {
    double sum = 0;
    Parallel_reduce(0, kFloats, 0, sizeof(double), SumInit, SumBody, SumCombine, const_cast<float*>(x), &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_SumFloats_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SumFloats_OpenMP(benchmark::State& state) {
  const float* x = Floats();
  const int64_t n = static_cast<int64_t>(kFloats);
  for (auto _ : state) {
    double sum = 0;
#pragma omp parallel reduction(+ : sum)
    {
      // The static schedule's contiguous share per thread, summed by the
      // same kernel.
      const int64_t t = omp_get_thread_num(), threads = omp_get_num_threads();
      const int64_t lo = n * t / threads, hi = n * (t + 1) / threads;
      sum += SumRange(x, static_cast<uint64_t>(lo), static_cast<uint64_t>(hi));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_SumFloats_OpenMP)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SumFloats_TBB(benchmark::State& state) {
  const float* x = Floats();
  for (auto _ : state) {
    const double sum = tbb::parallel_reduce(
        tbb::blocked_range<uint64_t>(0, kFloats, 8192), 0.0,
        [x](const tbb::blocked_range<uint64_t>& r, double s) { return s + SumRange(x, r.begin(), r.end()); },
        [](double a, double b) { return a + b; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_SumFloats_TBB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

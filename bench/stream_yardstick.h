// STREAM-style yardsticks for the memory-bound kernels: copy (a = b) and
// triad (a = b + s * c) over float arrays, on one thread and over the pool
// (the same loop plan the element-wise kernels get), plus the triad under
// OpenMP static at the pool's thread count as a check on the pool.
//
// Bytes are counted the STREAM way, what the loop reads plus what it
// writes: copy 2 x 4 bytes per element, triad 3 x 4. Ordinary stores to a
// line that is not cached first read it (write-allocate), so on the memory
// bus copy moves 3 x 4 and triad 4 x 4; the `bus_bytes_per_second` counter
// adds that read. The non-temporal triad writes around the cache and moves
// only what it counts.
#pragma once

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace yardstick {

using bench_ratio::Ratio;

// Each yardstick array is at least this large: eight times a 64 MiB
// last-level cache, so that neither the loops nor the kernels beside them
// run out of cache. Smaller arrays let in-place kernels report cache rates.
constexpr uint64_t kMinArrayBytes = uint64_t{512} << 20;
constexpr uint64_t kMinFloats = kMinArrayBytes / sizeof(float);

struct Streams {
  float* a = nullptr;
  float* b = nullptr;
  float* c = nullptr;
  uint64_t n = 0;
};

// Three 64-byte aligned arrays of n floats, touched once so that page faults
// stay out of the timings.
inline Streams& Get(uint64_t n) {
  static Streams s;
  if (s.n == n) return s;
  const size_t bytes = (n * sizeof(float) + 63) & ~size_t{63};
  s.a = static_cast<float*>(std::aligned_alloc(64, bytes));
  s.b = static_cast<float*>(std::aligned_alloc(64, bytes));
  s.c = static_cast<float*>(std::aligned_alloc(64, bytes));
  if (!s.a || !s.b || !s.c) std::abort();
  for (uint64_t i = 0; i < n; ++i) {
    s.a[i] = 0.0f;
    s.b[i] = static_cast<float>(i & 1023) * 0.5f;
    s.c[i] = static_cast<float>(i & 511) * 0.25f;
  }
  s.n = n;
  return s;
}

// The copy loop stays a loop: GCC would otherwise call memcpy, which is the
// old yardstick.
__attribute__((optimize("O3", "no-tree-loop-distribute-patterns"), noinline)) inline void CopyRange(
    float* __restrict a, const float* __restrict b, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) a[i] = b[i];
}

__attribute__((optimize("O3"), noinline)) inline void TriadRange(float* __restrict a, const float* __restrict b,
                                                                 const float* __restrict c, float s, uint64_t lo,
                                                                 uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) a[i] = b[i] + s * c[i];
}

// Non-temporal stores from the first 32-byte boundary of the output on; the
// fence makes them visible before the loop's join.
__attribute__((noinline)) inline void TriadNtRange(float* a, const float* b, const float* c, float s, uint64_t lo,
                                                   uint64_t hi) {
  uint64_t i = lo;
  for (; i < hi && (reinterpret_cast<uintptr_t>(a + i) & 31) != 0; ++i) a[i] = b[i] + s * c[i];
  const __m256 vs = _mm256_set1_ps(s);
  for (; i + 8 <= hi; i += 8)
    _mm256_stream_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(b + i), _mm256_mul_ps(vs, _mm256_loadu_ps(c + i))));
  for (; i < hi; ++i) a[i] = b[i] + s * c[i];
  _mm_sfence();
}

// Argument 1: the calling thread only (serial switch on); 0: over the pool
// with the default grain, as the element-wise kernels run.
template <class Range>
void OnPool(int64_t serial, uint64_t n, const Range& range) {
  if (serial) {
    range(uint64_t{0}, n);
    return;
  }
  brim::Parallel_for(0, n, 0, [&](uint32_t, uint64_t lo, uint64_t hi) { range(lo, hi); });
}

struct SerialScope {
  int32_t prev;
  explicit SerialScope(int64_t on) : prev(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~SerialScope() { brim::Parallel_set_serial(prev); }
};

// Sets the byte counters of a run: counted = read + written, bus = counted
// plus the write-allocate reads of ordinary stores.
inline void SetBytes(benchmark::State& state, int64_t counted, int64_t bus, int64_t threads) {
  state.SetBytesProcessed(state.iterations() * counted);
  state.counters["bus_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bus), benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1024);
  state.counters["threads"] = static_cast<double>(threads);
}

inline int64_t Threads(int64_t serial) { return serial ? 1 : brim::Parallel_thread_count(); }

inline void StreamCopy(benchmark::State& state, uint64_t n) {
  Streams& s = Get(n);
  SerialScope scope(state.range(0));
  for (auto _ : state) {
    OnPool(state.range(0), n, [&](uint64_t lo, uint64_t hi) { CopyRange(s.a, s.b, lo, hi); });
    benchmark::ClobberMemory();
  }
  SetBytes(state, 2 * n * 4, 3 * n * 4, Threads(state.range(0)));
}

inline void StreamTriad(benchmark::State& state, uint64_t n) {
  Streams& s = Get(n);
  SerialScope scope(state.range(0));
  for (auto _ : state) {
    OnPool(state.range(0), n, [&](uint64_t lo, uint64_t hi) { TriadRange(s.a, s.b, s.c, 3.0f, lo, hi); });
    benchmark::ClobberMemory();
  }
  SetBytes(state, 3 * n * 4, 4 * n * 4, Threads(state.range(0)));
}

inline void StreamTriadNt(benchmark::State& state, uint64_t n) {
  Streams& s = Get(n);
  SerialScope scope(state.range(0));
  for (auto _ : state) {
    OnPool(state.range(0), n, [&](uint64_t lo, uint64_t hi) { TriadNtRange(s.a, s.b, s.c, 3.0f, lo, hi); });
    benchmark::ClobberMemory();
  }
  SetBytes(state, 3 * n * 4, 3 * n * 4, Threads(state.range(0)));
}

// OpenMP static schedule at the pool's thread count. On a machine busy with
// other work, libgomp's default of spinning at the barrier lets a static
// split crawl at the pace of its most-delayed thread (measured 5x below
// the pool); OMP_WAIT_POLICY=passive in the environment gives its rate
// without that.
inline void StreamTriadOpenMP(benchmark::State& state, uint64_t n) {
  Streams& s = Get(n);
  const int threads = static_cast<int>(brim::Parallel_thread_count());
  float* __restrict a = s.a;
  const float* __restrict b = s.b;
  const float* __restrict c = s.c;
  const int64_t count = static_cast<int64_t>(n);
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t i = 0; i < count; ++i) a[i] = b[i] + 3.0f * c[i];
    benchmark::ClobberMemory();
  }
  SetBytes(state, 3 * n * 4, 4 * n * 4, threads);
}

// Registers the yardsticks over n floats per array; they run after the
// kernels, the OpenMP triad last. Run names: StreamCopy/serial:1/real_time,
// StreamTriad/serial:0/real_time, StreamTriadNt/..., StreamTriad_OpenMP/real_time.
inline void Register(uint64_t n) {
  const struct {
    const char* name;
    void (*fn)(benchmark::State&, uint64_t);
  } pooled[] = {{"StreamCopy", StreamCopy}, {"StreamTriad", StreamTriad}, {"StreamTriadNt", StreamTriadNt}};
  for (const auto& p : pooled)
    benchmark::RegisterBenchmark(p.name, p.fn, n)
        ->ArgName("serial")
        ->Arg(1)
        ->Arg(0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("StreamTriad_OpenMP", StreamTriadOpenMP, n)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// BENCHMARK_MAIN with the yardsticks over n floats per array and the ratio
// table at the end. Rows over a yardstick get the non-temporal triad at the
// same thread count as their second denominator, so the table shows each
// rate against both the ordinary and the streaming loop.
inline int Main(int argc, char** argv, uint64_t n, std::vector<Ratio> rows) {
  if (n < kMinFloats) {
    std::fprintf(stderr, "yardstick arrays of %llu bytes are below the %llu-byte floor\n",
                 static_cast<unsigned long long>(n * sizeof(float)), static_cast<unsigned long long>(kMinArrayBytes));
    return 1;
  }
  for (Ratio& r : rows) {
    if (!r.by_rate || !r.alt.empty()) continue;
    for (const char* serial : {"/serial:1/", "/serial:0/"}) {
      if (r.den.find(serial) != std::string::npos && r.den.rfind("Stream", 0) == 0)
        r.alt = std::string("StreamTriadNt") + serial + "real_time";
    }
  }
  Register(n);
  return bench_ratio::RatioMain(argc, argv, std::move(rows));
}

}  // namespace yardstick

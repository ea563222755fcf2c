// The content hash against XXH3_64 and plain memcpy bandwidth, single thread
// (serial switch on) and pooled, at 4 KiB, 256 KiB, 64 MiB and 1 GiB.
//
// XXH3 runs twice: as the Debian library is built (baseline x86-64) and
// inlined with this build's AVX2 flags, the stronger of the two peers.
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

static uint64_t Xxh3_library(const void* p, size_t n) { return XXH3_64bits(p, n); }

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <benchmark/benchmark.h>

#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr int64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

// One source and one destination, grown to the largest size asked for and
// touched once, so page faults stay out of the timings.
struct Buffer {
  unsigned char* p = nullptr;
  int64_t size = 0;
  unsigned char* get(int64_t n, unsigned char fill_salt) {
    if (n > size) {
      std::free(p);
      p = static_cast<unsigned char*>(std::aligned_alloc(4096, static_cast<size_t>(n)));
      if (!p) std::abort();
      uint64_t x = 0x9e3779b97f4a7c15ull ^ fill_salt;
      for (int64_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(p + i, &x, 8);
      }
      size = n;
    }
    return p;
  }
};
Buffer g_src, g_dst;

struct Mode {
  int32_t prev;
  explicit Mode(bool serial) : prev(brim::Parallel_set_serial(serial ? 1 : 0)) {}
  ~Mode() { brim::Parallel_set_serial(prev); }
};

void Finish(benchmark::State& state, int64_t n) {
  state.SetBytesProcessed(state.iterations() * n);
  state.counters["threads"] = static_cast<double>(brim::Parallel_thread_count());
}

void BM_hash(benchmark::State& state, bool serial) {
  const int64_t n = state.range(0);
  const unsigned char* src = g_src.get(n, 1);
  Mode mode(serial);
  for (auto _ : state) benchmark::DoNotOptimize(brim::Hash_bytes(src, static_cast<uint64_t>(n), 0x1234));
  Finish(state, n);
}

void BM_xxh3_inline(benchmark::State& state) {
  const int64_t n = state.range(0);
  const unsigned char* src = g_src.get(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(src, static_cast<size_t>(n)));
  Finish(state, n);
}

void BM_xxh3_library(benchmark::State& state) {
  const int64_t n = state.range(0);
  const unsigned char* src = g_src.get(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(Xxh3_library(src, static_cast<size_t>(n)));
  Finish(state, n);
}

void BM_memcpy(benchmark::State& state, bool serial) {
  const int64_t n = state.range(0);
  const unsigned char* src = g_src.get(n, 1);
  unsigned char* dst = g_dst.get(n, 2);
  Mode mode(serial);
  for (auto _ : state) {
    if (serial) {
      std::memcpy(dst, src, static_cast<size_t>(n));
    } else {
      brim::Parallel_memcpy(dst, src, static_cast<size_t>(n));
    }
    benchmark::ClobberMemory();
  }
  Finish(state, n);
}

// The 1 GiB runs are kept to a few iterations so the whole binary stays short.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 * kKiB)->Arg(256 * kKiB)->Arg(64 * kMiB);
}

#define BRIM_HASH_BENCH(name, ...)                                                         \
  BENCHMARK_CAPTURE(name, __VA_ARGS__)->Apply(Sizes)->Unit(benchmark::kMicrosecond);        \
  BENCHMARK_CAPTURE(name, __VA_ARGS__)->Arg(kGiB)->Iterations(5)->Unit(benchmark::kMillisecond)

BRIM_HASH_BENCH(BM_hash, single, true);
BRIM_HASH_BENCH(BM_hash, pooled, false);
BRIM_HASH_BENCH(BM_memcpy, single, true);
BRIM_HASH_BENCH(BM_memcpy, pooled, false);
BENCHMARK(BM_xxh3_inline)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_xxh3_inline)->Arg(kGiB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xxh3_library)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_xxh3_library)->Arg(kGiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

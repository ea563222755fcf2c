// The fast paths that make no system call, timed the same way on every
// system: the engine heap's small-block alloc/free and the dispatch of an
// empty Parallel_for. Used natively by bench/runtime_windows.cpp and, built
// for Windows, by fast_paths_probe.exe under Wine.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim::probe {

// Sizes of one batch: every small class from 16 bytes to 1 KiB.
constexpr int kBatch = 64;

inline void Escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// kBatch allocations of mixed small sizes, then their frees, in that order.
inline void HeapSmallBatch() {
  void* blocks[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    blocks[i] = Heap_alloc(16 + static_cast<size_t>(i) * 16);
    Escape(blocks[i]);
  }
  for (int i = 0; i < kBatch; ++i) Heap_free(blocks[i]);
}

inline void EmptyChunk(void*, uint32_t, uint64_t lo, uint64_t hi) {
  asm volatile("" : : "g"(lo), "g"(hi) : "memory");
}

// 100000 elements in chunks of 8192: 13 chunks, so the loop goes to the pool.
inline void DispatchEmptyLoop() { Parallel_for(0, 100000, 8192, EmptyChunk, nullptr); }

// Best of `rounds` timings of `reps` calls, in nanoseconds per call.
template <class F>
double BestNanoseconds(F&& f, int reps, int rounds) {
  const double ns_per_tick = 1e9 / static_cast<double>(Os_perf_frequency());
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const uint64_t t0 = Os_perf_counter();
    for (int i = 0; i < reps; ++i) f();
    const uint64_t t1 = Os_perf_counter();
    best = std::min(best, static_cast<double>(t1 - t0) * ns_per_tick / reps);
  }
  return best;
}

struct FastPathTimes {
  double heap_pair_ns;     // one small alloc plus its free
  double dispatch_ns;      // one empty Parallel_for of 13 chunks
};

inline FastPathTimes MeasureFastPaths() {
  HeapSmallBatch();     // attach the heap and carve the pages first
  DispatchEmptyLoop();  // start the pool
  FastPathTimes t;
  t.heap_pair_ns = BestNanoseconds(HeapSmallBatch, 20000, 15) / kBatch;
  t.dispatch_ns = BestNanoseconds(DispatchEmptyLoop, 2000, 15);
  return t;
}

}  // namespace brim::probe

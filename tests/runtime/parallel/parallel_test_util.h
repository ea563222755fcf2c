// Helpers shared by the worker pool's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "runtime/parallel/parallel_internal.h"

namespace brim::parallel_test {

// Polls `cond` until it holds or `seconds` pass; false on timeout, so a
// missing helper fails the test instead of hanging it.
template <typename Cond>
bool WaitFor(Cond cond, double seconds = 20.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline int32_t Workers() { return static_cast<int32_t>(Parallel_thread_count()) - 1; }

// One counter per index of [begin, begin + count).
struct VisitCounts {
  VisitCounts(uint64_t begin, uint64_t count)
      : begin(begin), count(count), hits(new std::atomic<uint32_t>[count]) {
    for (uint64_t i = 0; i < count; ++i) hits[i].store(0, std::memory_order_relaxed);
  }
  void Visit(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) hits[i - begin].fetch_add(1, std::memory_order_relaxed);
  }
  // Indices not visited exactly once.
  uint64_t Wrong() const {
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < count; ++i) wrong += hits[i].load(std::memory_order_relaxed) != 1;
    return wrong;
  }
  uint64_t begin;
  uint64_t count;
  std::unique_ptr<std::atomic<uint32_t>[]> hits;
};

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

}  // namespace brim::parallel_test

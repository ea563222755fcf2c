// Scratch blocks from the C runtime, with a switch that makes them fail so
// the kernels' allocation-free fallbacks can be exercised.
#include <atomic>
#include <cstdlib>

#include "ml/vec/vec.h"

namespace brim {

namespace {
std::atomic<int64_t> g_successes_left{-1};
std::atomic<uint64_t> g_attempts{0};

bool Refuse() {
  g_attempts.fetch_add(1, std::memory_order_relaxed);
  int64_t left = g_successes_left.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (g_successes_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}
}  // namespace

void* ml_scratch_alloc(size_t bytes) {
  if (Refuse()) return nullptr;
  return std::malloc(bytes ? bytes : 1);
}

void* ml_scratch_calloc(size_t count, size_t size) {
  if (Refuse()) return nullptr;
  return std::calloc(count ? count : 1, size ? size : 1);
}

void ml_scratch_free(void* p) { std::free(p); }

void ml_scratch_fail_after(int64_t successes) {
  g_successes_left.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}

uint64_t ml_scratch_attempts() { return g_attempts.load(std::memory_order_relaxed); }

}  // namespace brim

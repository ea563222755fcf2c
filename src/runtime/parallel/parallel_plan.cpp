// Loop planning: whether a loop runs inline, its grain, chunk count,
// participants and claim batch caps. Pure functions of the loop's shape and
// the worker count, so every machine size can be checked anywhere.
#include <algorithm>

#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

uint64_t Clamp(uint64_t v, uint64_t lo, uint64_t hi) { return std::min(std::max(v, lo), hi); }

ParallelPlan Inline(uint64_t grain) { return ParallelPlan{1, 1, grain, 1}; }

}  // namespace

ParallelPlan Parallel_plan(int32_t mode, uint64_t count, uint64_t grain, int32_t workers) {
  const bool tasks = mode == kParallelModeTasks;
  uint64_t g = tasks ? 1 : (grain ? grain : kParallelDefaultGrain);
  if (count <= 1) return Inline(g);
  if (!tasks) {
    const uint64_t cap = mode == kParallelModeReduce ? kParallelReduceInlineCap : kParallelLoopInlineCap;
    const uint64_t threshold = g >= cap / 4 ? cap : 4 * g;
    if (count < threshold) return Inline(g);
  }
  if (workers <= 0) return Inline(g);
  // A grain that covers the whole range makes one chunk; deciding it here
  // also keeps the rounding below from overflowing.
  if (g >= count) return Inline(g);

  const uint64_t threads = static_cast<uint64_t>(workers) + 1;
  if (g > kParallelRaiseGrainAbove) g = std::max(g, CeilDiv(count, kParallelChunksPerThread * threads));
  if (g >= 8) {
    if (g > UINT64_MAX - 7) return Inline(g);  // rounds past any range: one chunk
    g = (g + 7) & ~uint64_t{7};
  }
  const uint64_t chunks = CeilDiv(count, g);
  if (chunks < (tasks ? 2u : 4u)) return Inline(g);

  uint64_t p = tasks ? chunks : CeilDiv(chunks, 2);
  p = std::min(std::max<uint64_t>(std::min(p, threads), 1), chunks);
  if (p <= (tasks ? 1u : 2u)) return Inline(g);
  return ParallelPlan{0, static_cast<int32_t>(p), g, chunks};
}

uint64_t Parallel_broadcast_batch_cap(uint64_t grain, uint64_t chunks, int32_t participants) {
  const uint64_t p = static_cast<uint64_t>(std::max(participants, 1));
  if (grain == 1 && chunks > 4096) return Clamp(chunks / (2 * p), 16, 256);
  return Clamp(chunks / (4 * p), 1, 64);
}

uint64_t Parallel_listed_batch_cap(int32_t mode, uint64_t grain, uint64_t chunks, int32_t workers) {
  const uint64_t threads = static_cast<uint64_t>(std::max(workers, 0)) + 1;
  if (grain == 1 && chunks > 4096) return Clamp(chunks / (2 * threads), 16, 256);
  const uint64_t k = mode == kParallelModeTasks ? 2 : 4;
  return Clamp(chunks / (k * threads), 1, 64);
}

int32_t Parallel_listed_helper_limit(int32_t participants, int32_t workers) {
  return std::max(std::min(participants - 1, workers), 1);
}

}  // namespace brim

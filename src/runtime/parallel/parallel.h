// The process-wide worker pool and the engine's parallel loops.
//
// The pool is created by the first call that needs it (one worker per active
// processor minus one) and lives until the process ends. The issuing thread
// always takes part in its loop. Small ranges, the serial switch and a pool
// without workers run the body once, inline, over the whole range. A loop
// issued inside a loop body becomes a listed job that idle workers may join.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brim {

// A loop body, called for the chunk [lo, hi). `worker` is below
// Parallel_thread_count(), so bodies may index per-thread scratch with it:
// 0 when the loop runs inline; a pool worker's own index; for the issuing
// thread the last participant index of a top-level loop, or the worker count
// in a nested loop issued outside the pool. No two participants of one loop
// share a worker value. A body must accept any sub-range, the whole range
// included.
using ParallelBody = void (*)(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

struct ThreadPool;

// Runs body over [begin, end) in chunks of `grain` elements (0 = 8192).
// Nothing happens when begin >= end or body is null.
void Parallel_for(uint64_t begin, uint64_t end, uint64_t grain, ParallelBody body, void* ctx);

// Runs n independent tasks: fn covers [i, i+1) per task when the pool runs
// them, or [0, n) in one call when they run inline.
void Parallel_tasks(uint64_t n, ParallelBody fn, void* ctx);

// memcpy, spread over the pool in 1 MiB chunks from 4 MiB up.
void Parallel_memcpy(void* dst, const void* src, size_t size);

// out[i] = fn(ctx, i, &out[i]) for i in [0, n); nothing when out or fn is
// null or n <= 0.
using ParallelMapFn = void (*)(void* ctx, int32_t i, uint64_t* out);
void Parallel_map_u64(uint64_t* out, int32_t n, ParallelMapFn fn, void* ctx);

// Workers + 1, or 1 without a pool. Creates the pool if needed.
uint32_t Parallel_thread_count();

// The calling thread's worker index, -1 outside the pool.
int32_t Parallel_worker_index();

// The serial switch: while on, every loop of the process runs inline.
// Returns the previous value.
int32_t Parallel_set_serial(int32_t flag);
int32_t Parallel_is_serial();

// 1 when the calling thread's cancel-flag pointer is set and its flag is
// non-zero. Loops hand the issuing thread's pointer to every participant.
int32_t Parallel_is_cancelled();

// Installs `flag` as the calling thread's cancel-flag pointer (null clears
// it) and returns the previous one. Nothing in the exported interface arms
// a flag; this is for engine code and tests that cancel their own loops.
const std::atomic<uint32_t>* Parallel_set_cancel_flag(const std::atomic<uint32_t>* flag);

// The pool, created on first use; null when it cannot be allocated.
ThreadPool* Parallel_pool_get();

// ------------------------------------------------------------ reductions

// The three callbacks of a reduction, each called with the caller's ctx:
// init makes a neutral partial for a slot, body accumulates the chunk
// [lo, hi) into a partial, combine merges a partial into the result.
using ParallelReduceInit = void (*)(void* ctx, uint32_t slot, void* partial);
using ParallelReduceBody = void (*)(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi, void* partial);
using ParallelReduceCombine = void (*)(void* ctx, void* result, const void* partial);
struct ParallelReduceOps {
  ParallelReduceInit init;
  ParallelReduceBody body;
  ParallelReduceCombine combine;
};

// Reduces [begin, end) into `result` (partial_size bytes; its previous
// contents are ignored). Every participant accumulates into a private
// partial; the issuing thread then copies partial 0 into the result and
// combines the others in slot order. Which chunks a participant takes depends
// on timing, so the result is exact only for exact combines (integer sums,
// XOR, min/max); floating-point sums may differ in the last bits between
// runs. Small ranges run inline: init(ctx, 0, result), then
// body(ctx, 0, begin, end, result). Nothing happens when begin >= end,
// partial_size is 0 or a callback or result is null.
void Parallel_reduce(uint64_t begin, uint64_t end, uint64_t grain, size_t partial_size, ParallelReduceInit init,
                     ParallelReduceBody body, ParallelReduceCombine combine, void* ctx, void* result);

// ------------------------------------------------------------ item loops

// Guides a loop over items whose cost varies. Owned by the caller.
struct ParallelItemOptions {
  const uint64_t* costs;    // one per item index, or null
  const uint32_t* order;    // explicit run order (item indices), or null
  uint32_t sort_by_cost;    // non-zero: run in descending cost, ties by index
  uint64_t min_total_cost;  // 0 = always parallel; else the total cost (or
                            // item count without costs) that uses the pool
  uint32_t max_threads;     // 0 = no cap; else the most tasks to use
};

// Calls fn(ctx, worker, i, i + 1) once for every i in [first, end), items
// handed out one at a time. Nothing when first >= end or fn is null.
void Parallel_for_each(uint64_t first, uint64_t end, ParallelBody fn, void* ctx);

// Calls fn(ctx, worker, i, i + 1) once for every item i in [0, count), in
// the run order of Parallel_item_order. With costs and enough items, items
// are claimed in blocks of about a quarter of each task's remaining share.
// Runs on the calling thread with worker 0 when count < 2, the serial switch
// is on or the work falls short of min_total_cost. Options may be null;
// nothing when count is 0 or fn is null.
void Parallel_for_each_weighted(uint64_t count, const ParallelItemOptions* options, ParallelBody fn, void* ctx);

// The run order of the weighted loop: null for natural order, options->order
// when given, or (costs with sort_by_cost, 2 <= count < 2^32) a new array of
// the item indices by descending cost, equal costs by ascending index. A
// result that is neither null nor options->order belongs to the caller, who
// frees it with Heap_free.
const uint32_t* Parallel_item_order(uint64_t count, const ParallelItemOptions* options);

// Monotonic milliseconds, and wall-clock milliseconds since the epoch.
double Clock_now_ms();
double Clock_wall_ms();

}  // namespace brim

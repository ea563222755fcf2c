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
// Parallel_thread_count(), so bodies may index per-thread scratch with it.
// A body must accept any sub-range, the whole range included.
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

// Monotonic milliseconds, and wall-clock milliseconds since the epoch.
double Clock_now_ms();
double Clock_wall_ms();

}  // namespace brim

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
#include <type_traits>
#include <utility>

#include "runtime/heap/heap.h"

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

// ------------------------------------------------------------ typed front door
//
// The same loops taking any callable, so a loop's body stays where it is
// used. Bodies are called as body(worker, lo, hi) with the meaning above.

namespace parallel_detail {
template <class F>
void Call_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  (*static_cast<F*>(ctx))(worker, lo, hi);
}
}  // namespace parallel_detail

template <class Body>
void Parallel_for(uint64_t begin, uint64_t end, uint64_t grain, Body&& body) {
  using F = std::remove_reference_t<Body>;
  Parallel_for(begin, end, grain, &parallel_detail::Call_range<F>, const_cast<void*>(static_cast<const void*>(&body)));
}

// Runs body(0, begin, end) on the calling thread when the range holds fewer
// than `parallel_from` elements, else Parallel_for. For loops whose small
// cases should not pay for the pool at all.
template <class Body>
void Parallel_for_from(uint64_t parallel_from, uint64_t begin, uint64_t end, uint64_t grain, Body&& body) {
  if (begin >= end) return;
  if (end - begin < parallel_from) {
    body(uint32_t{0}, begin, end);
    return;
  }
  Parallel_for(begin, end, grain, std::forward<Body>(body));
}

template <class Body>
void Parallel_tasks(uint64_t n, Body&& body) {
  using F = std::remove_reference_t<Body>;
  Parallel_tasks(n, &parallel_detail::Call_range<F>, const_cast<void*>(static_cast<const void*>(&body)));
}

// Reduction of plain values: body(worker, lo, hi, T& partial) accumulates a
// chunk, combine(T& into, const T& from) merges; every partial starts as
// `identity`. Exact only for exact combines, like the C form; for floating
// point use Parallel_reduce_ordered.
template <class T, class Body, class Combine>
T Parallel_reduce(uint64_t begin, uint64_t end, uint64_t grain, const T& identity, Body&& body, Combine&& combine) {
  static_assert(std::is_trivially_copyable_v<T>, "partials are copied as bytes");
  struct Ctx {
    const T* identity;
    std::remove_reference_t<Body>* body;
    std::remove_reference_t<Combine>* combine;
  } ctx{&identity, &body, &combine};
  T result = identity;
  Parallel_reduce(
      begin, end, grain, sizeof(T),
      [](void* c, uint32_t, void* partial) { *static_cast<T*>(partial) = *static_cast<Ctx*>(c)->identity; },
      [](void* c, uint32_t worker, uint64_t lo, uint64_t hi, void* partial) {
        (*static_cast<Ctx*>(c)->body)(worker, lo, hi, *static_cast<T*>(partial));
      },
      [](void* c, void* into, const void* from) {
        (*static_cast<Ctx*>(c)->combine)(*static_cast<T*>(into), *static_cast<const T*>(from));
      },
      &ctx, &result);
  return result;
}

// ------------------------------------------------------------ deterministic blocks
//
// These cut their range into fixed chunks of `chunk` elements (0 = 8192):
// chunk c is [begin + c * chunk, min(begin + (c + 1) * chunk, end)). The
// chunking depends on the range alone, never on the worker count, and every
// combine runs in chunk order, so results are the same bit for bit on any
// machine. Scratch comes from the engine heap; when it cannot be had the
// block runs the same chunks in order on the calling thread, with the same
// result.

inline uint64_t Parallel_chunk_size(uint64_t chunk) { return chunk ? chunk : 8192; }
inline uint64_t Parallel_chunk_count(uint64_t n, uint64_t chunk) {
  const uint64_t c = Parallel_chunk_size(chunk);
  return n / c + (n % c != 0);
}

// Runs body(c, lo, hi) once per fixed chunk, chunks spread over the pool.
template <class Body>
void Parallel_for_chunks(uint64_t begin, uint64_t end, uint64_t chunk, Body&& body) {
  if (begin >= end) return;
  const uint64_t size = Parallel_chunk_size(chunk);
  const uint64_t chunks = Parallel_chunk_count(end - begin, size);
  auto run = [&](uint32_t, uint64_t clo, uint64_t chi) {
    for (uint64_t c = clo; c < chi; ++c) {
      const uint64_t lo = begin + c * size;
      body(c, lo, end - lo < size ? end : lo + size);
    }
  };
  if (chunks == 1) {
    run(0, 0, 1);
    return;
  }
  Parallel_for(0, chunks, 1, run);
}

// Ordered reduction: partial c = body(lo, hi) per chunk, combined as
// combine(...combine(combine(identity, p0), p1)..., p_last). Floating-point
// sums come out the same on every run and worker count.
template <class T, class Body, class Combine>
T Parallel_reduce_ordered(uint64_t begin, uint64_t end, uint64_t chunk, T identity, Body&& body, Combine&& combine) {
  static_assert(std::is_trivially_copyable_v<T>, "partials are kept as plain values");
  if (begin >= end) return identity;
  const uint64_t chunks = Parallel_chunk_count(end - begin, chunk);
  T* partials = chunks > 1 ? static_cast<T*>(Heap_alloc_array(chunks, sizeof(T))) : nullptr;
  T result = identity;
  if (!partials) {
    const uint64_t size = Parallel_chunk_size(chunk);
    for (uint64_t lo = begin; lo < end; lo = end - lo < size ? end : lo + size)
      result = combine(result, body(lo, end - lo < size ? end : lo + size));
    return result;
  }
  Parallel_for_chunks(begin, end, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { partials[c] = body(lo, hi); });
  for (uint64_t c = 0; c < chunks; ++c) result = combine(result, partials[c]);
  Heap_free(partials);
  return result;
}

// In-place exclusive prefix sum of values[0, n) in chunk order; returns the
// total. For integer counts and offsets.
template <class T>
T Parallel_exclusive_scan(T* values, uint64_t n, uint64_t chunk) {
  static_assert(std::is_integral_v<T>, "exact sums only");
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  T* sums = chunks > 1 ? static_cast<T*>(Heap_alloc_array(chunks, sizeof(T))) : nullptr;
  if (!sums) {
    T run = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const T v = values[i];
      values[i] = run;
      run += v;
    }
    return run;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    T s = 0;
    for (uint64_t i = lo; i < hi; ++i) s += values[i];
    sums[c] = s;
  });
  T total = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const T v = sums[c];
    sums[c] = total;
    total += v;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    T run = sums[c];
    for (uint64_t i = lo; i < hi; ++i) {
      const T v = values[i];
      values[i] = run;
      run += v;
    }
  });
  Heap_free(sums);
  return total;
}

// Count, scan, write: count(c, lo, hi) says how many outputs chunk c makes;
// write(c, lo, hi, first) writes them from output index `first`, where the
// firsts are the counts summed in chunk order. Returns the total.
template <class Count, class Write>
uint64_t Parallel_count_scan_write(uint64_t n, uint64_t chunk, Count&& count, Write&& write) {
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  uint64_t* firsts = chunks > 1 ? static_cast<uint64_t*>(Heap_alloc_array(chunks, sizeof(uint64_t))) : nullptr;
  if (!firsts) {
    const uint64_t size = Parallel_chunk_size(chunk);
    uint64_t total = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = c * size, hi = n - lo < size ? n : lo + size;
      const uint64_t k = count(c, lo, hi);
      write(c, lo, hi, total);
      total += k;
    }
    return total;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { firsts[c] = count(c, lo, hi); });
  uint64_t total = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t k = firsts[c];
    firsts[c] = total;
    total += k;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { write(c, lo, hi, firsts[c]); });
  Heap_free(firsts);
  return total;
}

// Counting by buckets (the pass of a counting or radix sort):
// count(c, lo, hi, row) adds chunk c's items per bucket into row[0, buckets)
// (zeroed before); the rows are then turned into write cursors, bucket by
// bucket and within a bucket in chunk order, so write(c, lo, hi, row) may
// place item after item at row[b]++ and equal buckets keep input order.
// bucket_start, when given, receives buckets + 1 entries: where each bucket
// begins, then the total. 1 on success; 0 when the table cannot be
// allocated (nothing called).
template <class Count, class Write>
int Parallel_bucket_scan_write(uint64_t n, uint64_t chunk, uint32_t buckets, uint64_t* bucket_start, Count&& count,
                               Write&& write) {
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  uint64_t cells = 0;
  if (buckets == 0 || __builtin_mul_overflow(chunks, uint64_t{buckets}, &cells)) return 0;
  uint64_t* table = static_cast<uint64_t*>(Heap_calloc_array(cells ? cells : 1, sizeof(uint64_t)));
  if (!table) return 0;
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { count(c, lo, hi, table + c * buckets); });
  uint64_t total = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    if (bucket_start) bucket_start[b] = total;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t k = table[c * buckets + b];
      table[c * buckets + b] = total;
      total += k;
    }
  }
  if (bucket_start) bucket_start[buckets] = total;
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { write(c, lo, hi, table + c * buckets); });
  Heap_free(table);
  return 1;
}

// Stable two-way partition of data[0, n): the elements for which keep(x) is
// true first, then the others, each group in input order. `scratch` holds n
// elements or is null (then taken from the heap). Returns the size of the
// first group; UINT64_MAX when scratch cannot be had (data unchanged).
template <class T, class Keep>
uint64_t Parallel_partition_stable(T* data, uint64_t n, uint64_t chunk, Keep&& keep, T* scratch = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>, "elements move as bytes");
  if (n == 0) return 0;
  T* tmp = scratch ? scratch : static_cast<T*>(Heap_alloc_array(n, sizeof(T)));
  if (!tmp) return UINT64_MAX;
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  uint64_t* firsts = static_cast<uint64_t*>(Heap_alloc_array(chunks, sizeof(uint64_t)));
  if (!firsts) {
    if (!scratch) Heap_free(tmp);
    return UINT64_MAX;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t k = 0;
    for (uint64_t i = lo; i < hi; ++i) k += keep(data[i]) ? 1 : 0;
    firsts[c] = k;
  });
  uint64_t kept = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t k = firsts[c];
    firsts[c] = kept;
    kept += k;
  }
  Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t yes = firsts[c];
    uint64_t no = kept + (lo - firsts[c]);  // items of earlier chunks not kept
    for (uint64_t i = lo; i < hi; ++i) {
      if (keep(data[i])) tmp[yes++] = data[i];
      else tmp[no++] = data[i];
    }
  });
  Parallel_memcpy(data, tmp, n * sizeof(T));
  Heap_free(firsts);
  if (!scratch) Heap_free(tmp);
  return kept;
}

}  // namespace brim

// Parallel loops of the engine over one worker pool shared by the process.
//
// The first loop that needs workers starts them, one fewer than the
// processors this process may use, and they stay until exit. The thread that
// issues a loop works on it too. A loop runs as a single call on its own
// thread when it is short, when the serial switch is on or when there are no
// workers. Loops issued from inside a loop body are queued for any idle
// worker to help with.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/heap/heap.h"

namespace brim {

// body(ctx, worker, lo, hi) handles the elements lo..hi-1. No two threads
// of a loop get the same `worker`, and it stays below
// Parallel_thread_count(), so it can pick a per-thread scratch slot. It is
// 0 for a loop run as one call and a pool thread's own index on a pool
// thread; the issuing thread gets the highest participant index in a
// top-level loop and the worker count in a nested loop issued from outside
// the pool. Bodies must cope with any sub-range, the full range included.
using ParallelBody = void (*)(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

struct ThreadPool;

// Runs body over [begin, end), handing out `grain` elements at a time (0
// takes the default grain). Empty ranges and a null body do nothing.
void Parallel_for(uint64_t begin, uint64_t end, uint64_t grain, ParallelBody body, void* ctx);

// n independent tasks: on the pool, fn sees one [i, i+1) per task; run as
// one call, it sees [0, n).
void Parallel_tasks(uint64_t n, ParallelBody fn, void* ctx);

// memcpy that splits large copies over the pool.
void Parallel_memcpy(void* dst, const void* src, size_t size);

// Calls fn(ctx, i, &out[i]) for every i below n; a null out or fn, or
// n <= 0, does nothing.
using ParallelMapFn = void (*)(void* ctx, int32_t i, uint64_t* out);
void Parallel_map_u64(uint64_t* out, int32_t n, ParallelMapFn fn, void* ctx);

// Threads a loop can use: the workers plus the caller, 1 when there is no
// pool. Starts the pool when it does not exist yet.
uint32_t Parallel_thread_count();

// Index of the calling pool thread; -1 on any other thread.
int32_t Parallel_worker_index();

// While the serial switch is on, every loop in the process runs as one call
// on its issuing thread. Setting it returns the old value.
int32_t Parallel_set_serial(int32_t flag);
int32_t Parallel_is_serial();

// 1 when this thread has a cancel flag installed and it reads non-zero. A
// loop passes its issuer's flag on to every thread that helps with it.
int32_t Parallel_is_cancelled();

// Makes `flag` this thread's cancel flag (null removes it); returns the flag
// it replaces. The exported interface never sets one: engine code and tests
// use it to stop loops of their own.
const std::atomic<uint32_t>* Parallel_set_cancel_flag(const std::atomic<uint32_t>* flag);

// The pool, started if needed; null when its memory cannot be had.
ThreadPool* Parallel_pool_get();

// ------------------------------------------------------------ reductions

// A reduction's callbacks, all given the caller's ctx: init sets a slot's
// partial to the neutral value, body folds [lo, hi) into a partial, combine
// folds a partial into the result.
using ParallelReduceInit = void (*)(void* ctx, uint32_t slot, void* partial);
using ParallelReduceBody = void (*)(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi, void* partial);
using ParallelReduceCombine = void (*)(void* ctx, void* result, const void* partial);
struct ParallelReduceOps {
  ParallelReduceInit init;
  ParallelReduceBody body;
  ParallelReduceCombine combine;
};

// Reduces [begin, end) into `result`, whose partial_size bytes are
// overwritten. Each thread folds into a partial of its own; at the end the
// issuing thread copies slot 0 to the result and combines the other slots in
// order. Timing decides which chunks land in which slot, so only exact
// combines (integer sums, XOR, min/max) give run-independent results; float
// sums can differ in their last bits. A short range is handled as
// init(ctx, 0, result) followed by body(ctx, 0, begin, end, result). An
// empty range, partial_size 0 or any null callback or result does nothing.
void Parallel_reduce(uint64_t begin, uint64_t end, uint64_t grain, size_t partial_size, ParallelReduceInit init,
                     ParallelReduceBody body, ParallelReduceCombine combine, void* ctx, void* result);

// ------------------------------------------------------------ item loops

// Hints for a loop over items of uneven cost; the caller owns the record.
struct ParallelItemOptions {
  const uint64_t* costs;    // cost of each item, or null
  const uint32_t* order;    // item indices in the order to run them, or null
  uint32_t sort_by_cost;    // non-zero: costliest first, equal costs by index
  uint64_t min_total_cost;  // pool only from this total cost (item count when
                            // there are no costs); 0 = always
  uint32_t max_threads;     // most tasks to use; 0 = no limit
};

// fn(ctx, worker, i, i + 1) for each i in [first, end), one item per claim.
// An empty range or a null fn does nothing.
void Parallel_for_each(uint64_t first, uint64_t end, ParallelBody fn, void* ctx);

// fn(ctx, worker, i, i + 1) once per item below count, in the order
// Parallel_item_order gives. When costs are known and there are enough
// items, a thread claims a run of items worth roughly a quarter of what its
// task still has to do. Everything runs on the calling thread (worker 0) for
// fewer than 2 items, under the serial switch, or when the work stays under
// min_total_cost. options may be null; count 0 or a null fn does nothing.
void Parallel_for_each_weighted(uint64_t count, const ParallelItemOptions* options, ParallelBody fn, void* ctx);

// The order Parallel_for_each_weighted runs items in: null means 0, 1, 2...;
// options->order is returned as given; with costs, sort_by_cost and a count
// from 2 to below 2^32 it is a fresh array of indices by falling cost (ties
// by rising index). Only that fresh array belongs to the caller, who
// releases it with Heap_free.
const uint32_t* Parallel_item_order(uint64_t count, const ParallelItemOptions* options);

// Milliseconds from a clock that never goes back, and from the wall clock
// (since 1970).
double Clock_now_ms();
double Clock_wall_ms();
// The calling thread's work in millions of cycles, for the differences that
// profile lines print. Windows counts the thread's cycles; Linux has no
// per-thread cycle counter, so there one unit is a millisecond of the
// thread's CPU time (clock_gettime), which still ranks stages by their cost.
double Clock_thread_mcycles();

// ------------------------------------------------------------ typed front door
//
// Lambda forms of the loops above, so the body can be written at the call.
// A body is invoked as body(worker, lo, hi), with the same meaning of
// worker, lo and hi as for ParallelBody.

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

// Ranges shorter than `parallel_from` run as body(0, begin, end) right
// here, without touching the pool; longer ones go to Parallel_for.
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

// Typed reduction: every partial starts as a copy of `identity`,
// body(worker, lo, hi, T& partial) folds a chunk into it and
// combine(T& into, const T& from) joins two partials. The same caveat as the
// C form: only exact combines are reproducible; float sums belong in
// Parallel_reduce_ordered.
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
// Building blocks whose results never depend on the machine. Each splits its
// range into chunks of `chunk` elements (0 = 8192), chunk c covering
// [begin + c * chunk, min(begin + (c + 1) * chunk, end)); the split is a
// function of the range only, and partial results are joined in chunk
// order. If the heap cannot supply their scratch they run the same chunks one
// after another on the calling thread, which gives the same answer.

inline uint64_t Parallel_chunk_size(uint64_t chunk) { return chunk ? chunk : 8192; }
inline uint64_t Parallel_chunk_count(uint64_t n, uint64_t chunk) {
  const uint64_t c = Parallel_chunk_size(chunk);
  return n / c + (n % c != 0);
}

// body(c, lo, hi) once for every chunk c, the chunks shared out over the pool.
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

// Reduction in chunk order: each chunk yields body(lo, hi), and the results
// are folded left to right starting from identity. Float sums therefore
// repeat exactly whatever the worker count.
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

// Replaces values[0, n) by their exclusive prefix sums and returns the sum
// of all of them. Integers only, for counts and offsets.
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

// count(c, lo, hi) returns how many outputs chunk c will produce. Once all
// chunks are counted, reserve(total) sizes the output (false: nothing is
// written and the result is UINT64_MAX); then write(c, lo, hi, first) emits
// chunk c's outputs from output `first`, the sum of the counts of the chunks
// before c. Returns the number of outputs.
template <class Count, class Reserve, class Write>
uint64_t Parallel_count_scan_write(uint64_t n, uint64_t chunk, Count&& count, Reserve&& reserve, Write&& write) {
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  uint64_t single = 0;
  uint64_t* firsts =
      chunks > 1 ? static_cast<uint64_t*>(Heap_alloc_array(chunks, sizeof(uint64_t))) : (chunks ? &single : nullptr);
  const uint64_t size = Parallel_chunk_size(chunk);
  if (!firsts && chunks > 1) {
    // No table: count everything, then count again while writing.
    uint64_t total = 0;
    for (uint64_t c = 0; c < chunks; ++c) total += count(c, c * size, n - c * size < size ? n : c * size + size);
    if (!reserve(total)) return UINT64_MAX;
    uint64_t first = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = c * size, hi = n - lo < size ? n : lo + size;
      const uint64_t k = count(c, lo, hi);
      write(c, lo, hi, first);
      first += k;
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
  const bool ok = reserve(total);
  if (ok) Parallel_for_chunks(0, n, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) { write(c, lo, hi, firsts[c]); });
  if (firsts != &single) Heap_free(firsts);
  return ok ? total : UINT64_MAX;
}

// The same for an output that already has room for every item.
template <class Count, class Write>
uint64_t Parallel_count_scan_write(uint64_t n, uint64_t chunk, Count&& count, Write&& write) {
  return Parallel_count_scan_write(n, chunk, count, [](uint64_t) { return true; }, write);
}

// One pass of a counting sort (below) over a position table the caller owns, with room for
// Parallel_chunk_count(n, chunk) x buckets values (zeroed here), for a
// caller that sorts several digits with one table. Cannot fail.
template <class Count, class Write>
void Parallel_bucket_scan_write_in(uint64_t* table, uint64_t n, uint64_t chunk, uint32_t buckets,
                                   uint64_t* bucket_start, Count&& count, Write&& write) {
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  std::fill(table, table + chunks * buckets, uint64_t{0});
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
}

// One pass of a counting sort. count(c, lo, hi, row) adds up chunk c's items
// per bucket in row[0, buckets), which starts zeroed. The rows then become
// write positions, ordered by bucket first and chunk second, so
// write(c, lo, hi, row) can store each item at row[b]++ and items of one
// bucket stay in input order. A non-null bucket_start gets buckets + 1
// values: each bucket's first position and finally the total. Returns 1, or
// 0 without calling anything when the position table cannot be allocated.
template <class Count, class Write>
int Parallel_bucket_scan_write(uint64_t n, uint64_t chunk, uint32_t buckets, uint64_t* bucket_start, Count&& count,
                               Write&& write) {
  const uint64_t chunks = Parallel_chunk_count(n, chunk);
  uint64_t cells = 0;
  if (buckets == 0 || __builtin_mul_overflow(chunks, uint64_t{buckets}, &cells)) return 0;
  uint64_t* table = static_cast<uint64_t*>(Heap_alloc_array(cells ? cells : 1, sizeof(uint64_t)));
  if (!table) return 0;
  Parallel_bucket_scan_write_in(table, n, chunk, buckets, bucket_start, count, write);
  Heap_free(table);
  return 1;
}

// Stable counting sort of count entries (below 2^32) by their bucket numbers
// (each below `table`): order[i] is the i-th entry by bucket, entries of one
// bucket in input order, and starts[b] (table + 1 values) the first position
// of bucket b, starts[table] = count. A large table is sorted in two steps
// (up to 256 groups of buckets, then the buckets of each group), with the
// chunks following the count only; parallel = 0 runs the same steps on the
// calling thread. The answer is the one serial counting sort's either way.
// 0 (order and starts unspecified) when the scratch cannot be had.
[[nodiscard]] int Parallel_sort_by_bucket(const uint32_t* buckets, uint64_t count, uint64_t table, int parallel,
                                          uint32_t* starts, uint32_t* order);

// Reorders data[0, n) so that the elements with keep(x) true come first,
// both groups keeping their input order. `scratch`, if given, has room for
// n elements; otherwise the heap provides it. Returns how many were kept,
// or UINT64_MAX (data untouched) when no scratch is available.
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

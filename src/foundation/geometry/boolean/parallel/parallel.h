// The boolean kernels' loop layer over the engine pool: ranges, copies,
// fills, reductions, scans, sorts, a two-way invoke and plain tasks.
//
// Three promises hold for every parallel form here, which the bare pool does
// not give:
//  - an exception thrown by a body comes back to the calling thread: the first
//    one is kept, chunks that start after it do nothing, later ones are dropped;
//  - the calling thread's cancel flag (Parallel_set_cancel_flag) surfaces as
//    operation_cancelled: polled on entry, in every chunk and after the join;
//  - ranges of at most kInlineItems items never reach the pool.
// With GB_SCHED_PROF in the environment (any value, empty too) the timed
// forms count their calls and time per category, and a report goes to
// standard error at exit.
//
// Chunked forms (reduce, the scans, sort) cut their range with
// chunk_count, which grows with the thread count. Integer scans and sorts by
// a total order do not care; a reduce gives worker-count independent results
// only with an exact join. Float sums belong in Parallel_reduce_ordered.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/parallel/parallel.h"

namespace brim_parallel {

// The one cancellation exception of this layer. The quad remesher's layer
// keeps a type of its own.
class operation_cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Ranges of this many items or fewer run on the calling thread.
constexpr uint64_t kInlineItems = 1024;

// [begin, end) with the smallest chunk a loop may hand out.
struct IndexRange {
  uint64_t begin;
  uint64_t end;
  uint64_t grain;
  uint64_t size() const { return end > begin ? end - begin : 0; }
};

enum class ExecutionPolicy : int { Parallel = 0, Serial = 1 };

// ------------------------------------------------------------ profiling

enum SchedCategory : uint32_t {
  kSchedFor = 0,
  kSchedInvoke = 1,
  kSchedReduce = 2,
  kSchedScan = 3,
  kSchedSort = 4,
  kSchedTaskGroup = 5,  // reported, never counted
  kSchedCategories = 6,
};

// GB_SCHED_PROF, read once per process.
bool sched_profile_enabled();
// Writes the six category lines to standard error; nothing when the switch
// is off. Registered for exit by the first timed call while the switch is on.
void sched_profile_report();
// Counter snapshot for tests: calls and total nanoseconds of a category.
uint64_t sched_profile_calls(SchedCategory category);
uint64_t sched_profile_nanoseconds(SchedCategory category);

// One timed call: counts it at construction (before any poll, so a call that
// throws at once still counts) and adds its time on every way out.
class SchedTimer {
 public:
  explicit SchedTimer(SchedCategory category);
  ~SchedTimer() { stop(); }
  SchedTimer(const SchedTimer&) = delete;
  SchedTimer& operator=(const SchedTimer&) = delete;
  void stop() {
    if (enabled_) stop_slow();
  }

 private:
  void stop_slow();
  SchedCategory category_;
  bool enabled_;
  uint64_t start_;
};

// ------------------------------------------------------------ chunk protocol

// A raised cancel flag on this thread turns into operation_cancelled here.
inline void poll() {
  if (brim::Parallel_is_cancelled()) throw operation_cancelled();
}

// Shared by the chunks of one parallel call. Only the chunk that flips
// `failed` writes `first`, and the pool's join orders that write before the
// caller's read, so no lock is needed around it.
struct LoopState {
  std::atomic<uint8_t> failed{0};
  std::exception_ptr first;

  bool has_failed() const { return failed.load(std::memory_order_acquire) != 0; }
  // From a chunk's catch-all handler.
  void capture_exception() noexcept {
    if (failed.exchange(1, std::memory_order_acq_rel) == 0) first = std::current_exception();
  }
  // On the calling thread after the join: the stored exception, if any.
  void rethrow_if_failed() {
    if (has_failed() && first) std::rethrow_exception(first);
  }
  // The same, then the cancel flag.
  void finish() {
    rethrow_if_failed();
    poll();
  }
};

// Runs one chunk's work, skipped after a failure, every exception captured.
// The one way the boolean kernels' loops carry exceptions off pool threads.
template <class F>
void run_chunk_unpolled(LoopState& state, F&& work) noexcept {
  if (state.has_failed()) return;
  try {
    work();
  } catch (...) {
    state.capture_exception();
  }
}

// Runs one chunk's work under the protocol: as above, with a poll first.
template <class F>
void run_chunk(LoopState& state, F&& work) noexcept {
  run_chunk_unpolled(state, [&] {
    poll();
    work();
  });
}

// body(worker, lo, hi) over the pool's chunks of [begin, end) at `grain`,
// with no polls; the first exception a chunk throws is rethrown here after
// the join.
template <class F>
void for_carried(uint64_t begin, uint64_t end, uint64_t grain, F&& body) {
  LoopState state;
  brim::Parallel_for(begin, end, grain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    run_chunk_unpolled(state, [&] { body(worker, lo, hi); });
  });
  state.rethrow_if_failed();
}

// Chunks a reduction or scan cuts n items into: at most 4 per thread and
// none below `grain` items, balanced so the chunks hold ceil(n / c) items.
// grain must be at least 1.
uint64_t chunk_count_for(uint64_t n, uint64_t grain, uint32_t threads);
uint64_t chunk_count(uint64_t n, uint64_t grain);

inline uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

namespace detail {
// chunk(k, lo, hi) for each chunk k of `per` items of [begin, end), spread
// over the pool with the chunk protocol, polling before every chunk index.
template <class F>
void for_chunks(uint64_t begin, uint64_t end, uint64_t per, F&& chunk) {
  LoopState state;
  brim::Parallel_for_chunks(begin, end, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    run_chunk(state, [&] { chunk(k, lo, hi); });
  });
  state.finish();
}
}  // namespace detail

// ------------------------------------------------------------ loops

// body(IndexRange sub) over sub-ranges of [begin, end); a grain of 0 is
// passed on as 1. Short ranges, the empty one included, give one call with
// the whole range on this thread, polled only on entry. Category "for".
template <class F>
void for_range(IndexRange range, F&& body) {
  SchedTimer timer(kSchedFor);
  poll();
  const uint64_t n = range.size();
  const uint64_t grain = range.grain ? range.grain : 1;
  if (n <= kInlineItems) {
    body(IndexRange{range.begin, range.begin + n, grain});
    return;
  }
  const uint64_t threads = std::max<uint32_t>(brim::Parallel_thread_count(), 1);
  const uint64_t chunk = std::max(grain, ceil_div(n, 8 * threads));
  poll();
  LoopState state;
  brim::Parallel_for(0, n, chunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    run_chunk(state, [&] { body(IndexRange{range.begin + lo, range.begin + hi, grain}); });
  });
  state.finish();
}

// functor(i) for i in [first, last). With a cancel byte, a set byte stops the
// work silently (Serial: checked every 1,024 indices; Parallel: per chunk);
// the thread's cancel flag still throws through for_range. Serial never
// looks at the thread's flag.
template <class F>
void for_each_index(ExecutionPolicy policy, uint64_t first, uint64_t last, const std::atomic<uint8_t>* cancel,
                    F&& functor) {
  if (policy == ExecutionPolicy::Parallel) {
    for_range(IndexRange{first, last, 1}, [&](IndexRange r) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return;
      for (uint64_t i = r.begin; i < r.end; ++i) functor(i);
    });
    return;
  }
  if (!cancel) {
    for (uint64_t i = first; i < last; ++i) functor(i);
    return;
  }
  if (cancel->load(std::memory_order_relaxed)) return;
  for (uint64_t i = first; i < last; ++i) {
    if (i > first && (i - first + 1) % kInlineItems == 0 && cancel->load(std::memory_order_relaxed)) return;
    functor(i);
  }
}

// ------------------------------------------------------------ copies and fills

template <class T>
void copy(ExecutionPolicy policy, const T* first, const T* last, T* dest) {
  static_assert(std::is_trivially_copyable_v<T>, "copies move bytes");
  const uint64_t n = static_cast<uint64_t>(last - first);
  if (n == 0) return;
  if (policy == ExecutionPolicy::Serial) {
    std::memmove(dest, first, n * sizeof(T));
    return;
  }
  for_range(IndexRange{0, n, 10000},
            [&](IndexRange r) { std::memmove(dest + r.begin, first + r.begin, (r.end - r.begin) * sizeof(T)); });
}

// Serial up to a million elements.
template <class T>
void copy_auto(const T* first, const T* last, T* dest) {
  copy(last - first <= 1000000 ? ExecutionPolicy::Serial : ExecutionPolicy::Parallel, first, last, dest);
}

template <class T>
void fill(T* first, T* last, const T& value) {
  for_range(IndexRange{0, static_cast<uint64_t>(last - first), 1}, [&](IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) first[i] = value;
  });
}

// ------------------------------------------------------------ reductions

// fold(IndexRange sub, V acc) -> V folds a sub-range in order into acc;
// join(V left, V right) -> V. Each chunk starts from init and so does the
// final left-to-right join, so init must be neutral for join. Category
// "reduce".
template <class V, class Fold, class Join>
V reduce(IndexRange range, V init, Fold&& fold, Join&& join) {
  SchedTimer timer(kSchedReduce);
  poll();
  const uint64_t n = range.size();
  const uint64_t c = n > kInlineItems ? chunk_count(n, range.grain ? range.grain : 1) : 1;
  if (c <= 1) return fold(IndexRange{range.begin, range.begin + n, range.grain}, std::move(init));
  const uint64_t per = ceil_div(n, c);
  // One whole object per chunk: a vector<bool> packs its elements into shared
  // words, and chunks finishing together would tear each other's bits.
  struct Cell {
    V value;
  };
  std::vector<Cell> partial(c, Cell{init});
  poll();
  detail::for_chunks(range.begin, range.begin + n, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    partial[k].value = fold(IndexRange{lo, hi, range.grain}, partial[k].value);
  });
  V acc = std::move(init);
  for (uint64_t k = 0; k < c; ++k) {
    poll();
    acc = join(std::move(acc), std::move(partial[k].value));
  }
  return acc;
}

// ------------------------------------------------------------ scans

// The general two-pass scan. Body is copyable and offers
//   Body fresh() const          a copy whose running value is the identity,
//   void pre_pass(lo, hi)       accumulate [lo, hi) into the running value,
//   void final_pass(lo, hi)     write [lo, hi) from the running value, and
//                               accumulate as it goes,
//   void absorb(const Body& b)  add b's running value to this one.
// Afterwards `body` holds the total. Category "scan".
template <class Body>
void scan(IndexRange range, Body& body) {
  SchedTimer timer(kSchedScan);
  poll();
  const uint64_t n = range.size();
  const uint64_t c = n > kInlineItems ? chunk_count(n, range.grain ? range.grain : 1) : 1;
  if (c <= 1) {
    body.final_pass(range.begin, range.begin + n);
    return;
  }
  const uint64_t per = ceil_div(n, c);
  const uint64_t begin = range.begin, end = range.begin + n;
  std::vector<Body> sums(c, body.fresh());
  poll();
  detail::for_chunks(begin, end, per, [&](uint64_t k, uint64_t lo, uint64_t hi) { sums[k].pre_pass(lo, hi); });
  std::vector<Body> starts;
  starts.reserve(c);
  for (uint64_t k = 0; k < c; ++k) {
    poll();
    starts.push_back(body);
    body.absorb(sums[k]);
  }
  poll();
  detail::for_chunks(begin, end, per, [&](uint64_t k, uint64_t lo, uint64_t hi) { starts[k].final_pass(lo, hi); });
}

// out[i] = init + in[begin] + ... + in[i] over the range, with 32-bit
// wrap-around; returns the last running sum (init for an empty range). in
// and out may be the same array.
int inclusive_scan(IndexRange range, int init, const int* in, int* out);

// values[i] becomes the sum of the values before it; returns the total.
uint64_t exclusive_scan(uint64_t* first, uint64_t* last);

// ------------------------------------------------------------ sort

namespace detail {
// How many of the first k outputs of a stable merge of a[0, na) and
// b[0, nb) come from a (a first on ties).
template <class T, class Less>
uint64_t merge_split(uint64_t k, const T* a, uint64_t na, const T* b, uint64_t nb, Less& less) {
  uint64_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
  while (lo < hi) {
    const uint64_t i = lo + (hi - lo) / 2, j = k - i;
    if (j > 0 && !less(b[j - 1], a[i])) lo = i + 1;  // a[i] precedes b[j - 1]
    else hi = i;
  }
  return lo;
}
}  // namespace detail

// Sorts [first, last) by less: chunks of at least 16,384 items sorted
// unstably in parallel, then joined pairwise, stably, in rounds. Each round's
// merges are cut into pieces at matching split points, so the pool stays
// busy up to the last merge; the rounds alternate between the array and one
// scratch copy of n elements. Equal elements may end in different orders on
// the serial and parallel paths. Category "sort".
template <class T, class Less>
void sort(T* first, T* last, Less less) {
  SchedTimer timer(kSchedSort);
  poll();
  const uint64_t n = static_cast<uint64_t>(last - first);
  const uint64_t c = chunk_count(n, 16384);
  if (c <= 1) {
    std::sort(first, last, less);
    return;
  }
  const uint64_t per = ceil_div(n, c);
  poll();
  detail::for_chunks(0, n, per, [&](uint64_t, uint64_t lo, uint64_t hi) { std::sort(first + lo, first + hi, less); });

  std::unique_ptr<T[]> scratch(new T[n]);
  T* src = first;
  T* dst = scratch.get();
  const uint64_t threads = std::max<uint32_t>(brim::Parallel_thread_count(), 1);
  const uint64_t piece = std::max<uint64_t>(16384, ceil_div(n, 4 * threads));
  std::vector<uint64_t> piece_start;  // first piece of each merge, then the total
  for (uint64_t w = 1; w < c; w *= 2) {
    const uint64_t merges = ceil_div(c, 2 * w);
    auto bounds = [&](uint64_t j, uint64_t& lo, uint64_t& mid, uint64_t& hi) {
      lo = std::min(2 * j * w * per, n);
      mid = std::min((2 * j + 1) * w * per, n);
      hi = std::min((2 * j + 2) * w * per, n);
    };
    piece_start.assign(merges + 1, 0);
    for (uint64_t j = 0; j < merges; ++j) {
      uint64_t lo, mid, hi;
      bounds(j, lo, mid, hi);
      piece_start[j + 1] = piece_start[j] + std::max<uint64_t>(ceil_div(hi - lo, piece), 1);
    }
    detail::for_chunks(0, piece_start[merges], 1, [&](uint64_t p, uint64_t, uint64_t) {
      const uint64_t j = static_cast<uint64_t>(std::upper_bound(piece_start.begin(), piece_start.end(), p) -
                                               piece_start.begin()) - 1;
      uint64_t lo, mid, hi;
      bounds(j, lo, mid, hi);
      const uint64_t pieces = piece_start[j + 1] - piece_start[j], q = p - piece_start[j];
      const uint64_t total = hi - lo, k0 = q * total / pieces, k1 = (q + 1) * total / pieces;
      const T* a = src + lo;
      const T* b = src + mid;
      const uint64_t na = mid - lo, nb = hi - mid;
      const uint64_t i0 = detail::merge_split(k0, a, na, b, nb, less);
      const uint64_t i1 = detail::merge_split(k1, a, na, b, nb, less);
      std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), dst + lo + k0, less);
    });
    std::swap(src, dst);
  }
  if (src != first) {
    for_range(IndexRange{0, n, 16384}, [&](IndexRange r) { std::copy(src + r.begin, src + r.end, first + r.begin); });
  }
}

// ------------------------------------------------------------ tasks

// f0 and f1, possibly at once. Run inline they go in order, and f1 is
// skipped once f0 has failed. Category "invoke".
template <class F0, class F1>
void invoke(F0&& f0, F1&& f1) {
  SchedTimer timer(kSchedInvoke);
  poll();
  LoopState state;
  brim::Parallel_tasks(2, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      run_chunk(state, [&] {
        if (i == 0) f0();
        else f1();
      });
    }
  });
  state.finish();
}

// task(i) for i in [0, n). A single task runs right here without polls;
// nothing for n = 0. Not timed.
template <class F>
void run_tasks(uint64_t n, F&& task) {
  if (n == 0) return;
  if (n == 1) {
    task(uint64_t{0});
    return;
  }
  poll();
  LoopState state;
  brim::Parallel_tasks(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) run_chunk(state, [&] { task(i); });
  });
  state.finish();
}

// ------------------------------------------------------------ stable merge sort

// Stable merge of the sorted runs a = s[a0, a1) and b = s[b0, b1) into d
// from position o; before(x, y) is the strict order, and on ties a's
// element comes first. Merges of more than 10,000 elements split at a
// median and run both halves through invoke.
template <class T, class Before>
void parallel_merge(const T* s, T* d, uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1, uint64_t o,
                    Before& before) {
  // A lone run is copied across the pool only when it is very long.
  auto lone = [&](uint64_t lo, uint64_t hi) {
    if constexpr (std::is_trivially_copyable_v<T>) copy_auto(s + lo, s + hi, d + o);
    else std::copy(s + lo, s + hi, d + o);
  };
  if (a0 == a1) {
    lone(b0, b1);
    return;
  }
  if (b0 == b1) {
    lone(a0, a1);
    return;
  }
  if ((a1 - a0) + (b1 - b0) <= 10000) {
    while (a0 < a1 && b0 < b1) d[o++] = before(s[b0], s[a0]) ? s[b0++] : s[a0++];
    std::copy(s + a0, s + a1, d + o);
    std::copy(s + b0, s + b1, d + o + (a1 - a0));
    return;
  }
  uint64_t m, k;
  if (b1 - b0 < a1 - a0) {
    m = a0 + (a1 - a0) / 2;
    k = static_cast<uint64_t>(std::lower_bound(s + b0, s + b1, s[m], before) - s);
  } else {
    k = b0 + (b1 - b0) / 2;
    m = static_cast<uint64_t>(std::upper_bound(s + a0, s + a1, s[k], before) - s);
  }
  const uint64_t o2 = o + (m - a0) + (k - b0);
  invoke([&] { parallel_merge(s, d, a0, m, b0, k, o, before); },
         [&] { parallel_merge(s, d, m, a1, k, b1, o2, before); });
}

// Stable sort of [lo, hi): src and dst hold the same elements there on
// entry, dst holds them sorted on return (src is scratch). Halves of more
// than 10,000 elements sort as two tasks, and merge with parallel_merge,
// so equal elements keep their order on every path and worker count.
template <class T, class Before>
void merge_sort(T* src, T* dst, uint64_t lo, uint64_t hi, Before& before) {
  if (hi - lo <= 10000) {
    std::copy(src + lo, src + hi, dst + lo);
    std::stable_sort(dst + lo, dst + hi, before);
    return;
  }
  const uint64_t mid = lo + (hi - lo) / 2;
  invoke([&] { merge_sort(dst, src, lo, mid, before); }, [&] { merge_sort(dst, src, mid, hi, before); });
  parallel_merge(src, dst, lo, mid, mid, hi, lo, before);
}

// ------------------------------------------------------------ index helpers

// first[i] = i.
void iota(int* first, int* last);
// n atomic words holding 0, 1, 2, ...: the starting state of a union-find.
std::vector<std::atomic<uint64_t>> iota_vector(uint64_t n);
// out[perm[k]] = first + k for k in [0, last - first): an inverse
// permutation shifted by first.
void scatter_sequence(uint64_t first, uint64_t last, const int* perm, int* out);

}  // namespace brim_parallel

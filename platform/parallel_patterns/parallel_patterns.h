// Stand-in for the platform's parallel-patterns library that noisepoints and
// _noisepoints call: parallel loops with automatic partitioning, a buffered
// parallel sort, task groups, per-thread combinables and a cap on the
// worker count. Here it runs on oneTBB; callers see only these names.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace brim::pp {

// body(i) for every i in [first, last), chunked automatically.
template <class I, class F>
void parallel_for(I first, I last, const F& body) {
  static_assert(std::is_integral_v<I>);
  if (!(first < last)) return;
  tbb::parallel_for(tbb::blocked_range<I>(first, last),
                    [&](const tbb::blocked_range<I>& r) {
                      for (I i = r.begin(); i != r.end(); ++i) body(i);
                    },
                    tbb::auto_partitioner());
}

// body(begin, end) over chunks of [first, last), for bodies that keep
// per-chunk state.
template <class I, class F>
void parallel_for_ranges(I first, I last, const F& body) {
  if (!(first < last)) return;
  tbb::parallel_for(tbb::blocked_range<I>(first, last),
                    [&](const tbb::blocked_range<I>& r) { body(r.begin(), r.end()); }, tbb::auto_partitioner());
}

// The number of threads a loop may use now (the caller included).
inline int max_concurrency() { return tbb::this_task_arena::max_concurrency(); }

// Sorts [first, last) by `less`. Ranges of at most `chunk` elements, and
// single-processor runs, sort serially. The order of equivalent elements is
// unspecified: give `less` a total order when the result must not depend on
// the worker count.
template <class It, class Less>
void parallel_buffered_sort(It first, It last, const Less& less, size_t chunk = 2048) {
  const auto n = static_cast<size_t>(std::distance(first, last));
  if (n <= chunk || max_concurrency() <= 1) {
    std::sort(first, last, less);
    return;
  }
  tbb::parallel_sort(first, last, less);
}

template <class T>
using combinable = tbb::combinable<T>;

using task_group = tbb::task_group;

// Caps the worker count of every loop while it lives (tests and benchmarks
// compare runs at several counts).
class ScopedMaxConcurrency {
 public:
  explicit ScopedMaxConcurrency(size_t threads)
      : control_(tbb::global_control::max_allowed_parallelism, threads ? threads : 1) {}

 private:
  tbb::global_control control_;
};

}  // namespace brim::pp

// The field-aligned remesher's loop layer: every loop of its kernels is cut
// into at most `thread_width()` chunks by a closed formula over the range,
// so with width 1 (the remesher's default) a loop is a plain serial walk on
// the calling thread and wider loops still fold in a fixed order. The
// engine's cancel flag turns into quad_parallel::operation_cancelled, and
// the first exception of any chunk reaches the launching thread after every
// chunk has ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/parallel/parallel.h"

namespace quad_parallel {

// Raised for a set cancel flag; a type of its own, apart from
// brim_parallel::operation_cancelled.
class operation_cancelled : public std::exception {
 public:
  const char* what() const noexcept override;  // "operation cancelled"
};

// The calling thread's greatest chunk count per loop; 1 on a fresh thread.
uint32_t thread_width();

// Sets the calling thread's width for its lifetime and puts the previous
// value back on every exit, unwinding included.
class WidthScope {
 public:
  explicit WidthScope(uint32_t width);
  ~WidthScope();
  WidthScope(const WidthScope&) = delete;
  WidthScope& operator=(const WidthScope&) = delete;

 private:
  uint32_t saved_;
};

// [begin, end) with a grain of at least 1; empty when begin >= end.
class blocked_range {
 public:
  blocked_range(uint32_t begin, uint32_t end, uint64_t grain = 1)
      : begin_(begin), end_(end), grain_(grain > 1 ? grain : 1) {}
  uint32_t begin() const { return begin_; }
  uint32_t end() const { return end_; }
  uint64_t grain() const { return grain_; }
  bool empty() const { return begin_ >= end_; }
  uint32_t size() const { return empty() ? 0 : end_ - begin_; }

 private:
  uint32_t begin_;
  uint32_t end_;
  uint64_t grain_;
};

// Items between two cancel polls: never fewer than this.
inline constexpr uint64_t kPollItems = 1024;

// Throws operation_cancelled when the calling thread's cancel flag is set.
void poll();

namespace detail {

// Chunks a launch cuts the range into before the width cap.
inline uint64_t chunk_count(const blocked_range& r) {
  const uint64_t d = r.size();
  return d == 0 ? 0 : 1 + (d - 1) / r.grain();
}

// Chunk a of n over [b, e): 64-bit products, 32-bit sums.
inline blocked_range chunk_of(const blocked_range& r, uint64_t a, uint64_t n) {
  const uint64_t d = r.size();
  return blocked_range(r.begin() + static_cast<uint32_t>(a * d / n),
                       r.begin() + static_cast<uint32_t>((a + 1) * d / n), r.grain());
}

// The range body: sub-ranges of max(grain, kPollItems), each polled first.
template <class Body>
void run_range(const blocked_range& chunk, uint64_t grain, Body& body) {
  const uint64_t step = std::max<uint64_t>(grain, kPollItems);
  for (uint64_t s = chunk.begin(); s < chunk.end(); s += step) {
    poll();
    const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(s + step, chunk.end()));
    if constexpr (std::is_invocable_v<Body&, const blocked_range&>) {
      body(blocked_range(static_cast<uint32_t>(s), hi, grain));
    } else {
      for (uint32_t i = static_cast<uint32_t>(s); i < hi; ++i) body(i);
    }
  }
}

// Chunk state of one loop; lives on the launching thread's stack.
template <class Work>
struct LoopState {
  Work* work;  // work(a): runs chunk a
  uint32_t width;
  brim_parallel::LoopState failure;
};

// Walks the run [lo, hi) of chunk indices under the launching thread's
// width. A failure ends this run only; runs on other threads go on.
template <class Work>
void run_chunks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  auto* state = static_cast<LoopState<Work>*>(ctx);
  WidthScope width(std::max<uint32_t>(state->width, 1));
  try {
    for (uint64_t a = lo; a < hi; ++a) {
      poll();
      (*state->work)(a);
    }
  } catch (...) {
    state->failure.capture_exception();
  }
}

template <class Work>
void launch(uint64_t n, Work& work) {
  LoopState<Work> state{&work, thread_width(), {}};
  brim::Parallel_tasks(n, &run_chunks<Work>, &state);
  state.failure.rethrow_if_failed();
}

}  // namespace detail

// body(const blocked_range&) over sub-ranges, or body(uint32_t) per index.
// Rethrows the first exception of any chunk after all chunks have ended.
template <class Body>
void parallel_for(const blocked_range& range, Body&& body) {
  const uint64_t n = std::min<uint64_t>(detail::chunk_count(range), thread_width());
  if (n <= 1) {
    detail::run_range(range, range.grain(), body);
    return;
  }
  auto work = [&](uint64_t a) { detail::run_range(detail::chunk_of(range, a, n), range.grain(), body); };
  detail::launch(n, work);
}

// body(sub_range, identity) gives a partial; combine(acc, partial) folds it.
// Partials fold in range order within a chunk and in chunk order across
// chunks, so one range and width always give the same result.
template <class T, class Body, class Combine>
T parallel_reduce(const blocked_range& range, const T& identity, Body&& body, Combine&& combine) {
  auto reduce_chunk = [&](const blocked_range& chunk) {
    T acc = identity;
    const uint64_t step = std::max<uint64_t>(range.grain(), kPollItems);
    for (uint64_t s = chunk.begin(); s < chunk.end(); s += step) {
      poll();
      const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(s + step, chunk.end()));
      acc = combine(acc, body(blocked_range(static_cast<uint32_t>(s), hi, range.grain()), identity));
    }
    return acc;
  };
  const uint64_t n = std::min<uint64_t>(detail::chunk_count(range), thread_width());
  if (n <= 1) return reduce_chunk(range);
  // One whole object per chunk: a vector<bool> would pack the chunks'
  // answers into shared words, and chunks finishing together would tear
  // each other's bits.
  struct Cell {
    T value;
  };
  std::vector<Cell> partials(n, Cell{identity});
  auto work = [&](uint64_t a) { partials[a].value = reduce_chunk(detail::chunk_of(range, a, n)); };
  detail::launch(n, work);
  T acc = identity;
  for (uint64_t a = 0; a < n; ++a) acc = combine(acc, partials[a].value);
  return acc;
}

}  // namespace quad_parallel

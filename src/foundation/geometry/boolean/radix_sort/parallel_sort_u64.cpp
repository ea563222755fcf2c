// The parallel sort of 64-bit keys: radix-sorted chunks folded into one run
// in chunk order, with merges that split over the pool.
#include <cstring>
#include <vector>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/radix_sort/radix_sort.h"

namespace brim_boolean {

namespace {

constexpr uint64_t kMemmoveMax = 1000000;
constexpr uint64_t kMergeSerialMax = 10000;

void CopyKeys(const uint64_t* from, uint64_t* to, uint64_t n) {
  if (n <= kMemmoveMax) {
    std::memmove(to, from, n * sizeof(uint64_t));
    return;
  }
  brim_parallel::for_range({0, n, 10000}, [&](brim_parallel::IndexRange r) {
    std::memmove(to + r.begin, from + r.begin, (r.end - r.begin) * sizeof(uint64_t));
  });
}

}  // namespace

void parallel_merge_u64(const uint64_t* src, uint64_t* dst, uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1,
                        uint64_t out) {
  if (a0 == a1) {
    CopyKeys(src + b0, dst + out, b1 - b0);
    return;
  }
  if (b0 == b1) {
    CopyKeys(src + a0, dst + out, a1 - a0);
    return;
  }
  if ((a1 - a0) + (b1 - b0) > kMergeSerialMax) {
    uint64_t ma, mb;
    if (b1 - b0 < a1 - a0) {
      ma = a0 + (a1 - a0) / 2;
      mb = static_cast<uint64_t>(std::lower_bound(src + b0, src + b1, src[ma]) - src);
    } else {
      mb = b0 + (b1 - b0) / 2;
      ma = static_cast<uint64_t>(std::upper_bound(src + a0, src + a1, src[mb]) - src);
    }
    brim_parallel::invoke([&] { parallel_merge_u64(src, dst, a0, ma, b0, mb, out); },
                          [&] { parallel_merge_u64(src, dst, ma, a1, mb, b1, out + (ma - a0) + (mb - b0)); });
    return;
  }
  uint64_t i = a0, j = b0, o = out;
  while (i < a1 && j < b1) dst[o++] = src[j] < src[i] ? src[j++] : src[i++];
  while (i < a1) dst[o++] = src[i++];
  while (j < b1) dst[o++] = src[j++];
}

bool SortRun::move_to_other_buffer() {
  const uint64_t* from = in_scratch ? scratch : keys;
  uint64_t* to = in_scratch ? keys : scratch;
  CopyKeys(from + begin, to + begin, count);
  return !in_scratch;
}

void SortRun::append(const SortRun& next_in) {
  if (next_in.count == 0) return;
  if (count == 0) {
    *this = next_in;
    return;
  }
  SortRun next = next_in;
  if (in_scratch != next.in_scratch) {
    if (count < next.count) in_scratch = move_to_other_buffer();
    else next.in_scratch = next.move_to_other_buffer();
  }
  uint64_t* x = in_scratch ? scratch : keys;
  uint64_t* other = in_scratch ? keys : scratch;
  if (x[next.begin] < x[begin + count - 1]) {
    parallel_merge_u64(x, other, begin, begin + count, next.begin, next.begin + next.count, begin);
    in_scratch = !in_scratch;
  }
  count += next.count;
}

void parallel_sort_u64(uint64_t* keys, uint64_t n) {
  Vec<uint64_t> scratch_owner(n);
  uint64_t* scratch = scratch_owner.data();
  const uint64_t threads = std::max<uint32_t>(brim::Parallel_thread_count(), 1);
  const uint64_t grain = std::max<uint64_t>(n / threads / 4, 1250);
  brim_parallel::SchedTimer timer(brim_parallel::kSchedReduce);
  brim_parallel::poll();
  const uint64_t c = n > brim_parallel::kInlineItems ? brim_parallel::chunk_count(n, grain) : 1;
  if (c < 2) {
    if (radix_sort_u64(keys, scratch, n)) CopyKeys(scratch, keys, n);
    return;
  }
  // One sorted run per chunk, then neighbours joined pairwise, round by
  // round: every key moves about log2(c) times, where folding the runs
  // left to right would move it up to c / 2 times on unordered input.
  const uint64_t per = brim_parallel::ceil_div(n, c);
  std::vector<SortRun> runs(c);
  brim_parallel::poll();
  brim_parallel::detail::for_chunks(0, n, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    runs[k] = SortRun{keys, scratch, lo, hi - lo, radix_sort_u64(keys + lo, scratch + lo, hi - lo)};
  });
  while (runs.size() > 1) {
    const uint64_t pairs = runs.size() / 2;
    brim_parallel::detail::for_chunks(0, pairs, 1, [&](uint64_t j, uint64_t, uint64_t) {
      runs[2 * j].append(runs[2 * j + 1]);
    });
    std::vector<SortRun> next;
    next.reserve(pairs + 1);
    for (uint64_t j = 0; j < pairs; ++j) next.push_back(runs[2 * j]);
    if (runs.size() % 2) next.push_back(runs.back());
    runs.swap(next);
  }
  if (runs[0].in_scratch) CopyKeys(scratch, keys, n);
}

}  // namespace brim_boolean

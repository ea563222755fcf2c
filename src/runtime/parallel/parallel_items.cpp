// Loops over items: each item is one call, threads claim items as they go,
// optionally costliest first and in runs of similar total cost.
#include <algorithm>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

// Runs items one call each, with tasks claiming them from a shared atomic cursor until none
// remain. RunWeighted settles the run order, runs small or serial batches directly, and otherwise
// starts up to one ItemTask per thread. With costs and enough items, prefix sums let a claim cover
// a run of items of similar total cost; otherwise a claim takes one item.
struct CostIndex {
  uint64_t cost;
  uint32_t index;
};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Lives on RunWeighted's stack and is shared by its tasks; once they start, only `next` changes.
struct ItemLoop {
  ParallelBody fn;
  void* ctx;
  uint64_t shift;  // added to every item index handed to fn
  uint64_t count;
  uint64_t width;
  const uint32_t* order;
  const uint64_t* prefix;  // costs in run order, summed; null: one item per claim
  ThreadPool* pool;
  alignas(kParallelLine) std::atomic<uint64_t> next;
};

void RunItems(const ItemLoop& loop, uint32_t worker, uint64_t k0, uint64_t k1) {
  for (uint64_t k = k0; k < k1; ++k) {
    const uint64_t i = (loop.order ? loop.order[k] : k) + loop.shift;
    loop.fn(loop.ctx, worker, i, i + 1);
  }
}

// Every task claims blocks until the items are exhausted.
void ItemTask(void* ctx, uint32_t worker, uint64_t, uint64_t) {
  ItemLoop& loop = *static_cast<ItemLoop*>(ctx);
  const ParallelThreadState& t = t_parallel;
  for (;;) {
    uint64_t k0, k1;
    if (loop.prefix) {
      k0 = loop.next.load();
      for (;;) {
        if (k0 >= loop.count) return;
        const uint64_t* p = loop.prefix;
        // Claim about a quarter of what each task still has left on average.
        const uint64_t target = (p[loop.count] - p[k0]) / (4 * loop.width);
        const uint64_t goal = SaturatingAdd(p[k0], target);
        // Searching from k0 + 1 guarantees at least one item, even when target is 0. With 32 items
        // of cost 10 and width 4, the first target is 320 / 16 = 20, so k1 = 2; claims shrink as
        // the remainder does.
        k1 = static_cast<uint64_t>(std::lower_bound(p + k0 + 1, p + loop.count + 1, goal) - p);
        if (k1 > loop.count) k1 = loop.count;
        // A failed exchange reloads k0, so the block is recomputed from the new position.
        if (loop.next.compare_exchange_weak(k0, k1)) break;
      }
    } else {
      // The cursor may run past count; such claims are empty and end the task.
      k0 = loop.next.fetch_add(1);
      if (k0 >= loop.count) return;
      k1 = k0 + 1;
    }
    RunItems(loop, worker, k0, k1);
    // Between claims, a pool worker joins at most one listed job before taking more items.
    if (t.worker_index >= 0 && loop.pool && loop.pool->open_listed.load(std::memory_order_relaxed) > 0)
      Parallel_help_job(loop.pool, t.worker_index);
  }
}

bool BelowMinimum(uint64_t count, const ParallelItemOptions* options) {
  if (!options || options->min_total_cost == 0) return false;
  // Without costs each item counts as 1: 60 items fall below a minimum of 100.
  if (!options->costs) return count < options->min_total_cost;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < count && sum < options->min_total_cost; ++i) sum = SaturatingAdd(sum, options->costs[i]);
  return sum < options->min_total_cost;
}

void RunWeighted(uint64_t count, const ParallelItemOptions* options, ParallelBody fn, void* ctx, uint64_t shift) {
  const uint32_t* order = Parallel_item_order(count, options);
  // Only an order built here is freed; the one in options stays the caller's.
  uint32_t* owned = options && order == options->order ? nullptr : const_cast<uint32_t*>(order);

  ItemLoop loop;
  loop.fn = fn;
  loop.ctx = ctx;
  loop.shift = shift;
  loop.count = count;
  loop.order = order;
  loop.prefix = nullptr;
  loop.pool = nullptr;
  loop.next.store(0, std::memory_order_relaxed);

  if (count < 2 || Parallel_is_serial() || BelowMinimum(count, options)) {
    RunItems(loop, 0, 0, count);
    Heap_free(owned);
    return;
  }
  loop.pool = Parallel_pool_get();
  uint64_t width = loop.pool ? static_cast<uint64_t>(loop.pool->workers.load(std::memory_order_relaxed)) + 1 : 1;
  if (options && options->max_threads) width = std::min<uint64_t>(width, options->max_threads);
  // At least 1, because ItemTask divides by width.
  loop.width = std::max<uint64_t>(std::min(width, count), 1);

  uint64_t* prefix = nullptr;
  // Requires eight items per task on average; the size bound keeps the count + 1 allocation from
  // overflowing. If allocation fails, claims fall back to single items.
  if (options && options->costs && count / 8 >= loop.width && count < SIZE_MAX / sizeof(uint64_t)) {
    prefix = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * (count + 1)));
    if (prefix) {
      prefix[0] = 0;
      for (uint64_t k = 0; k < count; ++k)
        prefix[k + 1] = SaturatingAdd(prefix[k], options->costs[order ? order[k] : k]);
    }
  }
  loop.prefix = prefix;
  // ItemTask ignores its range and drains the cursor, so even a single call completes every item.
  Parallel_tasks(loop.width, ItemTask, &loop);
  Heap_free(prefix);
  Heap_free(owned);
}

}  // namespace

// Null means natural order, also after a failed allocation. A result other than options->order is
// a new heap array the caller must free.
const uint32_t* Parallel_item_order(uint64_t count, const ParallelItemOptions* options) {
  if (!options) return nullptr;
  if (options->order) return options->order;
  if (!options->costs || !options->sort_by_cost || count < 2 || count > UINT32_MAX) return nullptr;
  CostIndex* pairs = static_cast<CostIndex*>(Heap_alloc(sizeof(CostIndex) * count));
  uint32_t* order = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * count));
  if (!pairs || !order) {
    Heap_free(pairs);
    Heap_free(order);
    return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) pairs[i] = CostIndex{options->costs[i], static_cast<uint32_t>(i)};
  std::sort(pairs, pairs + count, [](const CostIndex& a, const CostIndex& b) {
    // Ties go to the lower index because std::sort is not stable: costs {5, 9, 5} give order {1,
    // 0, 2}.
    return a.cost != b.cost ? a.cost > b.cost : a.index < b.index;
  });
  for (uint64_t i = 0; i < count; ++i) order[i] = pairs[i].index;
  Heap_free(pairs);
  return order;
}

void Parallel_for_each_weighted(uint64_t count, const ParallelItemOptions* options, ParallelBody fn, void* ctx) {
  if (count == 0 || !fn) return;
  RunWeighted(count, options, fn, ctx, 0);
}

void Parallel_for_each(uint64_t first, uint64_t end, ParallelBody fn, void* ctx) {
  if (first >= end || !fn) return;
  if (first != 0 && (end - first < 2 || Parallel_is_serial())) {
    for (uint64_t i = first; i < end; ++i) fn(ctx, 0, i, i + 1);
    return;
  }
  // Items are numbered from 0 and shifted back when called: first 10 and end 13 run 0..2 as
  // 10..12.
  RunWeighted(end - first, nullptr, fn, ctx, first);
}

}  // namespace brim

// Builder 2. Sorting by Morton code puts nearby primitives next to each
// other, so cutting the sorted order at code bits gives compact treelets
// cheaply. A binned tree over the treelets' boxes then gives a good top,
// and each treelet is built under its own top leaf, on the pool when the
// input is large. Anything unexpected in the cut or the top tree (not
// exactly one leaf per treelet) abandons the attempt before the treelets
// are touched, and the caller builds the plain way.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

// Works through five dependent steps: sort the records, cut the order into ranges, build a top
// tree with one record per range, build each range at its top leaf, and refit the top nodes. The
// pool bodies share one TreeletPhase, in which an atomic counter hands out work and another hands
// out node blocks, while results go to slots owned by the claimed unit. Large treelets may defer
// subtrees to a second phase, which must start only after the first has ended. A return of 0
// leaves the output counts unwritten, and the out-of-memory flag tells a refused allocation from
// an unsuitable cut.
constexpr uint32_t kParallelTreeletsFrom = 65536;
// Children of at most this many primitives can be deferred to the second phase.
constexpr uint32_t kItemLimit = 4096;
// Once a treelet's slots are full, the range builder keeps its further children and builds them
// itself.
constexpr uint32_t kItemsPerTreelet = 16;

// Ties a leaf of the top tree to the treelet that will grow there. The depth is counted from the
// root of the whole tree.
struct TreeletEntry {
  uint32_t node;
  uint32_t treelet;
  uint32_t depth;
};

inline uint32_t RangeFirst(uint64_t r) { return static_cast<uint32_t>(r); }
inline uint32_t RangeEnd(uint64_t r) { return static_cast<uint32_t>(r >> 32); }
// Half-open slot range in one word, first in the low half: slots 3 to 9 are stored as first 3, end
// 10.
inline uint64_t MakeRange(uint32_t first, uint32_t end) { return first | (static_cast<uint64_t>(end) << 32); }

// The treelet and frontier phases: every participant claims work one unit
// at a time from `next` and takes its nodes in blocks from the shared
// counter.
struct TreeletPhase {
  const BvhBuildContext* sub;  // plain serial binned build
  const uint64_t* ranges;
  const TreeletEntry* list;
  uint32_t treelet_count;
  uint32_t capacity;
  uint32_t block;
  BvhFrontierItem* items;  // kItemsPerTreelet per treelet, or null
  uint32_t* item_counts;   // per treelet
  uint32_t* leaves;        // per treelet
  uint32_t* depths;
  BvhFrontierItem* phase_b_items;  // gathered, sorted
  uint32_t phase_b_count;
  // Must be set back to 0 before each further phase, since the bodies of the last one leave it
  // past their count.
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t>* node_counter;
};

// Body run by each participant. The allocator starts with an empty block (next and end both 0), so
// the first reservation claims one from the shared counter.
void BuildTreelets(TreeletPhase* job) {
  BvhNodeAllocator alloc{job->sub->tree, 0, 0, job->capacity, job->node_counter, job->block};
  for (;;) {
    // Relaxed order is enough because the counter only has to give each body a different number;
    // the job's inputs were written before the bodies started.
    const uint32_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job->treelet_count) break;
    const TreeletEntry& e = job->list[i];
    BvhBuildTask task{};
    task.node = e.node;
    // The range is looked up by treelet number, not by i, because the list is in the order of the
    // top tree's walk.
    task.first = RangeFirst(job->ranges[e.treelet]);
    task.count = RangeEnd(job->ranges[e.treelet]) - task.first;
    task.depth = e.depth;
    uint32_t leaves = 0, depth = 0;
    // Each treelet has its own 16 slots, so bodies never append to the same run: treelet 3 uses
    // slots 48 to 63.
    BvhFrontierItem* items = job->items ? job->items + static_cast<uint64_t>(kItemsPerTreelet) * e.treelet : nullptr;
    job->item_counts[e.treelet] = 0;
    Bvh_build_range(job->sub, &task, &alloc, items, &job->item_counts[e.treelet], items ? kItemsPerTreelet : 0,
                    kItemLimit, &leaves, &depth);
    job->leaves[e.treelet] = leaves;
    job->depths[e.treelet] = depth;
  }
  // The unused rest of the last block lies inside the final node count, so it must hold filler
  // nodes rather than leftover contents.
  Bvh_fill_empty_nodes(job->sub->tree, alloc.next, alloc.end);
}

// The second phase: finishes deferred subtrees. It passes no frontier, so nothing is deferred
// again.
void BuildItems(TreeletPhase* job) {
  BvhNodeAllocator alloc{job->sub->tree, 0, 0, job->capacity, job->node_counter, job->block};
  for (;;) {
    const uint32_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job->phase_b_count) break;
    BvhFrontierItem& item = job->phase_b_items[i];
    BvhBuildTask task = Bvh_task_of(item);
    uint32_t leaves = 0, depth = 0;
    Bvh_build_range(job->sub, &task, &alloc, nullptr, nullptr, 0, 0, &leaves, &depth);
    // The item is a reference into the array, which is how the counts reach add_results after the
    // phase.
    item.leaf_count = leaves;
    item.max_depth = depth;
  }
  Bvh_fill_empty_nodes(job->sub->tree, alloc.next, alloc.end);
}

}  // namespace

int32_t Bvh_build_hlbvh(BvhBuildContext* ctx, uint32_t n, uint32_t capacity, uint32_t* node_count, uint32_t* leaf_count,
                        uint32_t* max_depth) {
  const double t_start = Bvh_now_us();
  if (n == 0) return 0;
  Bvh* t = ctx->tree;
  const uint32_t treelet_size = ctx->grain;
  // Rounded up, in 64 bits so the sum cannot wrap: 10 primitives with leaf size 4 give 3. It sizes
  // the arrays below and is a limit rather than a guarantee, so the cut checks against it.
  const uint32_t max_treelets = static_cast<uint32_t>((static_cast<uint64_t>(n) + ctx->leaf_size - 1) / ctx->leaf_size);
  HeapScope scope;

  // 1. Morton order of all records.
  float bounds[6];
  if (ctx->centroid_known) {
    std::memcpy(bounds, ctx->centroid, sizeof bounds);
  } else {
    BvhRangeBounds empty;
    BvhRangeBounds_empty(&empty);
    const BvhPrimRef* refs = ctx->refs;
    const BvhRangeBounds b = Parallel_reduce(
        0, n, 4096, empty,
        [refs](uint32_t, uint64_t lo, uint64_t hi, BvhRangeBounds& acc) {
          for (uint64_t i = lo; i < hi; ++i) BvhRangeBounds_add(&acc, refs[i]);
        },
        [](BvhRangeBounds& into, const BvhRangeBounds& from) { BvhRangeBounds_merge(&into, from); });
    std::memcpy(bounds, b.centroid, sizeof bounds);
  }
  // The flag makes the build end without nodes; returning 0 alone would let the caller go on with
  // a tree of another shape.
  auto no_memory = [ctx] {
    __atomic_store_n(ctx->out_of_memory, 1u, __ATOMIC_RELAXED);
    return 0;
  };
  // On success this replaces ctx->refs, so pointers to the records taken earlier are stale from
  // here on. The keys live in scope and need no free.
  const uint64_t* keys = Bvh_morton_sort_all(ctx, n, bounds, &scope);
  if (!keys) return no_memory();
  const double t_sorted = Bvh_now_us();

  // 2. Treelets in Morton order.
  uint64_t* cut_stack = scope.alloc_array<uint64_t>(max_treelets);
  uint64_t* ranges = scope.alloc_array<uint64_t>(max_treelets);
  if (!cut_stack || !ranges) return no_memory();
  uint32_t stack_size = 0, treelets = 0;
  cut_stack[stack_size++] = MakeRange(0, n);
  while (stack_size) {
    const uint64_t r = cut_stack[--stack_size];
    const uint32_t first = RangeFirst(r), end = RangeEnd(r);
    if (end - first <= treelet_size) {
      // Cuts at code bits can be very uneven and give more treelets than the arrays hold; the
      // attempt then ends.
      if (treelets == max_treelets) return 0;
      ranges[treelets++] = r;
      continue;
    }
    const uint32_t split =
        Bvh_morton_split_by(first, end, [keys](uint32_t s) { return static_cast<uint32_t>(keys[s]); });
    // Both sides must be non-empty, so every cut shrinks the range and the loop ends.
    if (split <= first || split >= end || stack_size + 2 > max_treelets) return 0;
    // The right part is pushed first so that the left one is popped first. Cutting 0 to 100 at 40
    // handles 0 to 40 next, and the treelets come out in slot order.
    cut_stack[stack_size++] = MakeRange(split, end);
    cut_stack[stack_size++] = MakeRange(first, split);
  }

  uint32_t* weights = scope.alloc_array<uint32_t>(treelets);
  BvhPrimRef* records = scope.alloc_array<BvhPrimRef>(treelets);
  TreeletEntry* list = scope.alloc_array<TreeletEntry>(treelets);
  uint64_t* walk = scope.alloc_array<uint64_t>(2ull * treelets);
  if (!weights || !records || !list || !walk) return no_memory();
  // Read only now, because the sort has put a new array in ctx->refs.
  const BvhPrimRef* refs = ctx->refs;
  Parallel_for(0, treelets, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t first = RangeFirst(ranges[k]), end = RangeEnd(ranges[k]);
      BvhRangeBounds b;
      BvhRangeBounds_empty(&b);
      for (uint32_t s = first; s < end; ++s) BvhRangeBounds_add(&b, refs[s]);
      // The weight lets the top build count a treelet as its number of primitives instead of as
      // one record.
      weights[k] = end - first;
      // The record's index is the treelet number, which also selects its weight and survives the
      // reordering done by the top build.
      records[k] = {b.box[0], b.box[1], b.box[2], b.box[3], b.box[4], b.box[5], static_cast<uint32_t>(k)};
    }
  });
  const double t_prepared = Bvh_now_us();

  // 3. Top tree over the treelets, one treelet per leaf.
  BvhBuildContext top = *ctx;
  top.refs = records;
  top.weights = weights;
  // One record per leaf, so that each treelet gets a node of its own to grow from.
  top.leaf_size = 1;
  top.builder = 0;
  // The scratch array and the centre bounds in ctx belong to the primitives, not to these treelet
  // records, so neither may be used here.
  top.scratch = nullptr;
  top.parallel = 0;
  top.centroid_known = 0;
  BvhBuildTask root{};
  root.count = treelets;
  // Index 0 is the root, which the zeroed task already names, so children are handed out from 1.
  BvhNodeAllocator top_alloc{t, 1, capacity, capacity, nullptr, 0};
  uint32_t top_leaves = 0, top_depth = 0;
  Bvh_build_range(&top, &root, &top_alloc, nullptr, nullptr, 0, 0, &top_leaves, &top_depth);
  // Every top node lies below this index and every later node at or above it; the refit relies on
  // that.
  const uint32_t top_end = top_alloc.next;

  uint32_t listed = 0, walk_size = 0;
  const uint64_t walk_capacity = 2ull * treelets;
  walk[walk_size++] = 0;  // node in the low, depth in the high half
  while (walk_size) {
    const uint64_t w = walk[--walk_size];
    const uint32_t node = static_cast<uint32_t>(w), depth = static_cast<uint32_t>(w >> 32);
    const uint32_t word = static_cast<uint32_t>(t->node_first.data[node]);
    if (word & kBvhLeafBit) {
      const uint32_t slot = word & ~kBvhLeafBit;
      if (slot >= treelets || listed == treelets) return 0;
      // The top build has shuffled the records, so the slot alone does not tell which treelet this
      // is.
      list[listed++] = {node, records[slot].index, depth};
      continue;
    }
    if (walk_size + 2 > walk_capacity) return 0;
    const uint64_t next_depth = static_cast<uint64_t>(depth + 1) << 32;
    // The second child goes on the stack first, so the first child's side is walked first.
    walk[walk_size++] = static_cast<uint32_t>(t->node_second.data[node]) | next_depth;
    walk[walk_size++] = word | next_depth;
  }
  if (listed != treelets) return 0;
  const double t_top = Bvh_now_us();

  // 4. The treelets, each at its top leaf.
  BvhBuildContext sub = *ctx;
  sub.builder = 0;
  sub.weights = nullptr;
  sub.scratch = nullptr;
  sub.parallel = 0;
  // The known bounds span all primitives; each treelet must find its own, or its bins would be
  // spread over the whole scene.
  sub.centroid_known = 0;
  uint32_t leaves = 0, deepest = 0, nodes = 0;
  double t_phase_a = 0.0, t_phase_b = 0.0;
  const uint32_t workers = Parallel_thread_count();
  bool parallel = n >= kParallelTreeletsFrom && treelets >= 4 && workers >= 2;
  uint32_t* treelet_leaves = nullptr;
  uint32_t* treelet_depths = nullptr;
  uint32_t* item_counts = nullptr;
  if (parallel) {
    treelet_leaves = scope.alloc_array<uint32_t>(treelets);
    treelet_depths = scope.alloc_array<uint32_t>(treelets);
    item_counts = scope.calloc_array<uint32_t>(treelets);
    // The serial path needs none of these arrays, so a refusal here only changes the path and does
    // not set the flag.
    parallel = treelet_leaves && treelet_depths && item_counts;
  }
  if (parallel) {
    // A treelet holds at most grain primitives, so with a grain up to the item limit there is
    // nothing worth splitting off. If this allocation fails, items stays null and each treelet is
    // built whole in the first phase.
    BvhFrontierItem* items =
        ctx->grain > kItemLimit ? scope.alloc_array<BvhFrontierItem>(uint64_t{kItemsPerTreelet} * treelets) : nullptr;
    // Starts behind the top tree so that no block overlaps its nodes.
    std::atomic<uint32_t> counter{top_end};
    TreeletPhase job;
    job.sub = &sub;
    job.ranges = ranges;
    job.list = list;
    job.treelet_count = treelets;
    job.capacity = capacity;
    job.block = items ? 64 : 256;
    job.items = items;
    job.item_counts = item_counts;
    job.leaves = treelet_leaves;
    job.depths = treelet_depths;
    job.phase_b_items = nullptr;
    job.phase_b_count = 0;
    job.node_counter = &counter;
    // More bodies than treelets: every participant keeps claiming until
    // none is left.
    Parallel_for(0, std::max<uint64_t>(treelets, 4ull * workers), 1,
                 [&job](uint32_t, uint64_t, uint64_t) { BuildTreelets(&job); });
    // Plain reads are enough, as the bodies have finished. Depths are already counted from the
    // root, so the largest is the whole tree's.
    for (uint32_t k = 0; k < treelets; ++k) {
      leaves += treelet_leaves[k];
      deepest = std::max(deepest, treelet_depths[k]);
    }
    const double t_treelets = Bvh_now_us();
    t_phase_a = t_treelets - t_top;

    uint32_t item_total = 0;
    for (uint32_t k = 0; k < treelets; ++k) item_total += item_counts[k];
    auto add_results = [&](const BvhFrontierItem* items, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        leaves += items[i].leaf_count;
        deepest = std::max(deepest, items[i].max_depth);
      }
    };
    if (item_total) {
      job.block = 256;
      BvhFrontierItem* gathered = scope.alloc_array<BvhFrontierItem>(item_total);
      if (gathered) {
        uint32_t at = 0;
        for (uint32_t k = 0; k < treelets; ++k) {
          const BvhFrontierItem* own = items + static_cast<uint64_t>(kItemsPerTreelet) * k;
          for (uint32_t i = 0; i < item_counts[k]; ++i) gathered[at++] = own[i];
        }
        // Largest first, so a long item is not left to the end while other participants idle. The
        // start slot breaks ties, which makes the order independent of thread timing: counts 900,
        // 4000 and 900 come out as 4000, then the two 900s by slot.
        std::sort(gathered, gathered + item_total, [](const BvhFrontierItem& a, const BvhFrontierItem& b) {
          return a.count != b.count ? a.count > b.count : a.first < b.first;
        });
        job.phase_b_items = gathered;
        job.phase_b_count = item_total;
        // The first phase left the counter at or past the treelet count; without the reset, items
        // would be skipped.
        job.next.store(0);
        Parallel_for(0, std::max<uint64_t>(item_total, 4ull * workers), 1,
                     [&job](uint32_t, uint64_t, uint64_t) { BuildItems(&job); });
        add_results(gathered, item_total);
      } else {
        // No room to gather them: build each treelet's items where they lie.
        for (uint32_t k = 0; k < treelets; ++k) {
          job.phase_b_items = items + static_cast<uint64_t>(kItemsPerTreelet) * k;
          job.phase_b_count = item_counts[k];
          job.next.store(0);
          BuildItems(&job);
          add_results(job.phase_b_items, job.phase_b_count);
        }
      }
      t_phase_b = Bvh_now_us() - t_treelets;
    }
    // The shared counter can run past the capacity when blocks are claimed near the end, so the
    // count is held to what the arrays have room for.
    nodes = std::min(capacity, counter.load());
  } else {
    for (uint32_t i = 0; i < treelets; ++i) {
      const TreeletEntry& e = list[i];
      BvhBuildTask task{};
      task.node = e.node;
      task.first = RangeFirst(ranges[e.treelet]);
      task.count = RangeEnd(ranges[e.treelet]) - task.first;
      task.depth = e.depth;
      // The same allocator continues, so these nodes follow the top tree's without gaps. Leaves
      // and depth accumulate across the calls.
      Bvh_build_range(&sub, &task, &top_alloc, nullptr, nullptr, 0, 0, &leaves, &deepest);
    }
    nodes = top_alloc.next;
    t_phase_a = Bvh_now_us() - t_top;
  }

  // 5. The top tree's sizes and boxes from what now lies below it.
  const double t_refit = Bvh_now_us();
  // Children are reserved after their parent and so have higher indices. Going downwards therefore
  // meets both children finished before the node that joins them.
  for (uint32_t i = top_end; i-- > 0;) {
    const int32_t word = t->node_first.data[i];
    // The leaf bit is the sign bit, so a negative word marks a leaf, whose size and box the
    // treelet build has set. A former top leaf that was split now has children and is refitted
    // like the others.
    if (word < 0) continue;
    const uint32_t a = static_cast<uint32_t>(word), b = static_cast<uint32_t>(t->node_second.data[i]);
    // The top build worked on treelet records; sums from below replace its sizes, so children of
    // sizes 300 and 200 give 500.
    t->node_size.data[i] = t->node_size.data[a] + t->node_size.data[b];
    t->node_min_x.data[i] = std::min(t->node_min_x.data[a], t->node_min_x.data[b]);
    t->node_min_y.data[i] = std::min(t->node_min_y.data[a], t->node_min_y.data[b]);
    t->node_min_z.data[i] = std::min(t->node_min_z.data[a], t->node_min_z.data[b]);
    t->node_max_x.data[i] = std::max(t->node_max_x.data[a], t->node_max_x.data[b]);
    t->node_max_y.data[i] = std::max(t->node_max_y.data[a], t->node_max_y.data[b]);
    t->node_max_z.data[i] = std::max(t->node_max_z.data[a], t->node_max_z.data[b]);
  }
  const double t_end = Bvh_now_us();
  if (Bvh_profile_enabled()) {
    std::printf(
        "[bvhprof-hlbvh] n=%u treelets=%u sort=%.0fus prep=%.0fus top=%.0fus phaseA=%.0fus phaseB=%.0fus "
        "refit=%.0fus\n",
        n, treelets, t_sorted - t_start, t_prepared - t_sorted, t_top - t_prepared, t_phase_a, t_phase_b,
        t_end - t_refit);
  }
  *node_count = nodes;
  *leaf_count = leaves;
  *max_depth = deepest;
  return 1;
}

}  // namespace brim

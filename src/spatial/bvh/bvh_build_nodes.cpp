// Where every tree kind's build converges. It owns the decisions the
// builders share: repaired options, array sizes, which builder runs (the
// treelet builder, or the binned one serially or in two phases when the
// input is large and there are workers), and the bookkeeping afterwards:
// leaf order, statistics and the timing record.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

constexpr uint32_t kParallelBuildFrom = 65536;
// A child range of at most this many records is deferred to the second phase; a larger one is
// split further in the first.
constexpr uint32_t kFrontierLimit = 32768;
// Node numbers a participant draws at once: one atomic add covers 512 child pairs.
constexpr uint32_t kPhaseBBlock = 1024;

// After the first failed resize the remaining ones are skipped. order gets one slot per primitive,
// the node arrays one per possible node.
bool SizeArrays(Bvh* t, uint32_t n, uint32_t capacity) {
  FloatArray* bounds[] = {&t->node_min_x, &t->node_min_y, &t->node_min_z,
                          &t->node_max_x, &t->node_max_y, &t->node_max_z};
  bool ok = PodArray_resize(AsPod(&t->order), n) != 0;
  for (FloatArray* a : bounds) ok = ok && PodArray_resize(AsPod(a), capacity);
  ok = ok && PodArray_resize(AsPod(&t->node_first), capacity);
  ok = ok && PodArray_resize(AsPod(&t->node_second), capacity);
  ok = ok && PodArray_resize(AsPod(&t->node_size), capacity);
  return ok;
}

void CutNodeArrays(Bvh* t, uint32_t count) {
  FloatArray* bounds[] = {&t->node_min_x, &t->node_min_y, &t->node_min_z,
                          &t->node_max_x, &t->node_max_y, &t->node_max_z};
  for (FloatArray* a : bounds) PodArray_truncate(AsPod(a), count);
  PodArray_truncate(AsPod(&t->node_first), count);
  PodArray_truncate(AsPod(&t->node_second), count);
  PodArray_truncate(AsPod(&t->node_size), count);
}

// A build that cannot allocate leaves the tree without nodes.
void LeaveWithoutNodes(Bvh* t, uint32_t builder) {
  CutNodeArrays(t, 0);
  PodArray_truncate(AsPod(&t->order), 0);
  t->node_count = 0;
  t->leaf_count = 0;
  t->max_depth = 0;
  t->mean_leaf_size = 0.0f;
  // Inverted bounds are the identity for growing a box: the first minimum or maximum taken against
  // them wins.
  const float inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 3; ++i) {
    t->root_bounds[i] = inf;
    t->root_bounds[i + 3] = -inf;
  }
  t->builder_used = builder;
}

// The second phase of the two-phase build: each participant takes the next
// deferred subtree until none is left, drawing node numbers in blocks from
// one shared counter.
struct PhaseB {
  const BvhBuildContext* ctx;
  BvhFrontierItem* items;
  uint32_t item_count;
  uint32_t capacity;
  std::atomic<uint32_t> next_item{0};
  std::atomic<uint32_t> node_counter{0};
};

void RunPhaseB(PhaseB* job) {
  const BvhBuildContext* ctx = job->ctx;
  // The private block starts empty, so the first reservation draws from the shared counter, and a
  // participant that gets no subtree uses up no node numbers.
  BvhNodeAllocator alloc{ctx->tree, 0, 0, job->capacity, &job->node_counter, kPhaseBBlock};
  for (;;) {
    // Relaxed order is enough because the add only has to hand out distinct indices; the items
    // themselves were written before the workers started.
    const uint32_t i = job->next_item.fetch_add(1, std::memory_order_relaxed);
    if (i >= job->item_count) break;
    BvhFrontierItem& item = job->items[i];
    // A deferred range may sit in the scratch array: build it there, then
    // bring the records home.
    BvhBuildContext sub = *ctx;
    sub.parallel = 0;
    // Without a scratch array Bvh_build_range reads and partitions only sub.refs, whatever the
    // task's in_scratch flag says. That is why pointing refs at the scratch array below is all it
    // takes to build there.
    sub.scratch = nullptr;
    const bool in_scratch = item.in_scratch && ctx->scratch;
    if (in_scratch) sub.refs = ctx->scratch;
    BvhBuildTask task = Bvh_task_of(item);
    uint32_t leaves = 0, depth = 0;
    Bvh_build_range(&sub, &task, &alloc, nullptr, nullptr, 0, 0, &leaves, &depth);
    // Deferred ranges do not overlap, so participants can copy back at the same time. Skipping
    // this would leave stale records in ctx->refs, from which the leaf order is read.
    if (in_scratch) std::memcpy(ctx->refs + item.first, ctx->scratch + item.first, sizeof(BvhPrimRef) * item.count);
    item.leaf_count = leaves;
    item.max_depth = depth;
  }
  // The final node count covers whole blocks, so the unused tail of the last one must be valid to
  // read; it becomes empty leaves.
  Bvh_fill_empty_nodes(ctx->tree, alloc.next, alloc.end);
}

}  // namespace

// Takes ownership of refs, which may be null, and frees the records on every path, including
// failures.
void Bvh_build_nodes_profiled(Bvh* tree, uint32_t n, const BvhBuildOptions* options, BvhPrimRef* refs,
                              const float* centroid_bounds, BvhBuildProfile* profile) {
  const BvhOptionsInEffect o = BvhBuildOptions_normalise(options);
  std::memset(profile, 0, sizeof *profile);
  profile->builder = o.builder;
  const uint32_t workers = Parallel_thread_count();
  profile->thread_count = workers;
  const double start = Bvh_now_us();

  // Node indices are 32-bit and the capacity is 2n.
  const uint32_t capacity = n == 0 ? 2 : 2 * n;
  if (n > 0x7FFFFFFFu || !SizeArrays(tree, n, capacity)) {
    Heap_free(refs);
    LeaveWithoutNodes(tree, o.builder);
    profile->total_us = Bvh_now_us() - start;
    return;
  }
  if (!refs) {
    refs = static_cast<BvhPrimRef*>(Heap_alloc(sizeof(BvhPrimRef) * (n ? n : 1)));
    if (!refs) {
      LeaveWithoutNodes(tree, o.builder);
      profile->total_us = Bvh_now_us() - start;
      return;
    }
    Parallel_for(0, n, 16384, [tree, refs](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        // The last field keeps the primitive's original number, which is what survives the
        // reordering and ends up in order.
        refs[i] = {tree->prim_min_x.data[i], tree->prim_min_y.data[i], tree->prim_min_z.data[i],
                   tree->prim_max_x.data[i], tree->prim_max_y.data[i], tree->prim_max_z.data[i],
                   static_cast<uint32_t>(i)};
      }
    });
  }

  uint32_t out_of_memory = 0;
  BvhBuildContext ctx{};
  ctx.out_of_memory = &out_of_memory;
  ctx.tree = tree;
  ctx.refs = refs;
  ctx.leaf_size = o.leaf_size;
  ctx.bin_count = o.bin_count;
  ctx.builder = o.builder;
  ctx.grain = o.grain;
  ctx.weight_a = o.weight_a;
  ctx.weight_b = o.weight_b;
  if (centroid_bounds) {
    ctx.centroid_known = 1;
    std::memcpy(ctx.centroid, centroid_bounds, sizeof ctx.centroid);
  }
  BvhBuildTask root{};
  root.count = n;

  // A builder that lacks memory gives way to another (the linear build to
  // the binned one, the two-phase build to the one-thread one), which makes
  // another tree and so other query answers: a refusal fails the build.
  HeapRefusalWatch watch;
  BvhFrontierItem* frontier = nullptr;
  BvhPrimRef* scratch = nullptr;
  uint32_t frontier_capacity = 0;
  bool parallel = false;
  if (o.builder == 0 && workers >= 2 && n >= kParallelBuildFrom) {
    // 65536 primitives give 8 + 64 = 72 slots. A full list loses nothing: Bvh_build_range then
    // keeps the child on its own stack.
    frontier_capacity = n / 8192 + 64;
    frontier = static_cast<BvhFrontierItem*>(Heap_alloc(sizeof(BvhFrontierItem) * frontier_capacity));
    scratch = static_cast<BvhPrimRef*>(Heap_alloc(sizeof(BvhPrimRef) * n));
    parallel = frontier && scratch;
  }

  const double build_start = Bvh_now_us();
  double phase_a_end = build_start, phase_b_end = build_start;
  uint32_t node_count = 0, leaf_count = 0, max_depth = 0, frontier_count = 0;
  bool built = false;
  if (o.builder == 2) {
    built = Bvh_build_hlbvh(&ctx, n, capacity, &node_count, &leaf_count, &max_depth) != 0;
  }
  if (!built && !parallel) {
    // Node 0 is the root, so children start at 1. With no shared counter the numbers run without
    // gaps, and next ends up as the node count.
    BvhNodeAllocator alloc{tree, 1, capacity, capacity, nullptr, 0};
    Bvh_build_range(&ctx, &root, &alloc, nullptr, nullptr, 0, 0, &leaf_count, &max_depth);
    node_count = alloc.next;
  } else if (!built) {
    ctx.scratch = scratch;
    ctx.parallel = 1;
    BvhNodeAllocator alloc{tree, 1, capacity, capacity, nullptr, 0};
    // If 65536 records split evenly at the root, both halves are deferred at once: this phase
    // writes node 0, reserves 1 and 2, and leaves alloc.next at 3.
    Bvh_build_range(&ctx, &root, &alloc, frontier, &frontier_count, frontier_capacity, kFrontierLimit, &leaf_count,
                    &max_depth);
    phase_a_end = Bvh_now_us();

    // Largest first balances the workers; ties by slot keep runs alike.
    std::sort(frontier, frontier + frontier_count, [](const BvhFrontierItem& a, const BvhFrontierItem& b) {
      return a.count != b.count ? a.count > b.count : a.first < b.first;
    });
    for (uint32_t i = 0; i < frontier_count; ++i) frontier[i].leaf_count = frontier[i].max_depth = 0;
    PhaseB job;
    job.ctx = &ctx;
    job.items = frontier;
    job.item_count = frontier_count;
    job.capacity = capacity;
    // The second phase numbers on from where the first stopped; starting lower would overwrite its
    // nodes. From 3, the first block is 3 to 1026.
    job.node_counter.store(alloc.next);
    // One body can drain the whole list, so surplus bodies find it empty and return. With 72 items
    // and 8 workers there are max(72, 32) = 72 bodies.
    const uint64_t bodies = std::max<uint64_t>(frontier_count, 4ull * workers);
    Parallel_for(0, bodies, 1, [&job](uint32_t, uint64_t, uint64_t) { RunPhaseB(&job); });
    phase_b_end = Bvh_now_us();
    // The counter is advanced before the limit is checked, so it can pass capacity.
    node_count = std::min(capacity, job.node_counter.load());
    // leaf_count and max_depth already hold what the first phase finished itself; the subtrees add
    // to that.
    for (uint32_t i = 0; i < frontier_count; ++i) {
      leaf_count += frontier[i].leaf_count;
      max_depth = std::max(max_depth, frontier[i].max_depth);
    }
    ctx.scratch = nullptr;
    ctx.parallel = 0;
  }

  if (__atomic_load_n(&out_of_memory, __ATOMIC_RELAXED) || watch.refused()) {
    Heap_free(ctx.refs);
    Heap_free(scratch);
    Heap_free(frontier);
    LeaveWithoutNodes(tree, o.builder);
    profile->total_us = Bvh_now_us() - start;
    return;
  }
  // Leaves store a first slot and a count, and order maps those slots to primitive numbers, so it
  // must be filled before the records are freed.
  int32_t* order = tree->order.data;
  const BvhPrimRef* sorted = ctx.refs;
  Parallel_for(0, n, 65536, [order, sorted](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) order[i] = static_cast<int32_t>(sorted[i].index);
  });
  Heap_free(ctx.refs);
  Heap_free(scratch);
  Heap_free(frontier);

  const double now = Bvh_now_us();
  profile->total_us = now - start;
  const bool two_phase = parallel && !built;
  if (two_phase) {
    profile->phase_a_us = phase_a_end - build_start;
    profile->phase_b_us = phase_b_end - phase_a_end;
    profile->post_us = now - phase_b_end;
    profile->frontier = frontier_count;
    profile->parallel = 1;
    if (Bvh_profile_enabled()) {
      std::printf("[bvhprof-build] n=%u phaseA=%.0fus phaseB=%.0fus post=%.0fus frontier=%u\n", n, profile->phase_a_us,
                  profile->phase_b_us, profile->post_us, frontier_count);
    }
  } else {
    // Builds without a second phase report all their time here, and the other phase fields stay
    // zero.
    profile->phase_a_us = now - build_start;
  }

  // Empty nodes from partly used blocks stay below node_count but are not in leaf_count, so the
  // two need not satisfy nodes = 2 * leaves - 1.
  CutNodeArrays(tree, node_count);
  tree->node_count = node_count;
  tree->leaf_count = leaf_count;
  tree->max_depth = max_depth;
  // 1000 primitives in 250 leaves give 4.
  tree->mean_leaf_size = leaf_count ? static_cast<float>(n) / static_cast<float>(leaf_count) : 0.0f;
  const float root_bounds[6] = {tree->node_min_x.data[0], tree->node_min_y.data[0], tree->node_min_z.data[0],
                                tree->node_max_x.data[0], tree->node_max_y.data[0], tree->node_max_z.data[0]};
  std::memcpy(tree->root_bounds, root_bounds, sizeof root_bounds);
  tree->builder_used = o.builder;
}

void Bvh_build_nodes(Bvh* tree, uint32_t n, const BvhBuildOptions* options, BvhPrimRef* refs,
                     const float* centroid_bounds) {
  if (!tree) {
    // Ownership of refs has already passed to this call, so it is freed even without a tree.
    Heap_free(refs);
    return;
  }
  BvhBuildProfile profile;
  Bvh_build_nodes_profiled(tree, n, options, refs, centroid_bounds, &profile);
  // Failed builds are published too, with their total time but no phase times.
  Bvh_profile_publish(&profile);
}

}  // namespace brim

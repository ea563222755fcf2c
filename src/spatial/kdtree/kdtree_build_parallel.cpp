// The builder for large sets, one level of tasks at a time. A level with
// many tasks shares them over the pool; a short one runs them in turn and
// lets each split use the pool itself. A small task is finished, subtree and
// all, by the thread that took it. Every task's slots are handed out before
// its level runs, so the task tree (turned into nodes at the end) is the
// same whoever ran what.
#include <algorithm>

#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

struct KdBuildTask {
  uint32_t first;
  uint32_t count;
  int32_t left;  // -1: leaf
  int32_t right;
  float split;
  uint32_t axis;
};

struct Level {
  KdBuildContext* ctx;
  KdBuildTask* tasks;
  const uint32_t* list;  // task numbers of this level
  const uint64_t* base;  // first reserved slot of each listed task
  int allow_parallel;
};

inline KdBuildTask NewTask(uint32_t first, uint32_t count) { return KdBuildTask{first, count, -1, -1, 0.0f, 0}; }

// Splits task t once, its children going to the next two slots at *cursor;
// 0 when t stays a leaf.
int SplitTask(const Level& lv, uint32_t t, uint64_t* cursor, int allow_parallel) {
  KdBuildTask& task = lv.tasks[t];
  const KdSplitDecision s = Kd_decide_split(lv.ctx, task.first, task.count, allow_parallel);
  if (s.is_leaf) {
    task.left = task.right = -1;
    return 0;
  }
  const uint64_t l = (*cursor)++;
  const uint64_t r = (*cursor)++;
  lv.tasks[l] = NewTask(task.first, s.left_count);
  lv.tasks[r] = NewTask(task.first + s.left_count, task.count - s.left_count);
  task.left = static_cast<int32_t>(l);
  task.right = static_cast<int32_t>(r);
  task.split = s.value;
  task.axis = s.axis;
  return 1;
}

// The whole subtree of a small task, on one thread, in its reserved slots.
void BuildSmall(const Level& lv, uint32_t t, uint64_t* cursor) {
  for (;;) {
    if (!SplitTask(lv, t, cursor, lv.allow_parallel)) return;
    BuildSmall(lv, static_cast<uint32_t>(lv.tasks[t].left), cursor);
    t = static_cast<uint32_t>(lv.tasks[t].right);
  }
}

void RunTask(const Level& lv, uint64_t i) {
  const uint32_t t = lv.list[i];
  uint64_t cursor = lv.base[i];
  if (lv.tasks[t].count <= kKdSmallTaskPoints)
    BuildSmall(lv, t, &cursor);
  else
    SplitTask(lv, t, &cursor, lv.allow_parallel);
}

// Writes task t's subtree as nodes from i on, in pre-order; returns the node
// after it.
uint32_t Convert(const KdBuildTask* tasks, uint32_t t, uint32_t i, KdNode* nodes) {
  const KdBuildTask& task = tasks[t];
  if (task.left < 0) {
    nodes[i] = Kd_leaf_node(task.first, task.count);
    return i + 1;
  }
  const uint32_t j = Convert(tasks, static_cast<uint32_t>(task.left), i + 1, nodes);
  const uint32_t k = Convert(tasks, static_cast<uint32_t>(task.right), j, nodes);
  nodes[i] = KdNode{task.split, j - i - 1, task.axis, task.count, task.first};
  return k;
}

}  // namespace

uint64_t Kd_build_parallel(KdBuildContext* ctx) {
  const uint32_t n = ctx->n;
  const uint64_t level_capacity = static_cast<uint64_t>(n / kKdSmallTaskPoints) * 2 + 16;
  const uint64_t estimate = static_cast<uint64_t>(n / ctx->min_side) * 2 + 4;

  // The task array grows between levels when a level's reservations need
  // more: each small task reserves 4 slots beyond its share of 2n / h, so
  // a fixed margin runs out once a level holds a thousand or so of them
  // (near 8 million points), and the tree would stop splitting there.
  struct Tasks {
    KdBuildTask* data = nullptr;
    uint64_t capacity = 0;
    ~Tasks() { Heap_free(data); }
  } owned;
  HeapScope scratch;
  if (!Heap_reserve_doubling(&owned.data, &owned.capacity, static_cast<uint64_t>(n / ctx->min_side) * 2 + 4100))
    return 0;
  KdBuildTask* tasks = owned.data;
  auto* partition = scratch.alloc_array<uint32_t>(n);
  auto* list = scratch.alloc_array<uint32_t>(level_capacity);
  auto* next = scratch.alloc_array<uint32_t>(level_capacity);
  auto* base = scratch.alloc_array<uint64_t>(level_capacity);
  if (!tasks || !partition || !list || !next || !base || !Kd_reserve_nodes(ctx->tree, estimate)) return 0;

  ctx->partition_scratch = partition;
  tasks[0] = NewTask(0, n);
  uint64_t next_free = 1;
  list[0] = 0;
  uint64_t listed = 1;
  while (listed > 0) {
    // Reserve every task's slots first; when they cannot be had the build
    // ends here and whatever is not split yet stays a leaf.
    uint64_t level_need = next_free;
    for (uint64_t i = 0; i < listed; ++i) {
      const uint32_t count = tasks[list[i]].count;
      base[i] = level_need;
      level_need += count <= kKdSmallTaskPoints ? static_cast<uint64_t>(count / ctx->min_side) * 2 + 4 : 2;
    }
    if (level_need > owned.capacity && !Heap_reserve_doubling(&owned.data, &owned.capacity, level_need)) break;
    tasks = owned.data;
    next_free = level_need;

    // Many tasks share the pool among themselves; a few run one after another
    // and spread their own statistics and partitions instead.
    const bool few = listed < kKdParallelLevelTasks;
    const Level lv{ctx, tasks, list, base, few ? 1 : 0};
    if (few) {
      for (uint64_t i = 0; i < listed; ++i) RunTask(lv, i);
    } else {
      Parallel_tasks(listed, [&lv](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) RunTask(lv, i);
      });
    }

    uint64_t next_count = 0;
    for (uint64_t i = 0; i < listed; ++i) {
      const KdBuildTask& t = tasks[list[i]];
      if (t.count <= kKdSmallTaskPoints || t.left < 0) continue;
      next[next_count++] = static_cast<uint32_t>(t.left);
      next[next_count++] = static_cast<uint32_t>(t.right);
    }
    std::swap(list, next);
    listed = next_count;
  }
  ctx->partition_scratch = nullptr;
  return Convert(tasks, 0, 0, ctx->tree->nodes.data);
}

}  // namespace brim

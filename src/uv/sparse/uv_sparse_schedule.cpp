// The static schedule of a large analysis: whole subtrees of the supernode
// tree, each small against the total work, grouped into at most 32 tasks of
// about equal work; the rest of the tree stays on top. Each task also lists
// the rows outside its subtrees that it updates, so its solves can collect
// those updates in a buffer of its own.
#include <algorithm>

#include "runtime/heap/heap.h"
#include "uv/sparse/uv_sparse_internal.h"

namespace brim {

namespace {
constexpr int32_t kMaxTasks = 32;
constexpr double kRootShare = 64.0;
}  // namespace

int Sparse_build_schedule(SparseAnalysis* a) {
  const int32_t ns = static_cast<int32_t>(a->supernode_start.size - 1);
  const uint64_t count = static_cast<uint64_t>(ns) + 1;
  HeapScope scope;
  double* subtree = scope.alloc_array<double>(count);
  int32_t* sparent = scope.alloc_array<int32_t>(count);
  int32_t* smallest = scope.alloc_array<int32_t>(count);
  int32_t* mark = scope.alloc_array<int32_t>(static_cast<uint64_t>(a->n_free) + 1);
  if (!subtree || !sparent || !smallest || !mark) return 0;
  for (int32_t s = 0; s < ns; ++s) {
    subtree[s] = 0;
    smallest[s] = s;
  }
  for (int32_t s = 0; s < ns; ++s) {
    const int32_t w = a->supernode_start[s + 1] - a->supernode_start[s];
    const int32_t h = a->row_start[s + 1] - a->row_start[s];
    sparent[s] = h > w ? a->column_supernode[a->supernode_rows[a->row_start[s] + w]] : -1;
    subtree[s] += static_cast<double>(w) * static_cast<double>(h) * static_cast<double>(h);
    if (sparent[s] >= 0) {
      subtree[sparent[s]] += subtree[s];
      smallest[sparent[s]] = std::min(smallest[sparent[s]], smallest[s]);
    }
  }
  const double cap = a->work_estimate / kRootShare;
  double root_total = 0;
  for (int32_t s = 0; s < ns; ++s) {
    if (subtree[s] <= cap && (sparent[s] < 0 || subtree[sparent[s]] > cap)) root_total += subtree[s];
  }
  if (!SparseVector_fill(&a->supernode_task, count - 1, int32_t{-1}) ||
      !SparseVector_fill(&a->subtree_limit, count - 1, a->n_free) || !SparseVector_resize(&a->task_start, 0) ||
      !SparseVector_resize(&a->task_supernodes, 0) || !SparseVector_push(&a->task_start, 0)) {
    return 0;
  }
  int32_t t = 0;
  double sum = 0;
  for (int32_t root = 0; root < ns; ++root) {
    if (!(subtree[root] <= cap && (sparent[root] < 0 || subtree[sparent[root]] > cap))) continue;
    const int32_t limit = a->supernode_start[root + 1];
    for (int32_t s = smallest[root]; s <= root; ++s) {
      if (!SparseVector_push(&a->task_supernodes, s)) return 0;
      a->supernode_task[s] = t;
      a->subtree_limit[s] = limit;
    }
    sum += subtree[root];
    if (t < kMaxTasks - 1 && sum >= (t + 1) * root_total / kMaxTasks) {
      if (!SparseVector_push(&a->task_start, static_cast<int32_t>(a->task_supernodes.size))) return 0;
      ++t;
    }
  }
  if (a->task_supernodes.size > static_cast<uint64_t>(a->task_start[a->task_start.size - 1])) {
    if (!SparseVector_push(&a->task_start, static_cast<int32_t>(a->task_supernodes.size))) return 0;
  }
  if (!SparseVector_resize(&a->top_supernodes, 0)) return 0;
  for (int32_t s = 0; s < ns; ++s)
    if (a->supernode_task[s] < 0 && !SparseVector_push(&a->top_supernodes, s)) return 0;

  // Boundary rows of each task and the slot of every such row entry.
  const uint64_t tasks = a->task_start.size - 1;
  if (!SparseVector_fill(&a->boundary_slot, a->supernode_rows.size, int32_t{-1}) ||
      !SparseVector_resize(&a->boundary_start, 0) || !SparseVector_resize(&a->boundary_rows, 0) ||
      !SparseVector_push(&a->boundary_start, 0)) {
    return 0;
  }
  std::fill(mark, mark + a->n_free, -1);
  for (uint64_t task = 0; task < tasks; ++task) {
    const uint64_t begin = a->boundary_rows.size;
    for (int32_t q = a->task_start[task]; q < a->task_start[task + 1]; ++q) {
      const int32_t s = a->task_supernodes[q];
      for (int32_t i = a->row_start[s]; i < a->row_start[s + 1]; ++i) {
        const int32_t row = a->supernode_rows[i];
        if (row < a->subtree_limit[s] || mark[row] == static_cast<int32_t>(task)) continue;
        mark[row] = static_cast<int32_t>(task);
        if (!SparseVector_push(&a->boundary_rows, row)) return 0;
      }
    }
    int32_t* list = a->boundary_rows.data + begin;
    const uint64_t len = a->boundary_rows.size - begin;
    std::sort(list, list + len);
    for (int32_t q = a->task_start[task]; q < a->task_start[task + 1]; ++q) {
      const int32_t s = a->task_supernodes[q];
      for (int32_t i = a->row_start[s]; i < a->row_start[s + 1]; ++i) {
        const int32_t row = a->supernode_rows[i];
        if (row < a->subtree_limit[s]) continue;
        a->boundary_slot[i] = static_cast<int32_t>(std::lower_bound(list, list + len, row) - list);
      }
    }
    if (!SparseVector_push(&a->boundary_start, static_cast<int32_t>(a->boundary_rows.size))) return 0;
  }
  return 1;
}

}  // namespace brim

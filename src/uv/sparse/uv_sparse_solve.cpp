// Forward and backward substitution with a supernodal factor, real and
// complex. Large solves run the schedule's subtrees as parallel tasks:
// a task's updates to rows outside its subtrees go into a buffer of its own,
// folded in task order before the top of the tree is solved.
#include <algorithm>
#include <cmath>

#include "runtime/parallel/parallel.h"
#include "uv/sparse/uv_sparse_internal.h"
#include "uv/sparse/uv_sparse_scalar.h"

namespace brim {

namespace {

template <class T>
struct Solve {
  const SparseAnalysis* a;
  const T* L;
  T* y;
  uint64_t n_free;
  uint32_t k;
};

// Forward step of supernode s: rows below `limit` are updated directly,
// the rest go to the task's buffer (len entries per right-hand side).
template <class T>
void Supernode_forward_solve(const Solve<T>& S, int32_t s, int32_t limit, T* buffer, uint64_t len) {
  const SparseAnalysis* a = S.a;
  const int32_t f = a->supernode_start[s];
  const int32_t w = a->supernode_start[s + 1] - f;
  const int32_t h = a->row_start[s + 1] - a->row_start[s];
  const int32_t* rows = a->supernode_rows.data + a->row_start[s];
  const int32_t* slots = buffer ? a->boundary_slot.data + a->row_start[s] : nullptr;
  const int32_t e = buffer ? static_cast<int32_t>(std::lower_bound(rows, rows + h, limit) - rows) : h;
  const T* block = S.L + a->value_start[s];
  for (int32_t i = 0; i < w; ++i) {
    const T* col = block + static_cast<int64_t>(i) * h;
    const double inv = 1.0 / Sp_real(col[i]);
    for (uint32_t j = 0; j < S.k; ++j) {
      T* y = S.y + j * S.n_free;
      const T v = Sp_scale(y[f + i], inv);
      y[f + i] = v;
      if (Sp_is_zero(v)) continue;
      for (int32_t r = i + 1; r < e; ++r) y[rows[r]] = Sp_sub_mul(y[rows[r]], v, col[r]);
      if (buffer) {
        T* b = buffer + j * len;
        for (int32_t r = std::max(e, i + 1); r < h; ++r) b[slots[r]] = Sp_add_mul(b[slots[r]], v, col[r]);
      }
    }
  }
}

template <class T>
void Supernode_backward_solve(const Solve<T>& S, int32_t s) {
  const SparseAnalysis* a = S.a;
  const int32_t f = a->supernode_start[s];
  const int32_t w = a->supernode_start[s + 1] - f;
  const int32_t h = a->row_start[s + 1] - a->row_start[s];
  const int32_t* rows = a->supernode_rows.data + a->row_start[s];
  const T* block = S.L + a->value_start[s];
  for (int32_t i = w - 1; i >= 0; --i) {
    const T* col = block + static_cast<int64_t>(i) * h;
    const double inv = 1.0 / Sp_real(col[i]);
    for (uint32_t j = 0; j < S.k; ++j) {
      T* y = S.y + j * S.n_free;
      T t = y[f + i];
      for (int32_t r = i + 1; r < h; ++r) t = Sp_sub_mul(t, y[rows[r]], Sp_conj(col[r]));
      y[f + i] = Sp_scale(t, inv);
    }
  }
}

template <class T>
int Solve_columns(const SparseAnalysis* a, const T* L, T* y, uint32_t k) {
  const Solve<T> S{a, L, y, static_cast<uint64_t>(a->n_free), k};
  const int32_t ns = static_cast<int32_t>(a->supernode_start.size - 1);
  const uint64_t tasks = a->task_start.size ? a->task_start.size - 1 : 0;
  const double slots = static_cast<double>(a->value_start[a->value_start.size - 1]);
  const double per_value = sizeof(T) == sizeof(double) ? 2.0 : 4.0;
  if (tasks < 2 || per_value * slots * k < kSparseParallelSolveWork) {
    for (int32_t s = 0; s < ns; ++s) Supernode_forward_solve<T>(S, s, a->n_free, nullptr, 0);
    for (int32_t s = ns - 1; s >= 0; --s) Supernode_backward_solve(S, s);
    return 1;
  }
  const uint64_t total = a->boundary_rows.size * k;
  T* buffer = static_cast<T*>(Heap_alloc_array(total + 1, sizeof(T)));
  if (!buffer) return 0;
  std::fill(buffer, buffer + total, T(0));
  const auto task_buffer = [&](uint64_t t) { return buffer + static_cast<uint64_t>(a->boundary_start[t]) * k; };
  const auto task_len = [&](uint64_t t) {
    return static_cast<uint64_t>(a->boundary_start[t + 1] - a->boundary_start[t]);
  };
  Parallel_tasks(tasks, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      for (int32_t q = a->task_start[t]; q < a->task_start[t + 1]; ++q) {
        const int32_t s = a->task_supernodes[q];
        Supernode_forward_solve(S, s, a->subtree_limit[s], task_buffer(t), task_len(t));
      }
    }
  });
  for (uint64_t t = 0; t < tasks; ++t) {
    const uint64_t len = task_len(t);
    const T* b = task_buffer(t);
    for (uint32_t j = 0; j < k; ++j) {
      T* yj = y + j * S.n_free;
      for (uint64_t q = 0; q < len; ++q) {
        const int32_t row = a->boundary_rows[static_cast<uint64_t>(a->boundary_start[t]) + q];
        yj[row] -= b[j * len + q];
      }
    }
  }
  Heap_free(buffer);
  for (uint64_t q = 0; q < a->top_supernodes.size; ++q)
    Supernode_forward_solve<T>(S, a->top_supernodes[q], a->n_free, nullptr, 0);
  for (uint64_t q = a->top_supernodes.size; q-- > 0;) Supernode_backward_solve(S, a->top_supernodes[q]);
  Parallel_tasks(tasks, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      for (int32_t q = a->task_start[t + 1]; q-- > a->task_start[t];) Supernode_backward_solve(S, a->task_supernodes[q]);
    }
  });
  return 1;
}

}  // namespace

int SparseSolver_solve(const SparseAnalysis* a, const double* re, const double* b, double* x) {
  if (!a || !b || !x) return 0;
  try {
    const uint64_t nf = static_cast<uint64_t>(a->n_free);
    const uint64_t slots = a->value_start[a->value_start.size - 1];
    if (nf && a->complex_values.size != slots) return 0;
    SparseVector<SparseComplex> y;
    if (!SparseVector_resize(&y, nf)) return 0;
    for (uint64_t c = 0; c < nf; ++c) {
      const uint64_t r = static_cast<uint64_t>(a->factor_to_row[c]);
      y[c] = SparseComplex(b[2 * r], b[2 * r + 1]);
    }
    const int ok = Solve_columns(a, a->complex_values.data, y.data, 1);
    if (ok) {
      for (uint64_t c = 0; c < nf; ++c) {
        const uint64_t r = static_cast<uint64_t>(a->factor_to_row[c]);
        x[2 * r] = y[c].real();
        x[2 * r + 1] = y[c].imag();
      }
    }
    SparseVector_free(&y);
    if (!ok) return 0;
    uint64_t q = 0;
    for (uint32_t r = 0; r < a->n; ++r) {
      if (a->row_to_factor[r] >= 0) continue;
      const double d = re ? re[a->fixed_diagonal[q]] : 0.0;
      ++q;
      if (!(d > 0)) return 0;
      x[2 * r] = b[2 * r] / d;
      x[2 * r + 1] = b[2 * r + 1] / d;
    }
    for (uint64_t i = 0; i < 2ull * a->n; ++i)
      if (!std::isfinite(x[i])) return 0;
    return 1;
  } catch (...) {
    return 0;
  }
}

int SparseSolver_solve_real(const SparseAnalysis* a, double* x, uint32_t k) {
  if (!a || (!x && k)) return 0;
  try {
    const uint64_t nf = static_cast<uint64_t>(a->n_free);
    const uint64_t slots = a->value_start[a->value_start.size - 1];
    if (nf && a->real_values.size != slots) return 0;
    SparseVector<double> y;
    if (!SparseVector_resize(&y, nf * k)) return 0;
    for (uint32_t j = 0; j < k; ++j)
      for (uint64_t c = 0; c < nf; ++c) y[j * nf + c] = x[j * uint64_t{a->n} + static_cast<uint64_t>(a->factor_to_row[c])];
    const int ok = Solve_columns(a, a->real_values.data, y.data, k);
    if (ok) {
      for (uint32_t j = 0; j < k; ++j)
        for (uint64_t c = 0; c < nf; ++c)
          x[j * uint64_t{a->n} + static_cast<uint64_t>(a->factor_to_row[c])] = y[j * nf + c];
    }
    SparseVector_free(&y);
    return ok;
  } catch (...) {
    return 0;
  }
}

}  // namespace brim

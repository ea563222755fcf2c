// Left-looking supernodal Cholesky, real (L·Lᵀ) and complex Hermitian
// (L·Lᴴ). Each supernode first takes the updates of the descendants waiting
// on it, then factors its dense block panel by panel. Large systems factor
// the schedule's subtrees as parallel tasks, keeping links to supernodes
// outside a task until all tasks are done, then the top of the tree with
// parallel panels. Every factor entry sees the same sequence of operations
// whichever panels or threads carry it, so the bits never depend on the
// worker count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "runtime/parallel/parallel.h"
#include "uv/sparse/uv_sparse_internal.h"
#include "uv/sparse/uv_sparse_scalar.h"

namespace brim {

namespace {

// Columns per dense panel, and also the unit in which parallel work is split.
constexpr int32_t kPanel = 16;
constexpr double kParallelPanelWork = 500000.0;

// A wait-list insertion put off because the target supernode lies outside the running task.
struct Link {
  int32_t target, source;
};

// One descendant's share in the current target: supernode d, offset e of its first unapplied row,
// and the number j of rows from there that are columns of the target.
struct Triple {
  int32_t d, e, j;
};

// The wait lists are linked lists threaded through supernode numbers: wait_head[s] starts the list
// for s and wait_next continues it, with -1 as the end. A supernode waits on one target at a time,
// so one next entry each is enough. row_cursor[d] is the offset of d's first row not yet applied.
template <class T>
struct Factor {
  const SparseAnalysis* a;
  T* values;
  int32_t* wait_head;
  int32_t* wait_next;
  int32_t* row_cursor;
};

// Per-thread working state: the relative map, and for one descendant its
// rows' places in the target block and, per target column, the nonzero
// multipliers with their columns.
template <class T>
struct Work {
  // Maps a row number to its place in the current target block. Entries left by earlier supernodes
  // are not cleared, so only rows of the current supernode may be looked up.
  int32_t* map = nullptr;
  int32_t* relative = nullptr;
  T* multipliers = nullptr;
  const T** columns = nullptr;
  uint64_t capacity = 0;
  ~Work() {
    Heap_free(map);
    Heap_free(relative);
    Heap_free(multipliers);
    Heap_free(columns);
  }
  // Growing discards the old contents, so callers refill the buffers after each call. The map is
  // allocated separately and is not touched here.
  bool reserve(uint64_t need) {
    if (need <= capacity && relative) return true;
    Heap_free(relative);
    Heap_free(multipliers);
    Heap_free(columns);
    const uint64_t n = need ? need : 1;
    relative = static_cast<int32_t*>(Heap_alloc_array(n, sizeof(int32_t)));
    multipliers = static_cast<T*>(Heap_alloc_array(n, sizeof(T)));
    columns = static_cast<const T**>(Heap_alloc_array(n, sizeof(const T*)));
    capacity = relative && multipliers && columns ? need : 0;
    return capacity == need;
  }
};

template <class T>
struct Pending {
  SparseVector<Link>* links;
  int32_t task;
};

// Puts source at the front of target's list. Inside a task, a target owned by another task or by
// the top of the tree goes to the task's private list instead, so no two tasks write the same
// wait_head entry.
template <class T>
bool Link_to(Factor<T>& F, int32_t target, int32_t source, const Pending<T>* pending) {
  if (pending && F.a->supernode_task[target] != pending->task)
    return SparseVector_push(pending->links, Link{target, source}) != 0;
  F.wait_next[source] = F.wait_head[target];
  F.wait_head[target] = source;
  return true;
}

// Rows of d from row_cursor on that fall into the columns [f, f + w).
template <class T>
Triple Make_triple(const Factor<T>& F, int32_t d, int32_t f, int32_t w) {
  const SparseAnalysis* a = F.a;
  // With rows {2, 5, 7, 9}, cursor 1, f = 4 and w = 4, this gives e = 1 and j = 2: rows 5 and 7
  // lie below 8, and 9 waits for a later supernode. The rows must ascend for the scan to stop at
  // the right place.
  const int32_t e = F.row_cursor[d];
  const int32_t* rows = a->supernode_rows.data + a->row_start[d];
  const int32_t h = a->row_start[d + 1] - a->row_start[d];
  int32_t j = 0;
  while (e + j < h && rows[e + j] < f + w) ++j;
  return Triple{d, e, j};
}

// target[relative[l]] -= t_l for l in [lo, hi), where t_l starts at zero
// and adds columns[q][l] * multipliers[q] for q = 0..count-1 in turn: the
// sum an update buffer would hold, kept in registers over all columns and
// subtracted once, so every entry sees the same operations.
template <class T>
void Update_subtract(T* target, const int32_t* relative, const T* const* columns, const T* multipliers, int32_t count,
                     int64_t lo, int64_t hi) {
  int64_t l = lo;
#if defined(__AVX2__)
  // Complex values lie in memory as real and imaginary doubles side by side, so row l starts at
  // double 2 * l and eight rows fill four vectors.
  if constexpr (std::is_same_v<T, SparseComplex>) {
    for (; l + 8 <= hi; l += 8) {
      __m256d t0 = _mm256_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
      for (int32_t q = 0; q < count; ++q) {
        const __m256d mre = _mm256_set1_pd(multipliers[q].real()), mim = _mm256_set1_pd(multipliers[q].imag());
        const double* b = reinterpret_cast<const double*>(columns[q]) + 2 * l;
        t0 = _mm256_add_pd(t0, Sp_cmul2(_mm256_loadu_pd(b), mre, mim));
        t1 = _mm256_add_pd(t1, Sp_cmul2(_mm256_loadu_pd(b + 4), mre, mim));
        t2 = _mm256_add_pd(t2, Sp_cmul2(_mm256_loadu_pd(b + 8), mre, mim));
        t3 = _mm256_add_pd(t3, Sp_cmul2(_mm256_loadu_pd(b + 12), mre, mim));
      }
      // Rows rise strictly, so a span of seven means eight target rows in a
      // row: one vector subtraction per two, as the scalar one per part.
      if (relative[l + 7] - relative[l] == 7) {
        double* d = reinterpret_cast<double*>(target + relative[l]);
        _mm256_storeu_pd(d, _mm256_sub_pd(_mm256_loadu_pd(d), t0));
        _mm256_storeu_pd(d + 4, _mm256_sub_pd(_mm256_loadu_pd(d + 4), t1));
        _mm256_storeu_pd(d + 8, _mm256_sub_pd(_mm256_loadu_pd(d + 8), t2));
        _mm256_storeu_pd(d + 12, _mm256_sub_pd(_mm256_loadu_pd(d + 12), t3));
        continue;
      }
      // The target rows have gaps here, so the finished sums are spilled and subtracted one row at
      // a time.
      alignas(32) double t[16];
      _mm256_store_pd(t, t0), _mm256_store_pd(t + 4, t1), _mm256_store_pd(t + 8, t2), _mm256_store_pd(t + 12, t3);
      for (int i = 0; i < 8; ++i) target[relative[l + i]] -= SparseComplex(t[2 * i], t[2 * i + 1]);
    }
    for (; l + 2 <= hi; l += 2) {
      __m256d t0 = _mm256_setzero_pd();
      for (int32_t q = 0; q < count; ++q) {
        const __m256d mre = _mm256_set1_pd(multipliers[q].real()), mim = _mm256_set1_pd(multipliers[q].imag());
        t0 =
            _mm256_add_pd(t0, Sp_cmul2(_mm256_loadu_pd(reinterpret_cast<const double*>(columns[q]) + 2 * l), mre, mim));
      }
      if (relative[l + 1] - relative[l] == 1) {
        double* d = reinterpret_cast<double*>(target + relative[l]);
        _mm256_storeu_pd(d, _mm256_sub_pd(_mm256_loadu_pd(d), t0));
        continue;
      }
      alignas(32) double t[4];
      _mm256_store_pd(t, t0);
      target[relative[l]] -= SparseComplex(t[0], t[1]);
      target[relative[l + 1]] -= SparseComplex(t[2], t[3]);
    }
    // The last row in two lanes: written as a plain complex sum the
    // compiler may fuse its products, which would round differently.
    if (l < hi) {
      __m128d t0 = _mm_setzero_pd();
      for (int32_t q = 0; q < count; ++q) {
        const __m128d b = _mm_loadu_pd(reinterpret_cast<const double*>(columns[q]) + 2 * l);
        const __m128d mre = _mm_set1_pd(multipliers[q].real()), mim = _mm_set1_pd(multipliers[q].imag());
        t0 = _mm_add_pd(t0, _mm_addsub_pd(_mm_mul_pd(b, mre), _mm_mul_pd(_mm_permute_pd(b, 0x1), mim)));
      }
      alignas(16) double t[2];
      _mm_store_pd(t, t0);
      target[relative[l]] -= SparseComplex(t[0], t[1]);
    }
    // The pairs and the single last row have covered the whole range, so the scalar loop below is
    // not needed for complex values.
    return;
  } else {
    for (; l + 16 <= hi; l += 16) {
      __m256d t0 = _mm256_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
      for (int32_t q = 0; q < count; ++q) {
        const __m256d mq = _mm256_set1_pd(multipliers[q]);
        const double* b = columns[q] + l;
        t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(b), mq));
        t1 = _mm256_add_pd(t1, _mm256_mul_pd(_mm256_loadu_pd(b + 4), mq));
        t2 = _mm256_add_pd(t2, _mm256_mul_pd(_mm256_loadu_pd(b + 8), mq));
        t3 = _mm256_add_pd(t3, _mm256_mul_pd(_mm256_loadu_pd(b + 12), mq));
      }
      // Real sums are scattered row by row, whether or not the target rows are adjacent.
      alignas(32) double t[16];
      _mm256_store_pd(t, t0), _mm256_store_pd(t + 4, t1), _mm256_store_pd(t + 8, t2), _mm256_store_pd(t + 12, t3);
      for (int i = 0; i < 16; ++i) target[relative[l + i]] -= t[i];
    }
    for (; l + 4 <= hi; l += 4) {
      __m256d t0 = _mm256_setzero_pd();
      for (int32_t q = 0; q < count; ++q)
        t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(columns[q] + l), _mm256_set1_pd(multipliers[q])));
      alignas(32) double t[4];
      _mm256_store_pd(t, t0);
      for (int i = 0; i < 4; ++i) target[relative[l + i]] -= t[i];
    }
  }
#endif
  // Takes the last zero to three rows of a real update after the vector loops, or the whole range
  // when AVX2 is not compiled in.
  for (; l < hi; ++l) {
    T t(0);
    for (int32_t q = 0; q < count; ++q) t = Sp_add_mul(t, columns[q][l], multipliers[q]);
    target[relative[l]] -= t;
  }
}

// Subtracts the updates of t from the columns [c_lo, c_hi) (relative to f)
// of supernode s: the product of d's rows from the first row in the panel
// to its last row with its rows in the panel, conjugated on the right.
template <class T>
bool Apply_updates(const Factor<T>& F, int32_t s, const Triple* triples, uint64_t count, int32_t c_lo, int32_t c_hi,
                   const int32_t* map, Work<T>& work) {
  const SparseAnalysis* a = F.a;
  const int32_t f = a->supernode_start[s];
  // Blocks are stored by column with h entries per column, so h is also the step from one column
  // to the next.
  const int32_t h = a->row_start[s + 1] - a->row_start[s];
  T* block = F.values + a->value_start[s];
  for (uint64_t q = 0; q < count; ++q) {
    const Triple& tr = triples[q];
    const int32_t* rows = a->supernode_rows.data + a->row_start[tr.d];
    const int32_t hd = a->row_start[tr.d + 1] - a->row_start[tr.d];
    const int32_t wd = a->supernode_start[tr.d + 1] - a->supernode_start[tr.d];
    // Narrows the descendant's rows to those that are columns of this panel. With f = 100, panel
    // [16, 32) and rows 103, 118, 121, 140, k0 = 1 and k1 = 3, so only 118 and 121 are targets.
    int32_t k0 = 0;
    while (k0 < tr.j && rows[tr.e + k0] - f < c_lo) ++k0;
    int32_t k1 = k0;
    while (k1 < tr.j && rows[tr.e + k1] - f < c_hi) ++k1;
    if (k0 == k1) continue;
    const int32_t base = tr.e + k0;
    const int64_t m = hd - base;
    const int32_t nk = k1 - k0;
    // One capacity serves two lengths: relative needs m entries, while multipliers and columns
    // need up to wd.
    if (!work.reserve(static_cast<uint64_t>(std::max<int64_t>(m, wd)))) return false;
    // Relies on each remaining row of the descendant also being a row of s; for another row the
    // map would hold a stale or unset place.
    for (int64_t l = 0; l < m; ++l) work.relative[l] = map[rows[base + l]];
    const T* first = F.values + a->value_start[tr.d] + base;
    // Column k of the target takes, for rows l >= k, the descendant's
    // columns c in ascending order with zero multipliers skipped.
    for (int32_t k = 0; k < nk; ++k) {
      int32_t count = 0;
      for (int32_t c = 0; c < wd; ++c) {
        const T* col = first + static_cast<int64_t>(c) * hd;
        const T mult = Sp_conj(col[k]);
        if (Sp_is_zero(mult)) continue;
        work.multipliers[count] = mult;
        work.columns[count++] = col;
      }
      // The row number of a target column, less f, is its column index in the block. Starting at l
      // = k writes only the diagonal and what lies below it.
      T* target = block + static_cast<int64_t>(rows[base + k] - f) * h;
      Update_subtract(target, work.relative, work.columns, work.multipliers, count, k, m);
    }
  }
  return true;
}

// Factors columns [v, v2) of the block, updating only those columns.
template <class T>
bool Dense_factor_panel(T* block, int32_t h, int32_t v, int32_t v2) {
  // Works left to right: each column is finished, then at once subtracted from the later columns
  // of the same panel. Columns from v2 on are untouched and still need Dense_update_panel.
  for (int32_t j = v; j < v2; ++j) {
    T* cj = block + static_cast<int64_t>(j) * h;
    const double p = Sp_real(cj[j]);
    // Written as a negated test so that a NaN pivot fails too. A zero, negative or infinite pivot
    // also ends the factorisation, which then reports 0 to the caller.
    if (!(p > 0) || !std::isfinite(p)) return false;
    const double d = std::sqrt(p);
    // Stores a purely real diagonal, dropping any imaginary part the pivot had gathered.
    cj[j] = T(d);
    const double inv = 1.0 / d;
    for (int32_t i = j + 1; i < h; ++i) cj[i] = Sp_scale(cj[i], inv);
    for (int32_t k = j + 1; k < v2; ++k) {
      if (Sp_is_zero(cj[k])) continue;
      const T c = Sp_conj(cj[k]);
      T* ck = block + static_cast<int64_t>(k) * h;
      const T* src = cj;
      Sp_sub_mul_columns<T, 1>(ck, &src, &c, k, h);
    }
  }
  return true;
}

// The contribution of the factored panel [v, v2) to columns [c_lo, c_hi).
template <class T>
void Dense_update_panel(T* block, int32_t h, int32_t v, int32_t v2, int32_t c_lo, int32_t c_hi) {
  // Each column c is written alone and reads only the finished panel and itself. That independence
  // lets callers hand disjoint column ranges to different threads.
  for (int32_t c = c_lo; c < c_hi; ++c) {
    T* cc = block + static_cast<int64_t>(c) * h;
    int32_t k = v;
    // Four columns per sweep when none of their entries is zero; the same
    // subtractions in the same order as one at a time.
    for (; k + 4 <= v2; k += 4) {
      const T* k0 = block + static_cast<int64_t>(k) * h;
      const T* k1 = k0 + h;
      const T* k2 = k1 + h;
      const T* k3 = k2 + h;
      // One zero among the four sends the group through single columns, so that zero multipliers
      // are skipped here just as elsewhere.
      if (Sp_is_zero(k0[c]) || Sp_is_zero(k1[c]) || Sp_is_zero(k2[c]) || Sp_is_zero(k3[c])) {
        for (const T* kq : {k0, k1, k2, k3}) {
          if (Sp_is_zero(kq[c])) continue;
          const T e = Sp_conj(kq[c]);
          Sp_sub_mul_columns<T, 1>(cc, &kq, &e, c, h);
        }
        continue;
      }
      const T* ks[4] = {k0, k1, k2, k3};
      const T es[4] = {Sp_conj(k0[c]), Sp_conj(k1[c]), Sp_conj(k2[c]), Sp_conj(k3[c])};
      Sp_sub_mul_columns<T, 4>(cc, ks, es, c, h);
    }
    for (; k < v2; ++k) {
      const T* ck = block + static_cast<int64_t>(k) * h;
      if (Sp_is_zero(ck[c])) continue;
      const T e = Sp_conj(ck[c]);
      Sp_sub_mul_columns<T, 1>(cc, &ck, &e, c, h);
    }
  }
}

// One supernode: updates, dense factorisation, relink. `parallel` allows
// parallel panels; `pending` (tasks only) keeps links that leave the task.
template <class T>
bool Supernode_factor(Factor<T>& F, int32_t s, Work<T>& work, bool parallel, const Pending<T>* pending) {
  const SparseAnalysis* a = F.a;
  const int32_t f = a->supernode_start[s];
  const int32_t w = a->supernode_start[s + 1] - f;
  const int32_t h = a->row_start[s + 1] - a->row_start[s];
  const int32_t* rows = a->supernode_rows.data + a->row_start[s];
  // Must be complete before any update is applied, since Apply_updates turns row numbers into
  // block positions through it. The parallel panels then only read it.
  for (int32_t i = 0; i < h; ++i) work.map[rows[i]] = i;
  const int32_t panels = (w + kPanel - 1) / kPanel;

  // Moves a descendant past the rows just applied and queues it on the supernode that owns its
  // next row. With rows {2, 5, 7, 9}, e = 1 and j = 2, the cursor becomes 3 and the supernode of
  // column 9 is next. A descendant with no rows left joins no list.
  const auto advance = [&](const Triple& t) {
    const int32_t next = t.e + t.j;
    F.row_cursor[t.d] = next;
    const int32_t hd = a->row_start[t.d + 1] - a->row_start[t.d];
    if (next < hd) {
      const int32_t row = a->supernode_rows[a->row_start[t.d] + next];
      return Link_to(F, a->column_supernode[row], t.d, pending);
    }
    return true;
  };

  if (parallel && panels >= 2) {
    // The whole list is gathered before anything is applied, because each panel must see all
    // descendants and relinking would change the cursors and the links being walked.
    SparseVector<Triple> triples;
    double update_work = 0;
    bool ok = true;
    for (int32_t d = F.wait_head[s]; d != -1 && ok; d = F.wait_next[d]) {
      const Triple t = Make_triple(F, d, f, w);
      const int32_t hd = a->row_start[d + 1] - a->row_start[d];
      const int32_t wd = a->supernode_start[d + 1] - a->supernode_start[d];
      // Estimates multiplications as rows times target columns times descendant width: 400 rows,
      // 20 columns and width 64 give 512000, just enough to go parallel.
      update_work += static_cast<double>(hd - t.e) * t.j * wd;
      ok = SparseVector_push(&triples, t);
    }
    F.wait_head[s] = -1;
    if (ok) {
      if (update_work > kParallelPanelWork) {
        // One result byte per panel, so threads report failure without writing to a shared
        // variable.
        uint8_t* flags = static_cast<uint8_t*>(Heap_calloc(static_cast<uint64_t>(panels), 1));
        ok = flags != nullptr;
        if (ok) {
          Parallel_tasks(static_cast<uint64_t>(panels), [&](uint32_t, uint64_t lo, uint64_t hi) {
            // The scratch buffers are written during an update, so each range of panels needs its
            // own; only the map is shared.
            Work<T> own;
            for (uint64_t p = lo; p < hi; ++p) {
              // The last panel may be short: w = 40 gives three panels, [0, 16), [16, 32) and [32,
              // 40).
              const int32_t c_lo = static_cast<int32_t>(p) * kPanel, c_hi = std::min(w, c_lo + kPanel);
              flags[p] = Apply_updates(F, s, triples.data, triples.size, c_lo, c_hi, work.map, own);
            }
          });
          for (int32_t p = 0; p < panels; ++p) ok = ok && flags[p];
          Heap_free(flags);
        }
      } else {
        ok = Apply_updates(F, s, triples.data, triples.size, 0, w, work.map, work);
      }
    }
    // Relinking waits until all panels are done and runs on one thread in list order, which keeps
    // later wait lists the same from run to run.
    for (uint64_t q = 0; q < triples.size && ok; ++q) ok = advance(triples[q]);
    SparseVector_free(&triples);
    if (!ok) return false;
  } else {
    int32_t d = F.wait_head[s];
    F.wait_head[s] = -1;
    while (d != -1) {
      // Must be read before advance, which may overwrite wait_next[d] when it puts d on another
      // list.
      const int32_t next = F.wait_next[d];
      const Triple t = Make_triple(F, d, f, w);
      if (!Apply_updates(F, s, &t, 1, 0, w, work.map, work) || !advance(t)) return false;
      d = next;
    }
  }

  T* block = F.values + a->value_start[s];
  for (int32_t v = 0; v < w; v += kPanel) {
    const int32_t v2 = std::min(w, v + kPanel);
    if (!Dense_factor_panel(block, h, v, v2)) return false;
    // Counts panels from v2, not from zero: with w = 40 and v2 = 16, the 24 remaining columns make
    // two.
    const int32_t trailing = (w - v2 + kPanel - 1) / kPanel;
    // With 16 columns factored and 24 trailing, the product passes the limit from h = 1303 on.
    // Each panel's trailing update must end before the next panel is factored.
    if (parallel && trailing >= 2 && static_cast<double>(v2 - v) * (w - v2) * h > kParallelPanelWork) {
      Parallel_tasks(static_cast<uint64_t>(trailing), [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t p = lo; p < hi; ++p) {
          const int32_t c_lo = v2 + static_cast<int32_t>(p) * kPanel;
          Dense_update_panel(block, h, v, v2, c_lo, std::min(w, c_lo + kPanel));
        }
      });
    } else if (v2 < w) {
      Dense_update_panel(block, h, v, v2, v2, w);
    }
  }
  // The first w rows are the supernode's own columns, so the cursor starts below them. If w equals
  // h nothing lies below and the supernode updates no one.
  if (w < h) {
    F.row_cursor[s] = w;
    return Link_to(F, a->column_supernode[rows[w]], s, pending);
  }
  return true;
}

template <class T>
int Factor_numeric(const SparseAnalysis* a, T* values) {
  const uint64_t ns = a->supernode_start.size - 1;
  HeapScope scope;
  Factor<T> F{a, values, scope.alloc_array<int32_t>(ns + 1), scope.alloc_array<int32_t>(ns + 1),
              scope.alloc_array<int32_t>(ns + 1)};
  if (!F.wait_head || !F.wait_next || !F.row_cursor) return 0;
  std::fill(F.wait_head, F.wait_head + ns, -1);
  std::fill(F.wait_next, F.wait_next + ns, -1);
  std::fill(F.row_cursor, F.row_cursor + ns, 0);
  const uint64_t n_free = static_cast<uint64_t>(a->n_free);

  // The choice of path rests on the analysis alone, never on the number of workers. This matters
  // because the two paths can queue descendants in different orders, and the order of subtraction
  // affects rounding.
  if (a->work_estimate <= kSparseParallelWork || a->task_start.size == 0) {
    // Serial: one map and one buffer for the whole factorisation.
    Work<T> work;
    work.map = static_cast<int32_t*>(Heap_alloc_array(n_free + 1, sizeof(int32_t)));
    if (!work.map || !work.reserve(std::max(a->max_height, a->max_width))) return 0;
    // Ascending order finishes a supernode before the later ones that wait on it, as its rows
    // below the diagonal block belong to higher columns.
    for (uint64_t s = 0; s < ns; ++s)
      if (!Supernode_factor(F, static_cast<int32_t>(s), work, false, static_cast<const Pending<T>*>(nullptr))) return 0;
    return 1;
  }

  const uint64_t tasks = a->task_start.size - 1;
  uint8_t* flags = scope.alloc_array<uint8_t>(tasks + 1);
  // Zeroed memory makes each list start empty. The lists' own storage is released by hand further
  // down, on failure as well.
  SparseVector<Link>* links = scope.calloc_array<SparseVector<Link>>(tasks + 1);
  if (!flags || !links) return 0;
  // Tasks start as successful and write only their own flag, and only on failure.
  std::fill(flags, flags + tasks, uint8_t{1});
  const auto run_task = [&](uint64_t t) {
    Work<T> work;
    work.map = static_cast<int32_t*>(Heap_alloc_array(n_free + 1, sizeof(int32_t)));
    if (!work.map) {
      flags[t] = 0;
      return;
    }
    // Gives the task its own link list, so pushes need no lock.
    const Pending<T> pending{&links[t], static_cast<int32_t>(t)};
    for (int32_t q = a->task_start[t]; q < a->task_start[t + 1]; ++q) {
      if (!Supernode_factor(F, a->task_supernodes[q], work, false, &pending)) {
        flags[t] = 0;
        return;
      }
    }
  };
  if (tasks > 1) {
    Parallel_tasks(tasks, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t) run_task(t);
    });
  } else {
    for (uint64_t t = 0; t < tasks; ++t) run_task(t);
  }
  bool ok = true;
  for (uint64_t t = 0; t < tasks; ++t) ok = ok && flags[t];
  if (ok) {
    // Runs after the tasks have ended, on one thread and in task order rather than order of
    // completion, so the wait lists of the top supernodes do not depend on timing.
    for (uint64_t t = 0; t < tasks; ++t) {
      for (uint64_t q = 0; q < links[t].size; ++q) {
        F.wait_next[links[t][q].source] = F.wait_head[links[t][q].target];
        F.wait_head[links[t][q].target] = links[t][q].source;
      }
    }
  }
  for (uint64_t t = 0; t < tasks; ++t) SparseVector_free(&links[t]);
  if (!ok) return 0;
  Work<T> work;
  work.map = static_cast<int32_t*>(Heap_alloc_array(n_free + 1, sizeof(int32_t)));
  if (!work.map) return 0;
  // Needs the merged links, or updates from the subtrees would be missed. The top supernodes run
  // one after another, and parallelism comes from the panels within each.
  for (uint64_t q = 0; q < a->top_supernodes.size; ++q)
    if (!Supernode_factor(F, a->top_supernodes[q], work, true, static_cast<const Pending<T>*>(nullptr))) return 0;
  return 1;
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs a new factorisation,
// while identical NaN patterns count as equal.
bool Same_values(const SparseVector<double>& copy, const double* values, uint64_t nnz) {
  return copy.size == nnz && (nnz == 0 || std::memcmp(copy.data, values, nnz * sizeof(double)) == 0);
}

}  // namespace

// Returns 1 with the factor in real_values and 0 on failure. If the values match the last
// successful ones bit for bit, the existing factor is kept and no work is done.
int SparseSolver_factor_real(SparseAnalysis* a, const double* values) {
  if (!a || (!values && a->entry_slot.size)) return 0;
  try {
    const uint64_t nnz = a->entry_slot.size;
    if (a->real_valid && Same_values(a->real_copy, values, nnz)) return 1;
    // Cleared before the old factor is overwritten, so a failure from here on cannot leave a
    // half-built factor marked as reusable.
    a->real_valid = 0;
    const uint64_t slots = a->value_start[a->value_start.size - 1];
    // Zero is needed twice over: entries are added into their slots, and slots that no input entry
    // reaches must start at zero.
    if (!SparseVector_fill(&a->real_values, slots, 0.0)) return 0;
    // Entries sharing a slot are summed, so 2.0 and 3.0 give 5.0; entries with a negative slot are
    // ignored.
    for (uint64_t e = 0; e < nnz; ++e)
      if (a->entry_slot[e] >= 0) a->real_values[static_cast<uint64_t>(a->entry_slot[e])] += values[e];
    if (!Factor_numeric(a, a->real_values.data)) return 0;
    // A record without a pattern is destroyed on release rather than cached, so no copy of its
    // values is made.
    if (a->pattern_row_starts.size) {
      // Still a success when the copy fails: the factor is complete, and only its later reuse is
      // lost because real_valid stays 0.
      if (!SparseVector_copy(&a->real_copy, values, nnz)) return 1;
      a->real_valid = 1;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// Follows the same steps as the real version but with its own values, copies and valid flag, so
// one record can hold a real and a complex factor together.
int SparseSolver_factor_hermitian(SparseAnalysis* a, const double* re, const double* im) {
  if (!a || ((!re || !im) && a->entry_slot.size)) return 0;
  try {
    const uint64_t nnz = a->entry_slot.size;
    if (a->complex_valid && Same_values(a->complex_re_copy, re, nnz) && Same_values(a->complex_im_copy, im, nnz))
      return 1;
    a->complex_valid = 0;
    const uint64_t slots = a->value_start[a->value_start.size - 1];
    if (!SparseVector_fill(&a->complex_values, slots, SparseComplex(0, 0))) return 0;
    SparseComplex* v = a->complex_values.data;
    for (uint64_t e = 0; e < nnz; ++e) {
      const int64_t slot = a->entry_slot[e];
      if (slot >= 0) v[slot] = SparseComplex(v[slot].real() + re[e], v[slot].imag() + im[e]);
    }
    if (!Factor_numeric(a, v)) return 0;
    if (a->pattern_row_starts.size) {
      // Both copies must succeed before complex_valid is set, as reuse compares the real and the
      // imaginary parts.
      if (!SparseVector_copy(&a->complex_re_copy, re, nnz) || !SparseVector_copy(&a->complex_im_copy, im, nnz))
        return 1;
      a->complex_valid = 1;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace brim

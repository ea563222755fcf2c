// Symbolic analysis of a symmetric pattern: free rows, the fill-reducing
// order, the elimination tree in postorder, the factor's column structure by
// row-subtree walks, supernodes, their storage and the slot of every input
// entry. Index counts are summed in 64 bits and checked against the 32-bit
// limit before any array of that size is made.
#include <algorithm>
#include <atomic>
#include <new>

#include "runtime/parallel/parallel.h"
#include "uv/sparse/uv_sparse_internal.h"

namespace brim {

namespace {

constexpr uint64_t kKeySeed = 0x14650fb0739d0383ull;
constexpr uint64_t kKeyPrime = 0x100000001b3ull;
constexpr uint32_t kCacheMinRows = 8;
constexpr uint32_t kCacheMaxRows = 65536;
constexpr uint64_t kCacheMaxEntries = 1u << 20;
constexpr int32_t kMaxSupernodeWidth = 128;
constexpr int32_t kChunkedFrom = 8192;
constexpr uint32_t kChunks = 16;
constexpr uint64_t kDefaultIndexLimit = 0x7fffffffull;

std::atomic<uint64_t> g_index_limit{0};

uint64_t Pattern_key(uint32_t n, const uint32_t* rs, const uint32_t* cols, const uint8_t* mask) {
  uint64_t k = kKeySeed;
  const auto mix = [&k](uint64_t v) { k = (k ^ v) * kKeyPrime; };
  mix(n);
  for (uint32_t i = 0; i <= n; ++i) mix(rs[i]);
  for (uint32_t e = 0; e < rs[n]; ++e) mix(cols[e]);
  for (uint32_t r = 0; r < n; ++r) mix(!mask || mask[r] ? 1 : 0);
  return k;
}

struct RecordGuard {
  SparseAnalysis* a;
  ~RecordGuard() { SparseAnalysis_destroy(a); }
  SparseAnalysis* release() {
    SparseAnalysis* r = a;
    a = nullptr;
    return r;
  }
};

// Chunk c of K over [0, n).
inline int64_t Chunk_begin(int64_t n, uint32_t c, uint32_t k) { return n * c / k; }

template <class Body>
void Run_chunks(uint32_t k, Body&& body) {
  if (k == 1) {
    body(0u);
    return;
  }
  // As one call the body gets every task at once.
  Parallel_tasks(k, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) body(static_cast<uint32_t>(c));
  });
}

// One analysis in the making: the input pattern, the record being filled
// and the scratch blocks each step hands to the next, all from one scope.
struct AnalyzeRun {
  uint32_t n;
  const uint32_t* rs;
  const uint32_t* cols;
  const uint8_t* mask;
  uint64_t limit;
  uint64_t nnz;
  SparseAnalysis* a;
  HeapScope* scope;
  int32_t n_free = 0;
  uint64_t nf = 0;
  // Input row of each free row; the reduced pattern in reduced numbers.
  int32_t* reduced_row = nullptr;
  int64_t* roff = nullptr;
  int32_t* rcol = nullptr;
  // Elimination order, its positions and the tree over them. Later steps
  // reuse the blocks: pos as the postorder, ancestor as the child links,
  // head as the inverse postorder, stack as the factor's tree.
  int32_t* order = nullptr;
  int32_t* pos = nullptr;
  int32_t* parent = nullptr;
  int32_t* ancestor = nullptr;
  int32_t* head = nullptr;
  int32_t* stack = nullptr;
  int32_t* post = nullptr;
  int32_t* fparent = nullptr;
  int32_t* row_to_factor = nullptr;
  // Column structure: per-chunk counts (then cursors) and marks, and the
  // column starts.
  uint32_t chunks = 1;
  int32_t* counts = nullptr;
  int32_t* marks = nullptr;
  int64_t* colptr = nullptr;
  int32_t supernodes = 0;
};

// Free rows get reduced numbers in input order; fixed rows keep only their
// (last) diagonal.
bool Analyze_free_rows(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const uint32_t n = S->n;
  const uint32_t* rs = S->rs;
  const uint32_t* cols = S->cols;
  const uint8_t* mask = S->mask;
  if (!SparseVector_resize(&a->row_to_factor, n)) return false;
  int32_t* reduced = a->row_to_factor.data;
  int32_t n_free = 0;
  for (uint32_t r = 0; r < n; ++r) {
    if (!mask || mask[r]) {
      reduced[r] = n_free++;
      continue;
    }
    reduced[r] = -1;
    int64_t diag = -1;
    for (uint32_t e = rs[r]; e < rs[r + 1]; ++e)
      if (cols[e] == r) diag = e;
    if (diag < 0) return false;
    if (!SparseVector_push(&a->fixed_diagonal, static_cast<uint64_t>(diag))) return false;
  }
  a->n_free = n_free;
  S->n_free = n_free;
  S->nf = static_cast<uint64_t>(n_free);
  int32_t* reduced_row = S->scope->alloc_array<int32_t>(static_cast<uint64_t>(n_free) + 1);
  if (!reduced_row) return false;
  for (uint32_t r = 0; r < n; ++r)
    if (reduced[r] >= 0) reduced_row[reduced[r]] = static_cast<int32_t>(r);
  S->reduced_row = reduced_row;
  return true;
}

// Reduced pattern: entries between free rows, in reduced numbers.
bool Analyze_reduced_pattern(AnalyzeRun* S) {
  const uint32_t* rs = S->rs;
  const uint32_t* cols = S->cols;
  const int32_t* reduced = S->a->row_to_factor.data;
  const int32_t* reduced_row = S->reduced_row;
  const int32_t n_free = S->n_free;
  int64_t* roff = S->scope->alloc_array<int64_t>(static_cast<uint64_t>(n_free) + 1);
  if (!roff) return false;
  roff[0] = 0;
  for (int32_t i = 0; i < n_free; ++i) {
    const uint32_t r = static_cast<uint32_t>(reduced_row[i]);
    int64_t kept = 0;
    for (uint32_t e = rs[r]; e < rs[r + 1]; ++e) kept += reduced[cols[e]] >= 0;
    roff[i + 1] = roff[i] + kept;
  }
  if (static_cast<uint64_t>(roff[n_free]) > S->limit) return false;
  int32_t* rcol = S->scope->alloc_array<int32_t>(static_cast<uint64_t>(roff[n_free]) + 1);
  if (!rcol) return false;
  for (int32_t i = 0; i < n_free; ++i) {
    const uint32_t r = static_cast<uint32_t>(reduced_row[i]);
    int64_t k = roff[i];
    for (uint32_t e = rs[r]; e < rs[r + 1]; ++e)
      if (reduced[cols[e]] >= 0) rcol[k++] = reduced[cols[e]];
  }
  S->roff = roff;
  S->rcol = rcol;
  return true;
}

// Elimination order and the tree in it.
bool Analyze_elimination_tree(AnalyzeRun* S) {
  const int32_t n_free = S->n_free;
  const int64_t* roff = S->roff;
  const int32_t* rcol = S->rcol;
  const uint64_t nf = S->nf;
  int32_t* order = S->scope->alloc_array<int32_t>(nf + 1);
  int32_t* pos = S->scope->alloc_array<int32_t>(nf + 1);
  int32_t* parent = S->scope->alloc_array<int32_t>(nf + 1);
  int32_t* ancestor = S->scope->alloc_array<int32_t>(nf + 1);
  if (!order || !pos || !parent || !ancestor) return false;
  if (n_free > 0 && !Sparse_amd_order(n_free, roff, rcol, order)) return false;
  for (int32_t p = 0; p < n_free; ++p) pos[order[p]] = p;
  std::fill(parent, parent + nf, -1);
  std::fill(ancestor, ancestor + nf, -1);
  for (int32_t j = 0; j < n_free; ++j) {
    const int32_t r = order[j];
    for (int64_t e = roff[r]; e < roff[r + 1]; ++e) {
      int32_t i = pos[rcol[e]];
      if (i >= j) continue;
      while (ancestor[i] != -1 && ancestor[i] != j) {
        const int32_t next = ancestor[i];
        ancestor[i] = j;
        i = next;
      }
      if (ancestor[i] == -1) {
        ancestor[i] = j;
        parent[i] = j;
      }
    }
  }
  S->order = order;
  S->pos = pos;
  S->parent = parent;
  S->ancestor = ancestor;
  return true;
}

// Postorder: children ascending, roots ascending. `ancestor` becomes the
// child lists' next links, `pos` the postorder.
bool Analyze_postorder(AnalyzeRun* S) {
  const int32_t n_free = S->n_free;
  const uint64_t nf = S->nf;
  const int32_t* parent = S->parent;
  int32_t* head = S->scope->alloc_array<int32_t>(nf + 1);
  int32_t* stack = S->scope->alloc_array<int32_t>(nf + 1);
  if (!head || !stack) return false;
  int32_t* next = S->ancestor;
  std::fill(head, head + nf, -1);
  for (int32_t i = n_free - 1; i >= 0; --i) {
    if (parent[i] >= 0) {
      next[i] = head[parent[i]];
      head[parent[i]] = i;
    }
  }
  int32_t* post = S->pos;
  int32_t emitted = 0;
  for (int32_t root = 0; root < n_free; ++root) {
    if (parent[root] >= 0) continue;
    int32_t top = 0;
    stack[top++] = root;
    while (top > 0) {
      const int32_t v = stack[top - 1];
      if (head[v] >= 0) {
        const int32_t child = head[v];
        head[v] = next[child];
        stack[top++] = child;
      } else {
        post[emitted++] = v;
        --top;
      }
    }
  }
  S->head = head;
  S->stack = stack;
  S->post = post;
  return true;
}

// Factor column c is elimination position post[c]: the factor's tree and
// the maps between factor columns and input rows.
bool Analyze_factor_numbering(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const uint32_t n = S->n;
  const int32_t n_free = S->n_free;
  const int32_t* post = S->post;
  const int32_t* parent = S->parent;
  const int32_t* order = S->order;
  const int32_t* reduced_row = S->reduced_row;
  int32_t* inv_post = S->head;
  for (int32_t c = 0; c < n_free; ++c) inv_post[post[c]] = c;
  int32_t* fparent = S->stack;
  for (int32_t c = 0; c < n_free; ++c) {
    const int32_t p = parent[post[c]];
    fparent[c] = p < 0 ? -1 : inv_post[p];
  }
  S->fparent = fparent;
  if (!SparseVector_resize(&a->factor_to_row, S->nf)) return false;
  for (int32_t c = 0; c < n_free; ++c) a->factor_to_row[c] = reduced_row[order[post[c]]];
  int32_t* row_to_factor = a->row_to_factor.data;
  for (uint32_t r = 0; r < n; ++r) row_to_factor[r] = -1;
  for (int32_t c = 0; c < n_free; ++c) row_to_factor[a->factor_to_row[c]] = c;
  S->row_to_factor = row_to_factor;
  return true;
}

// Walks the row subtrees of chunk c's factor columns, calling visit(t, j)
// once for each column t < j that row j reaches.
template <class Visit>
void Walk_row_subtrees(const AnalyzeRun& S, uint32_t c, Visit&& visit) {
  const uint32_t* rs = S.rs;
  const uint32_t* cols = S.cols;
  const int32_t* f2r = S.a->factor_to_row.data;
  const int32_t* row_to_factor = S.row_to_factor;
  const int32_t* fparent = S.fparent;
  const int32_t n_free = S.n_free;
  const uint32_t chunks = S.chunks;
  int32_t* mark = S.marks + S.nf * c;
  for (int32_t j = static_cast<int32_t>(Chunk_begin(n_free, c, chunks)),
               end = static_cast<int32_t>(Chunk_begin(n_free, c + 1, chunks));
       j < end; ++j) {
    mark[j] = j;
    const uint32_t r = static_cast<uint32_t>(f2r[j]);
    for (uint32_t e = rs[r]; e < rs[r + 1]; ++e) {
      int32_t t = row_to_factor[cols[e]];
      if (t < 0 || t >= j) continue;
      // An uneven pattern may leave j off l's path: stop at the root and
      // let the entry-slot pass find the row missing.
      while (t >= 0 && t < j && mark[t] != j) {
        visit(t, j);
        mark[t] = j;
        t = fparent[t];
      }
    }
  }
}

// Column structure by row-subtree walks, chunk by chunk: first each
// chunk's count of rows in every column.
bool Analyze_column_counts(AnalyzeRun* S) {
  const uint64_t nf = S->nf;
  const uint32_t chunks = S->n_free >= kChunkedFrom ? kChunks : 1;
  S->chunks = chunks;
  int32_t* counts = S->scope->calloc_array<int32_t>(nf * chunks + 1);
  int32_t* marks = S->scope->alloc_array<int32_t>(nf * chunks + 1);
  if (!counts || !marks) return false;
  S->counts = counts;
  S->marks = marks;
  Run_chunks(chunks, [&](uint32_t c) {
    std::fill(marks + nf * c, marks + nf * (c + 1), -1);
    int32_t* count = counts + nf * c;
    Walk_row_subtrees(*S, c, [count](int32_t t, int32_t) { ++count[t]; });
  });
  return true;
}

// Each chunk's counts become its write cursors within the column: after
// the diagonal and the rows of the earlier chunks.
bool Analyze_column_starts(AnalyzeRun* S) {
  const int32_t n_free = S->n_free;
  const uint64_t nf = S->nf;
  const uint32_t chunks = S->chunks;
  int32_t* counts = S->counts;
  int64_t* colptr = S->scope->alloc_array<int64_t>(nf + 1);
  if (!colptr) return false;
  // Chunk by chunk, so each pass reads one chunk's counts in a row; the
  // column's running count waits in colptr[t + 1] until the prefix sum.
  colptr[0] = 0;
  for (int32_t t = 0; t < n_free; ++t) colptr[t + 1] = 1;
  for (uint32_t c = 0; c < chunks; ++c) {
    int32_t* count = counts + nf * c;
    for (int32_t t = 0; t < n_free; ++t) {
      const int32_t k = count[t];
      count[t] = static_cast<int32_t>(colptr[t + 1]);
      colptr[t + 1] += k;
    }
  }
  for (int32_t t = 0; t < n_free; ++t) colptr[t + 1] += colptr[t];
  if (static_cast<uint64_t>(colptr[n_free]) > S->limit) return false;
  S->colptr = colptr;
  return true;
}

// Supernodes: a chain of columns whose structures nest one row at a time.
bool Analyze_supernodes(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const int32_t n_free = S->n_free;
  const int32_t* fparent = S->fparent;
  const int64_t* colptr = S->colptr;
  if (!SparseVector_resize(&a->column_supernode, S->nf)) return false;
  if (!SparseVector_resize(&a->supernode_start, 0)) return false;
  int32_t first = 0;
  int32_t supernodes = 0;
  for (int32_t u = 0; u < n_free; ++u) {
    const bool joins = u >= 1 && fparent[u - 1] == u &&
                       colptr[u] - colptr[u - 1] == colptr[u + 1] - colptr[u] + 1 && u - first < kMaxSupernodeWidth;
    if (!joins) {
      first = u;
      ++supernodes;
      if (!SparseVector_push(&a->supernode_start, u)) return false;
    }
    a->column_supernode[u] = supernodes - 1;
  }
  if (!SparseVector_push(&a->supernode_start, n_free)) return false;
  S->supernodes = supernodes;
  return true;
}

// Storage of each supernode: its first column's rows, an h x w block. The
// rows themselves come from the second walk.
bool Analyze_storage(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const int32_t supernodes = S->supernodes;
  const int64_t* colptr = S->colptr;
  uint64_t total_rows = 0;
  for (int32_t s = 0; s < supernodes; ++s) {
    const int32_t f = a->supernode_start[s];
    total_rows += static_cast<uint64_t>(colptr[f + 1] - colptr[f]);
  }
  if (total_rows > S->limit) return false;
  if (!SparseVector_resize(&a->row_start, static_cast<uint64_t>(supernodes) + 1) ||
      !SparseVector_resize(&a->value_start, static_cast<uint64_t>(supernodes) + 1) ||
      !SparseVector_resize(&a->supernode_rows, total_rows)) {
    return false;
  }
  uint64_t rows_at = 0, values_at = 0;
  double work = 0;
  a->max_height = a->max_width = 0;
  for (int32_t s = 0; s < supernodes; ++s) {
    const int32_t f = a->supernode_start[s];
    const uint64_t h = static_cast<uint64_t>(colptr[f + 1] - colptr[f]);
    const uint64_t w = static_cast<uint64_t>(a->supernode_start[s + 1] - f);
    a->row_start[s] = static_cast<int32_t>(rows_at);
    a->value_start[s] = values_at;
    rows_at += h;
    values_at += h * w;
    a->max_height = std::max(a->max_height, h);
    a->max_width = std::max(a->max_width, w);
    work += static_cast<double>(w) * static_cast<double>(h) * static_cast<double>(h);
  }
  a->row_start[supernodes] = static_cast<int32_t>(rows_at);
  a->value_start[supernodes] = values_at;
  a->work_estimate = work;
  return true;
}

// The rows of each supernode's first column, the only column whose rows
// are stored: the diagonal first, then the second walk writes the rest
// through the chunks' cursors straight into the supernode's row list.
bool Analyze_column_rows(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const int32_t n_free = S->n_free;
  const uint64_t nf = S->nf;
  int32_t* marks = S->marks;
  int32_t* counts = S->counts;
  int32_t* rows = a->supernode_rows.data;
  int64_t* at = S->scope->alloc_array<int64_t>(nf + 1);
  if (!at) return false;
  std::fill(at, at + n_free, int64_t{-1});
  for (int32_t s = 0; s < S->supernodes; ++s) {
    const int32_t f = a->supernode_start[s];
    at[f] = a->row_start[s];
    rows[at[f]] = f;
  }
  Run_chunks(S->chunks, [&](uint32_t c) {
    std::fill(marks + nf * c, marks + nf * (c + 1), -1);
    int32_t* cursor = counts + nf * c;
    Walk_row_subtrees(*S, c, [cursor, rows, at](int32_t t, int32_t j) {
      if (at[t] >= 0) rows[at[t] + cursor[t]++] = j;
    });
  });
  return true;
}

// The work estimate decides whether the factor gets a subtree schedule.
bool Analyze_schedule(AnalyzeRun* S) {
  return S->a->work_estimate <= kSparseParallelWork || Sparse_build_schedule(S->a);
}

// Slot of every stored entry: the lower triangle in factor order. A row
// missing from its column's structure fails the analysis.
bool Analyze_entry_slots(AnalyzeRun* S) {
  SparseAnalysis* a = S->a;
  const uint32_t n = S->n;
  const uint32_t* rs = S->rs;
  const uint32_t* cols = S->cols;
  const int32_t* row_to_factor = S->row_to_factor;
  if (!SparseVector_fill(&a->entry_slot, S->nnz, int64_t{-1})) return false;
  std::atomic<uint32_t> missing{0};
  const uint32_t row_chunks = S->chunks;
  Run_chunks(row_chunks, [&](uint32_t c) {
    const int64_t lo = Chunk_begin(n, c, row_chunks), hi = Chunk_begin(n, c + 1, row_chunks);
    for (int64_t r = lo; r < hi; ++r) {
      const int32_t d = row_to_factor[r];
      if (d < 0) continue;
      for (uint32_t e = rs[r]; e < rs[r + 1]; ++e) {
        const int32_t col = row_to_factor[cols[e]];
        if (col < 0 || col > d) continue;
        const int32_t s = a->column_supernode[col];
        const int32_t* rows = a->supernode_rows.data + a->row_start[s];
        const int32_t h = a->row_start[s + 1] - a->row_start[s];
        const int32_t* at = std::lower_bound(rows, rows + h, d);
        if (at == rows + h || *at != d) {
          missing.store(1, std::memory_order_relaxed);
          return;
        }
        a->entry_slot[e] = static_cast<int64_t>(a->value_start[s] +
                                                static_cast<uint64_t>(col - a->supernode_start[s]) *
                                                    static_cast<uint64_t>(h) +
                                                static_cast<uint64_t>(at - rows));
      }
    }
  });
  return !missing.load();
}

// A cacheable record keeps its pattern so that a later take can compare it.
bool Analyze_keep_pattern(const AnalyzeRun* S, uint64_t key) {
  SparseAnalysis* a = S->a;
  const uint32_t n = S->n;
  const uint8_t* mask = S->mask;
  a->pattern_hash = key;
  if (!SparseVector_copy(&a->pattern_row_starts, S->rs, static_cast<uint64_t>(n) + 1) ||
      !SparseVector_copy(&a->pattern_columns, S->cols, S->nnz) || !SparseVector_resize(&a->pattern_free, n)) {
    return false;
  }
  for (uint32_t r = 0; r < n; ++r) a->pattern_free[r] = !mask || mask[r] ? 1 : 0;
  return true;
}

SparseAnalysis* Analyze(uint32_t n, const uint32_t* rs, const uint32_t* cols, const uint8_t* mask) {
  const uint64_t limit = Sparse_index_limit();
  const uint64_t nnz = rs[n];
  uint64_t key = 0;
  const bool cacheable = SparseSolver_cache_enabled() && n >= kCacheMinRows && n <= kCacheMaxRows && nnz <= kCacheMaxEntries;
  if (cacheable) {
    key = Pattern_key(n, rs, cols, mask);
    if (SparseSolverCache* cache = SparseSolver_thread_cache()) {
      if (SparseAnalysis* hit = SparseSolver_cache_take(cache, n, rs, cols, mask, key)) return hit;
    }
  }
  if (n > limit) return nullptr;

  void* mem = Heap_calloc(1, sizeof(SparseAnalysis));
  if (!mem) return nullptr;
  RecordGuard guard{new (mem) SparseAnalysis{}};
  guard.a->n = n;
  HeapScope scope;
  AnalyzeRun S{n, rs, cols, mask, limit, nnz, guard.a, &scope};
  const bool built = Analyze_free_rows(&S) && Analyze_reduced_pattern(&S) && Analyze_elimination_tree(&S) &&
                     Analyze_postorder(&S) && Analyze_factor_numbering(&S) && Analyze_column_counts(&S) &&
                     Analyze_column_starts(&S) && Analyze_supernodes(&S) && Analyze_storage(&S) &&
                     Analyze_column_rows(&S) && Analyze_schedule(&S) && Analyze_entry_slots(&S);
  if (!built) return nullptr;
  if (cacheable && !Analyze_keep_pattern(&S, key)) return nullptr;
  return guard.release();
}

}  // namespace

uint64_t Sparse_index_limit() {
  const uint64_t v = g_index_limit.load(std::memory_order_relaxed);
  return v ? v : kDefaultIndexLimit;
}

uint64_t SparseSolver_set_index_limit(uint64_t limit) {
  const uint64_t old = Sparse_index_limit();
  g_index_limit.store(limit, std::memory_order_relaxed);
  return old;
}

SparseAnalysis* SparseSolver_analyze_cached(uint32_t n, const uint32_t* row_starts, const uint32_t* column_indices,
                                            const uint8_t* free_mask) {
  if (!row_starts || (row_starts[n] && !column_indices)) return nullptr;
  try {
    return Analyze(n, row_starts, column_indices, free_mask);
  } catch (...) {
    return nullptr;
  }
}

void SparseAnalysis_destroy(SparseAnalysis* a) {
  if (!a) return;
  SparseVector_free(&a->factor_to_row);
  SparseVector_free(&a->row_to_factor);
  SparseVector_free(&a->supernode_start);
  SparseVector_free(&a->row_start);
  SparseVector_free(&a->supernode_rows);
  SparseVector_free(&a->value_start);
  SparseVector_free(&a->column_supernode);
  SparseVector_free(&a->entry_slot);
  SparseVector_free(&a->fixed_diagonal);
  SparseVector_free(&a->task_start);
  SparseVector_free(&a->task_supernodes);
  SparseVector_free(&a->top_supernodes);
  SparseVector_free(&a->supernode_task);
  SparseVector_free(&a->subtree_limit);
  SparseVector_free(&a->boundary_start);
  SparseVector_free(&a->boundary_rows);
  SparseVector_free(&a->boundary_slot);
  SparseVector_free(&a->real_values);
  SparseVector_free(&a->complex_values);
  SparseVector_free(&a->pattern_row_starts);
  SparseVector_free(&a->pattern_columns);
  SparseVector_free(&a->pattern_free);
  SparseVector_free(&a->complex_re_copy);
  SparseVector_free(&a->complex_im_copy);
  SparseVector_free(&a->real_copy);
  a->~SparseAnalysis();
  Heap_free(a);
}

uint64_t SparseAnalysis_byte_size(const SparseAnalysis* a) {
  if (!a) return 0;
  uint64_t b = sizeof(SparseAnalysis);
  const auto add = [&b](const auto& v) { b += v.capacity * sizeof(*v.data); };
  add(a->factor_to_row), add(a->row_to_factor), add(a->supernode_start), add(a->row_start);
  add(a->supernode_rows), add(a->value_start), add(a->column_supernode), add(a->entry_slot);
  add(a->fixed_diagonal), add(a->task_start), add(a->task_supernodes), add(a->top_supernodes);
  add(a->supernode_task), add(a->subtree_limit), add(a->boundary_start), add(a->boundary_rows);
  add(a->boundary_slot), add(a->real_values), add(a->complex_values), add(a->pattern_row_starts);
  add(a->pattern_columns), add(a->pattern_free), add(a->complex_re_copy), add(a->complex_im_copy);
  add(a->real_copy);
  return b;
}

}  // namespace brim

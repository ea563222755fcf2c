// The per-thread cache of finished analyses. The record list lives in the
// thread's object slot (a large thread_local would not fit the library's
// static TLS block); the enabled flag is one byte that the list's destructor
// clears, so a record released after the list is gone is destroyed instead
// of being stored into freed memory.
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "uv/sparse/uv_sparse_internal.h"

namespace brim {

namespace {

// Budgets are in bytes, per thread: 8 MiB on a parallel worker, 32 MiB elsewhere. Sixteen workers
// thus keep at most 128 MiB between them.
constexpr uint64_t kWorkerBudget = 8ull << 20;
constexpr uint64_t kThreadBudget = 32ull << 20;
constexpr uint32_t kMaxRecords = 16;

constinit thread_local uint8_t t_cache_enabled = 1;

// Frees only the numeric part and keeps the pattern. Clearing real_valid makes the next real
// factorisation recompute instead of trusting freed values.
void Drop_real(SparseAnalysis* a) {
  SparseVector_free(&a->real_values);
  SparseVector_free(&a->real_copy);
  a->real_valid = 0;
}

void Drop_complex(SparseAnalysis* a) {
  SparseVector_free(&a->complex_values);
  SparseVector_free(&a->complex_re_copy);
  SparseVector_free(&a->complex_im_copy);
  a->complex_valid = 0;
}

// Closes the gap without reordering, so index 0 stays the oldest record. The caller must adjust
// total_bytes and destroy or hand on the record.
void Remove_at(SparseSolverCache* c, uint32_t i) {
  std::memmove(c->cache_entries + i, c->cache_entries + i + 1, (c->count - i - 1) * sizeof(SparseAnalysis*));
  --c->count;
}

}  // namespace

SparseSolverCache::~SparseSolverCache() {
  t_cache_enabled = 0;
  for (uint32_t i = 0; i < count; ++i) SparseAnalysis_destroy(cache_entries[i]);
  Heap_free(cache_entries);
  cache_entries = nullptr;
  count = capacity = 0;
  total_bytes = 0;
}

int SparseSolver_cache_enabled() { return t_cache_enabled; }

SparseSolverCache* SparseSolver_thread_cache() {
  if (!t_cache_enabled) return nullptr;
  return OsThreadObject<SparseSolverCache>::get();
}

uint64_t SparseSolver_cache_budget() { return Parallel_worker_index() >= 0 ? kWorkerBudget : kThreadBudget; }

// On a hit the record leaves the cache and the caller owns it until SparseSolver_release. The scan
// runs from newest to oldest.
SparseAnalysis* SparseSolver_cache_take(SparseSolverCache* c, uint32_t n, const uint32_t* rs, const uint32_t* cols,
                                        const uint8_t* mask, uint64_t key) {
  if (!c) return nullptr;
  for (uint32_t i = c->count; i-- > 0;) {
    SparseAnalysis* a = c->cache_entries[i];
    // The hash is only a quick filter; the full comparisons below decide. Matching the column
    // count first keeps the later memcmp inside pattern_columns.
    if (a->n != n || a->pattern_hash != key || a->pattern_columns.size != rs[n]) continue;
    if (std::memcmp(a->pattern_row_starts.data, rs, (static_cast<uint64_t>(n) + 1) * sizeof(uint32_t)) != 0) continue;
    if (rs[n] && std::memcmp(a->pattern_columns.data, cols, uint64_t{rs[n]} * sizeof(uint32_t)) != 0) continue;
    bool same = true;
    // Any nonzero mask byte counts as 1, and a null mask matches only a record whose rows are all
    // free.
    for (uint32_t r = 0; r < n && same; ++r) same = a->pattern_free[r] == (!mask || mask[r] ? 1 : 0);
    if (!same) continue;
    c->total_bytes -= SparseAnalysis_byte_size(a);
    Remove_at(c, i);
    a->laplacian_state = 0;
    return a;
  }
  return nullptr;
}

// Takes ownership on every path: the record is either stored or destroyed, so the caller must not
// use it afterwards.
void SparseSolver_cache_store(SparseSolverCache* c, SparseAnalysis* a) {
  if (!a) return;
  if (!c) {
    SparseAnalysis_destroy(a);
    return;
  }
  const uint64_t budget = SparseSolver_cache_budget();
  // An oversized record first loses its real factor, then its complex one if still too big; the
  // pattern alone may fit.
  if (SparseAnalysis_byte_size(a) > budget) Drop_real(a);
  if (SparseAnalysis_byte_size(a) > budget) Drop_complex(a);
  const uint64_t size = SparseAnalysis_byte_size(a);
  if (size > budget) {
    SparseAnalysis_destroy(a);
    return;
  }
  // Evicts oldest first. The loop ends because size alone fits the budget: with 32 MiB allowed, 30
  // held and 5 arriving, dropping an oldest record of 4 leaves 31.
  while (c->count > 0 && (c->count >= kMaxRecords || c->total_bytes + size > budget)) {
    c->total_bytes -= SparseAnalysis_byte_size(c->cache_entries[0]);
    SparseAnalysis_destroy(c->cache_entries[0]);
    Remove_at(c, 0);
  }
  if (c->count == c->capacity) {
    void* p = Heap_realloc(c->cache_entries, kMaxRecords * sizeof(SparseAnalysis*));
    if (!p) {
      SparseAnalysis_destroy(a);
      return;
    }
    c->cache_entries = static_cast<SparseAnalysis**>(p);
    c->capacity = kMaxRecords;
  }
  c->cache_entries[c->count++] = a;
  c->total_bytes += size;
}

void SparseSolver_release(SparseAnalysis* a) {
  if (!a) return;
  // Without a stored pattern SparseSolver_cache_take could never match the record, so it is not
  // kept.
  if (!t_cache_enabled || a->pattern_row_starts.size == 0) {
    SparseAnalysis_destroy(a);
    return;
  }
  SparseSolver_cache_store(SparseSolver_thread_cache(), a);
}

}  // namespace brim

// The sparse Cholesky solver behind the chart unfolds: a symbolic analysis
// of a symmetric pattern (fill-reducing order, elimination tree,
// supernodes, factor structure, a schedule of independent subtrees), the
// real and complex Hermitian supernodal factorisations into that record,
// the triangular solves, and a per-thread cache of finished records.
//
// Ownership: a SparseAnalysis belongs to its caller between
// SparseSolver_analyze_cached and SparseSolver_release (or
// SparseAnalysis_destroy); after release it belongs to the releasing
// thread's cache. Nothing in a record points at the caller's arrays.
//
// Cache budget, per thread and for the life of the thread: 8 MiB on a pool
// worker, 32 MiB on any other thread, at most 16 records, oldest evicted
// first and numeric parts dropped before a record itself.
#pragma once

#include <complex>
#include <cstdint>

namespace brim {

// A growable owned array from the engine heap; `capacity` counts towards
// a record's byte size.
template <class T>
struct SparseVector {
  T* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  T& operator[](uint64_t i) { return data[i]; }
  const T& operator[](uint64_t i) const { return data[i]; }
};

using SparseComplex = std::complex<double>;

struct SparseAnalysis {
  uint32_t n;
  int32_t n_free;
  SparseVector<int32_t> factor_to_row;
  SparseVector<int32_t> row_to_factor;  // -1 for a fixed row
  SparseVector<int32_t> supernode_start;
  SparseVector<int32_t> row_start;
  SparseVector<int32_t> supernode_rows;
  SparseVector<uint64_t> value_start;
  SparseVector<int32_t> column_supernode;
  SparseVector<int64_t> entry_slot;         // -1: entry not stored
  SparseVector<uint64_t> fixed_diagonal;    // entry of each fixed row's diagonal
  uint64_t max_height;
  uint64_t max_width;
  SparseVector<int32_t> task_start;         // empty without a schedule
  SparseVector<int32_t> task_supernodes;
  SparseVector<int32_t> top_supernodes;
  SparseVector<int32_t> supernode_task;     // -1 for a top supernode
  SparseVector<int32_t> subtree_limit;
  SparseVector<int32_t> boundary_start;
  SparseVector<int32_t> boundary_rows;
  SparseVector<int32_t> boundary_slot;      // parallel to supernode_rows
  double work_estimate;
  SparseVector<double> real_values;
  SparseVector<SparseComplex> complex_values;
  int32_t laplacian_state;  // 0 not tried, 1 factored, -1 failed
  uint64_t pattern_hash;
  SparseVector<uint32_t> pattern_row_starts;  // non-empty: cacheable
  SparseVector<uint32_t> pattern_columns;
  SparseVector<uint8_t> pattern_free;
  SparseVector<double> complex_re_copy, complex_im_copy;
  SparseVector<double> real_copy;
  uint8_t complex_valid;
  uint8_t real_valid;
};

// Work estimates above this get the subtree schedule and the parallel
// factorisation; value operations of a solve above kSparseParallelSolveWork
// use the schedule too.
inline constexpr double kSparseParallelWork = 15000000.0;
inline constexpr double kSparseParallelSolveWork = 4000000.0;

// ------------------------------------------------------------ analysis

// Analyses the pattern of n rows (row_starts: n + 1 offsets into columns)
// with an optional free mask (nonzero = free; null = all free). Fixed rows
// stay out of the factor and are solved by their diagonal. Patterns of 8 to
// 65,536 rows and at most 2^20 entries are looked up in, and later offered
// to, the calling thread's cache; a hit comes back with laplacian_state 0
// and whatever factors it kept. Null when a fixed row has no diagonal, an
// index count passes the 32-bit limit, or memory runs out; nothing is then
// left allocated.
[[nodiscard]] SparseAnalysis* SparseSolver_analyze_cached(uint32_t n, const uint32_t* row_starts,
                                                          const uint32_t* column_indices, const uint8_t* free_mask);
// Frees every vector of the record and the record; null does nothing.
void SparseAnalysis_destroy(SparseAnalysis* a);
// The record's own size plus the reserved bytes of every vector it owns.
uint64_t SparseAnalysis_byte_size(const SparseAnalysis* a);

// Test hook: the largest index count the analysis admits (2^31 - 1 by
// default; 0 restores it). Returns the previous limit. Process-wide.
uint64_t SparseSolver_set_index_limit(uint64_t limit);

// ------------------------------------------------------------ factorisation

// Real factor L·Lᵀ of the values (one per input entry). Equal values on a
// cacheable record that is already factored return at once. 1 or 0 (a
// pivot that is not positive and finite, or no memory).
[[nodiscard]] int SparseSolver_factor_real(SparseAnalysis* a, const double* values);
// Complex factor L·Lᴴ of the Hermitian matrix re + i·im given on both
// triangles. 1 or 0, as above.
[[nodiscard]] int SparseSolver_factor_hermitian(SparseAnalysis* a, const double* re, const double* im);

// ------------------------------------------------------------ solves

// Complex solve of the factored Hermitian system: b and x hold n {u, v}
// pairs (u + i·v), fixed rows solved as b / re[diagonal]. 1 when every
// output number is finite; 0 for a fixed diagonal that is not positive.
[[nodiscard]] int SparseSolver_solve(const SparseAnalysis* a, const double* re, const double* b, double* x);
// Real solve of k right-hand sides in place (column j at x + j * n) with
// the real factor; fixed rows keep their values. 0 only on no memory.
[[nodiscard]] int SparseSolver_solve_real(const SparseAnalysis* a, double* x, uint32_t k);

// ------------------------------------------------------------ cache

struct SparseSolverCache {
  SparseAnalysis** cache_entries;  // oldest first
  uint32_t count;
  uint32_t capacity;
  uint64_t total_bytes;
  ~SparseSolverCache();
};

// The calling thread's cache, made on first use; null once the thread's
// cache has been torn down at thread end.
SparseSolverCache* SparseSolver_thread_cache();
// 1 while the calling thread may cache (cleared when its cache is torn down).
int SparseSolver_cache_enabled();
// The byte budget of the calling thread.
uint64_t SparseSolver_cache_budget();
// A record of exactly this pattern and free mask (null mask: all free)
// removed from the cache, or null.
SparseAnalysis* SparseSolver_cache_take(SparseSolverCache* cache, uint32_t n, const uint32_t* row_starts,
                                        const uint32_t* column_indices, const uint8_t* free_mask, uint64_t key);
// Takes ownership of the record: keeps it (perhaps without its numeric
// parts) or destroys it.
void SparseSolver_cache_store(SparseSolverCache* cache, SparseAnalysis* a);
// Hands a record back: to the calling thread's cache when it is enabled and
// the record cacheable, else destroyed. Null does nothing.
void SparseSolver_release(SparseAnalysis* a);

}  // namespace brim

// The per-thread cache: budgets, the record limit, dropping numeric parts,
// records taken back, and records freed when their thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/sparse/sparse_systems.h"
#include "uv/sparse/uv_sparse.h"

namespace brim {
namespace {

using test::CsrSystem;

// Runs body once on a pool worker; false when the loop ran as one call
// (no pool on this processor set).
template <class Body>
bool On_pool_worker(Body&& body) {
  // The first worker to arrive takes the claim and runs the body; the finished flag then ends the
  // issuing thread's wait.
  std::atomic<int> claimed{0}, finished{0};
  std::atomic<int> inline_run{0};
  Parallel_tasks(Parallel_thread_count(), [&](uint32_t, uint64_t lo, uint64_t hi) {
    // A range of several items means that the loop was not split into tasks, so the body is left
    // out and the caller gets false.
    if (hi - lo > 1) {
      inline_run = 1;
      return;
    }
    if (Parallel_worker_index() >= 0) {
      // The exchange returns the old value, so only the first worker sees 0 and the others leave
      // at once.
      if (!claimed.exchange(1)) {
        body();
        finished = 1;
      }
      return;
    }
    // The issuing thread waits so that a worker gets a task.
    for (int i = 0; i < 5000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // If no worker turns up, the issuing thread gives up after 5000 sleeps of a millisecond, the
  // claim stays 0 and the caller can skip its test.
  return !inline_run && claimed;
}

// Empties the calling thread's cache.
void Clear_cache() {
  SparseSolverCache* c = SparseSolver_thread_cache();
  while (c->count > 0) {
    // Entry 0 goes first and the rest move down one place, so the array stays packed and the count
    // stays right after every round.
    SparseAnalysis_destroy(c->cache_entries[0]);
    for (uint32_t i = 1; i < c->count; ++i) c->cache_entries[i - 1] = c->cache_entries[i];
    --c->count;
  }
  c->total_bytes = 0;
}

// Grows one vector's reserved block so the record's byte size reaches
// `bytes` (the contents stay).
template <class T>
void Inflate(SparseAnalysis* a, SparseVector<T>* v, uint64_t bytes) {
  const uint64_t now = SparseAnalysis_byte_size(a);
  ASSERT_GT(bytes, now);
  // The byte size follows capacity, not size, so a larger reserved block is enough. The division
  // rounds down, which leaves the record less than one element short of the target.
  const uint64_t capacity = v->capacity + (bytes - now) / sizeof(T);
  // The block comes from the same heap that frees the old one, since the record will later free it
  // as its own.
  T* p = static_cast<T*>(Heap_alloc_array(capacity, sizeof(T)));
  ASSERT_NE(p, nullptr);
  std::copy(v->data, v->data + v->size, p);
  Heap_free(v->data);
  v->data = p;
  v->capacity = capacity;
}

// Fills both the real and the Hermitian factor, so the system needs imaginary values too. The
// caller owns the record and must release or destroy it.
SparseAnalysis* Factored(const CsrSystem& s) {
  SparseAnalysis* a = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(SparseSolver_factor_real(a, s.re.data()), 1);
  EXPECT_EQ(SparseSolver_factor_hermitian(a, s.re.data(), s.im.data()), 1);
  return a;
}

TEST(SparseCache, BudgetsFollowTheThreadKind) {
  EXPECT_EQ(SparseSolver_cache_budget(), 32ull << 20);
  // The value is carried out of the worker and checked on the test thread: 8 MiB there against 32
  // MiB here.
  uint64_t worker_budget = 0;
  if (!On_pool_worker([&] { worker_budget = SparseSolver_cache_budget(); })) GTEST_SKIP() << "no pool";
  EXPECT_EQ(worker_budget, 8ull << 20);
}

TEST(SparseCache, TakenRecordKeepsFactorsButNotTheLaplacianState) {
  Clear_cache();
  const CsrSystem s = test::Grid_conformal(6, 5, 1);
  SparseAnalysis* a = Factored(s);
  a->laplacian_state = 1;
  SparseSolver_release(a);
  SparseSolverCache* c = SparseSolver_thread_cache();
  ASSERT_EQ(c->count, 1u);
  EXPECT_EQ(c->total_bytes, SparseAnalysis_byte_size(a));
  SparseAnalysis* b = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  ASSERT_EQ(b, a);
  // Taking a record moves it out of the cache, so its count and bytes go down until it is released
  // again.
  EXPECT_EQ(c->count, 0u);
  EXPECT_EQ(c->total_bytes, 0u);
  EXPECT_EQ(b->laplacian_state, 0);
  EXPECT_EQ(b->real_valid, 1);
  EXPECT_EQ(b->complex_valid, 1);
  // The copies of the factored values stay with the factors; they are what a later factor call
  // compares its input with.
  EXPECT_EQ(b->real_copy.size, s.re.size());
  EXPECT_EQ(b->complex_im_copy.size, s.im.size());
  SparseAnalysis_destroy(b);
}

TEST(SparseCache, SeventeenthRecordEvictsTheOldest) {
  Clear_cache();
  // Sizes start at 8 because smaller patterns are not cacheable. Of the 17 sizes 8 to 24, the
  // first is evicted, so slot i holds 9 + i rows.
  for (uint32_t n = 8; n < 8 + 17; ++n) {
    const CsrSystem s = test::Grid_laplacian(n, 1, 1.0);
    SparseSolver_release(SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr));
  }
  SparseSolverCache* c = SparseSolver_thread_cache();
  ASSERT_EQ(c->count, 16u);
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(c->cache_entries[i]->n, 9 + i);
    bytes += SparseAnalysis_byte_size(c->cache_entries[i]);
  }
  EXPECT_EQ(c->total_bytes, bytes);
  Clear_cache();
}

TEST(SparseCache, TwoMasksAreTwoEntries) {
  Clear_cache();
  const CsrSystem s = test::Grid_laplacian(5, 5, 1.0);
  std::vector<uint8_t> mask(s.n, 1);
  mask[0] = 0;
  SparseSolver_release(SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr));
  SparseSolver_release(SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), mask.data()));
  SparseSolverCache* c = SparseSolver_thread_cache();
  ASSERT_EQ(c->count, 2u);
  // Entries stand in the order of their release, so the unmasked record comes first.
  EXPECT_EQ(c->cache_entries[0]->n_free, 25);
  EXPECT_EQ(c->cache_entries[1]->n_free, 24);
  Clear_cache();
}

TEST(SparseCache, OverBudgetRecordIsDestroyedAndTheCacheUnchanged) {
  Clear_cache();
  const CsrSystem small = test::Grid_laplacian(4, 4, 1.0);
  SparseSolver_release(SparseSolver_analyze_cached(small.n, small.rows.data(), small.cols.data(), nullptr));
  SparseSolverCache* c = SparseSolver_thread_cache();
  const uint64_t bytes = c->total_bytes;
  const CsrSystem s = test::Grid_conformal(9, 9, 2);
  SparseAnalysis* a = Factored(s);
  // The row list is part of the structure, so dropping the factors cannot bring these 33 MiB under
  // the 32 MiB budget. The record is gone after the release and must not be read.
  Inflate(a, &a->supernode_rows, (33ull << 20));
  SparseSolver_release(a);  // too big even without its factors
  EXPECT_EQ(c->count, 1u);
  EXPECT_EQ(c->total_bytes, bytes);
  EXPECT_EQ(c->cache_entries[0]->n, small.n);
  Clear_cache();
}

TEST(SparseCache, TenMebibyteRecordLosesItsNumericPartsOnlyOnAPoolWorker) {
  Clear_cache();
  const CsrSystem s = test::Grid_conformal(9, 9, 3);
  // Elsewhere: kept whole.
  SparseAnalysis* a = Factored(s);
  Inflate(a, &a->real_values, 10ull << 20);
  SparseSolver_release(a);
  SparseSolverCache* c = SparseSolver_thread_cache();
  ASSERT_EQ(c->count, 1u);
  EXPECT_EQ(c->cache_entries[0]->real_valid, 1);
  // The tolerance covers the rounding in the inflated capacity.
  EXPECT_NEAR(static_cast<double>(c->total_bytes), 10.0 * (1 << 20), 16.0);
  Clear_cache();
  // On a pool worker: the real factor goes, which is enough.
  const bool ran = On_pool_worker([&] {
    SparseSolverCache* wc = SparseSolver_thread_cache();
    // A pool worker may already hold records from earlier work, so the count is checked relative
    // to this one and the new record is looked up at the end.
    const uint32_t before = wc->count;
    SparseAnalysis* b = Factored(s);
    Inflate(b, &b->real_values, 10ull << 20);
    SparseSolver_release(b);
    EXPECT_EQ(wc->count, before + 1);
    SparseAnalysis* kept = wc->cache_entries[wc->count - 1];
    EXPECT_EQ(kept->real_valid, 0);
    EXPECT_EQ(kept->real_values.capacity, 0u);
    EXPECT_EQ(kept->real_copy.capacity, 0u);
    EXPECT_EQ(kept->complex_valid, 1);
    EXPECT_LE(wc->total_bytes, 8ull << 20);
    // And the complex factor goes too when the real one is not enough.
    SparseAnalysis* d = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
    EXPECT_EQ(d, kept);
    // The real factor was dropped above and is made again, so that the release has both to choose
    // from.
    EXPECT_EQ(SparseSolver_factor_real(d, s.re.data()), 1);
    // The surplus now sits in the complex values, so dropping the real factor first does not help
    // and both must go.
    Inflate(d, &d->complex_values, 10ull << 20);
    SparseSolver_release(d);
    kept = wc->cache_entries[wc->count - 1];
    EXPECT_EQ(kept->real_valid, 0);
    EXPECT_EQ(kept->complex_valid, 0);
    EXPECT_EQ(kept->complex_values.capacity, 0u);
    Clear_cache();
  });
  if (!ran) GTEST_SKIP() << "no pool worker on this processor set";
}

// Records cached on a thread go with it (LeakSanitizer checks the sanitizer
// build); releasing there afterwards would destroy them at once.
TEST(SparseCache, EndedThreadFreesItsRecords) {
  const CsrSystem s = test::Grid_conformal(8, 8, 4);
  std::atomic<uint32_t> held{0};
  std::thread t([&] {
    // Three grids of 36, 42 and 48 rows and one factored chart make four different patterns, hence
    // four records. The count is read while the thread still runs.
    for (uint32_t k = 0; k < 3; ++k) {
      const CsrSystem g = test::Grid_laplacian(6 + k, 6, 1.0);
      SparseSolver_release(SparseSolver_analyze_cached(g.n, g.rows.data(), g.cols.data(), nullptr));
    }
    SparseSolver_release(Factored(s));
    held = SparseSolver_thread_cache()->count;
  });
  t.join();
  EXPECT_EQ(held.load(), 4u);
  // This thread's cache never saw them.
  SparseAnalysis* a = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  ASSERT_NE(a, nullptr);
  // A record taken from a cache would bring its valid factor along; a fresh analysis has none.
  EXPECT_EQ(a->real_valid, 0);
  SparseAnalysis_destroy(a);
}

}  // namespace
}  // namespace brim

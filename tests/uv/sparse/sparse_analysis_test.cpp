// The symbolic analysis: fixed rows, cacheability limits, supernode shapes,
// the factor structure against a dense symbolic elimination, cache hits and
// the 32-bit index limit.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#pragma GCC diagnostic pop

#include <algorithm>
#include <numeric>
#include <set>

#include "runtime/parallel/parallel.h"
#include "uv/sparse/sparse_systems.h"
#include "uv/sparse/uv_sparse.h"
#include "uv/sparse/uv_sparse_internal.h"

namespace brim {
namespace {

using test::CsrSystem;

// Runs the symbolic analysis on generated sparsity patterns and checks the returned record against
// hand-worked counts, Eigen's ordering and a dense elimination. A pattern goes in as row offsets
// and column indices, with an optional mask in which zero marks a fixed row; no matrix values take
// part. The caller owns the record it gets back. Most tests give it to this guard, which destroys
// it on every way out, including the early return of a failed ASSERT, while the cache test
// releases records and asks for them again.
struct AnalysisScope {
  SparseAnalysis* a;
  ~AnalysisScope() { SparseAnalysis_destroy(a); }
};

// Row i occupies entries i * n to (i + 1) * n, with columns ascending, so the pattern has n * n
// entries. The value arrays stay empty, which is enough for the analysis but not for a
// factorisation.
CsrSystem Dense_pattern(uint32_t n) {
  CsrSystem s;
  s.n = n;
  s.rows.assign(n + 1, 0);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) s.cols.push_back(j);
    s.rows[i + 1] = s.rows[i] + n;
  }
  return s;
}

// Offsets 0..n and columns 0..n-1 together put the single entry (r, r) in each row r, so no column
// has anything to eliminate and no fill can arise.
CsrSystem Diagonal_pattern(uint32_t n) {
  CsrSystem s;
  s.n = n;
  s.rows.resize(n + 1);
  std::iota(s.rows.begin(), s.rows.end(), 0u);
  s.cols.resize(n);
  std::iota(s.cols.begin(), s.cols.end(), 0u);
  return s;
}

// The rows of every factor column by plain symbolic elimination on a dense
// boolean matrix in factor order.
std::vector<std::set<int32_t>> Dense_symbolic(const SparseAnalysis* a, const CsrSystem& s) {
  const int32_t nf = a->n_free;
  std::vector<std::vector<uint8_t>> m(nf, std::vector<uint8_t>(nf, 0));
  for (uint32_t r = 0; r < s.n; ++r) {
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      // Entries move to factor positions here, so the elimination runs in the order the analysis
      // chose. A fixed row maps to -1 and its entries drop out; setting both mirrored cells makes
      // an entry stored on one side only count for both.
      const int32_t i = a->row_to_factor[r], j = a->row_to_factor[s.cols[e]];
      if (i >= 0 && j >= 0) m[i][j] = m[j][i] = 1;
    }
  }
  // Eliminating column k connects every pair of later rows that have an entry in it. If rows 4 and
  // 7 both meet column 2, then (7, 4) becomes filled and is seen when column 4 is eliminated. The
  // triple loop is cubic in the free rows, so it suits small systems only.
  for (int32_t k = 0; k < nf; ++k) {
    for (int32_t i = k + 1; i < nf; ++i) {
      if (!m[i][k]) continue;
      for (int32_t j = k + 1; j <= i; ++j)
        if (m[j][k]) m[i][j] = m[j][i] = 1;
    }
  }
  // Each set starts with the column's own diagonal, even where the pattern has none, because the
  // supernode row lists it is compared with begin with the supernode's own columns.
  std::vector<std::set<int32_t>> cols(nf);
  for (int32_t j = 0; j < nf; ++j)
    for (int32_t i = j; i < nf; ++i)
      if (m[i][j] || i == j) cols[j].insert(i);
  return cols;
}

// The fill-reducing order is Eigen's approximate minimum degree of the
// symmetrised pattern, whether the pattern is symmetric already (as every
// chart system is), lacks mirrored entries, or repeats and shuffles them.
TEST(SparseAnalysis, OrderIsEigensMinimumDegreeOfTheSymmetrisedPattern) {
  struct Case {
    const char* name;
    CsrSystem s;
    bool drop_upper;  // keep only entries at or below the diagonal
    bool shuffle;     // reverse each row and repeat its first entry
    bool drop_lower;  // keep only entries at or above the diagonal
  };
  const Case cases[] = {
      {"grid", test::Grid_laplacian(23, 17, 0.5), false, false, false},
      {"random", test::Random_spd(700, 6, 11), false, false, false},
      {"conformal", test::Grid_conformal(19, 13, 5), false, false, false},
      {"lower half", test::Random_spd(500, 8, 3), true, false, false},
      {"shuffled", test::Grid_laplacian(15, 31, 0.5), false, true, false},
      {"upper half", test::Random_spd(500, 8, 5), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.s.n);
    // The ordering takes compressed arrays with 64-bit offsets. They are built row by row next to
    // Eigen's triplets, so that both sides receive the same filtered entries.
    std::vector<int64_t> offsets{0};
    std::vector<int32_t> columns;
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> peer(n, n);
    std::vector<Eigen::Triplet<double, int>> entries;
    for (int32_t r = 0; r < n; ++r) {
      std::vector<int32_t> row;
      for (uint32_t e = c.s.rows[r]; e < c.s.rows[r + 1]; ++e) {
        const int32_t col = static_cast<int32_t>(c.s.cols[e]);
        if ((!c.drop_upper || col <= r) && (!c.drop_lower || col >= r)) row.push_back(col);
      }
      // Columns 2, 3, 7 become 7, 3, 2, 7, which gives the ordering both unsorted and duplicate
      // input.
      if (c.shuffle && !row.empty()) {
        std::reverse(row.begin(), row.end());
        row.push_back(row.front());
      }
      // The triplet is (col, r), so row r of the pattern becomes column r of Eigen's column-major
      // matrix. Duplicates are summed by setFromTriplets, and since each value is 1.0 no sum can
      // cancel to zero.
      for (const int32_t col : row) columns.push_back(col), entries.emplace_back(col, r, 1.0);
      offsets.push_back(static_cast<int64_t>(columns.size()));
    }
    peer.setFromTriplets(entries.begin(), entries.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> expected;
    Eigen::AMDOrdering<int>()(peer, expected);
    std::vector<int32_t> order(static_cast<size_t>(n));
    ASSERT_TRUE(Sparse_amd_order(n, offsets.data(), columns.data(), order.data()));
    // Minimum degree meets many ties, so equality at every position needs the same tie-breaking as
    // Eigen and not just an equally good order.
    for (int32_t p = 0; p < n; ++p) ASSERT_EQ(order[p], expected.indices()[p]) << "position " << p;
  }
}

TEST(SparseAnalysis, FixedRowsKeepTheirLastDiagonalAndNoSlots) {
  // Rows 1 and 3 fixed; row 3 has two diagonal entries (the last counts).
  CsrSystem s = test::Grid_laplacian(3, 3, 1.0);
  std::vector<uint8_t> free(s.n, 1);
  // Two of the nine rows are fixed, which leaves the 7 free rows expected below.
  free[1] = free[3] = 0;
  // A second diagonal in row 3, after the others.
  s.cols.insert(s.cols.begin() + s.rows[4], 3);
  // The insertion lengthened row 3 by one entry, so every offset from the end of row 3 onwards
  // moves up by one. Offsets up to rows[3] still hold.
  for (uint32_t r = 4; r <= s.n; ++r) ++s.rows[r];
  AnalysisScope as{SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), free.data())};
  ASSERT_NE(as.a, nullptr);
  EXPECT_EQ(as.a->n_free, 7);
  ASSERT_EQ(as.a->fixed_diagonal.size, 2u);
  // The fixed diagonals are recorded as entry indices, in row order. For row 3 the expected index
  // is the entry just before rows[4], which is the inserted one.
  uint64_t diag1 = 0;
  for (uint32_t e = s.rows[1]; e < s.rows[2]; ++e)
    if (s.cols[e] == 1) diag1 = e;
  EXPECT_EQ(as.a->fixed_diagonal[0], diag1);
  EXPECT_EQ(as.a->fixed_diagonal[1], uint64_t{s.rows[4] - 1});
  EXPECT_EQ(s.cols[as.a->fixed_diagonal[1]], 3u);
  for (uint32_t r = 0; r < s.n; ++r) {
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      // An entry is left out of the factor when either its row or its column is fixed. That
      // includes the fixed diagonals themselves, which are reached through their own list and not
      // through a slot.
      const bool touches_fixed = !free[r] || !free[s.cols[e]];
      if (touches_fixed) {
        EXPECT_EQ(as.a->entry_slot[e], -1) << r << "," << s.cols[e];
      }
    }
  }
  EXPECT_EQ(as.a->row_to_factor[1], -1);
  EXPECT_EQ(as.a->row_to_factor[3], -1);
}

TEST(SparseAnalysis, FixedRowWithoutDiagonalGivesNone) {
  // Row 2 of a path: entries (2,1) and (2,3) only.
  CsrSystem s;
  s.n = 4;
  s.rows = {0, 2, 5, 7, 9};
  s.cols = {0, 1, 0, 1, 2, 1, 3, 2, 3};
  // Fixing row 2 makes its missing diagonal matter, and the whole analysis gives null.
  std::vector<uint8_t> free = {1, 1, 0, 1};
  EXPECT_EQ(SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), free.data()), nullptr);
  // Now row 3 is the fixed one and has its diagonal. Row 2 still lacks one but is free, and the
  // analysis accepts that.
  free = {1, 1, 1, 0};
  AnalysisScope ok{SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), free.data())};
  EXPECT_NE(ok.a, nullptr);
}

TEST(SparseAnalysis, SizesOutsideTheCacheRangeAreNeverCacheable) {
  struct Case {
    const char* name;
    CsrSystem s;
    bool cacheable;
  };
  // 2^20 + 1 entries: a 1024 x 1024 dense block plus one diagonal row.
  CsrSystem big;
  // With 1025 rows the size is well inside the row range, so only the count of 1024 * 1024 + 1 =
  // 1048577 entries can make this pattern uncacheable.
  big.n = 1025;
  big.rows.assign(1026, 0);
  for (uint32_t i = 0; i < 1024; ++i) {
    for (uint32_t j = 0; j < 1024; ++j) big.cols.push_back(j);
    big.rows[i + 1] = big.rows[i] + 1024;
  }
  big.cols.push_back(1024);
  big.rows[1025] = big.rows[1024] + 1;
  std::vector<Case> cases;
  // The diagonal cases sit on both sides of each row limit: 8 and 65536 are the smallest and
  // largest cacheable sizes, 7 and 65537 their neighbours outside.
  cases.push_back({"n=7", Diagonal_pattern(7), false});
  cases.push_back({"n=8", Diagonal_pattern(8), true});
  cases.push_back({"n=65536", Diagonal_pattern(65536), true});
  cases.push_back({"n=65537", Diagonal_pattern(65537), false});
  cases.push_back({"2^20+1 entries", big, false});
  for (const Case& c : cases) {
    AnalysisScope as{SparseSolver_analyze_cached(c.s.n, c.s.rows.data(), c.s.cols.data(), nullptr)};
    ASSERT_NE(as.a, nullptr) << c.name;
    // An uncacheable pattern is still analysed; the record just keeps no copy of the pattern, and
    // that empty copy is what shows it.
    EXPECT_EQ(as.a->pattern_row_starts.size != 0, c.cacheable) << c.name;
  }
}

TEST(SparseAnalysis, DiagonalPatternHasOneSupernodePerColumn) {
  const CsrSystem s = Diagonal_pattern(50);
  AnalysisScope as{SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr)};
  ASSERT_NE(as.a, nullptr);
  // Fifty supernodes need 51 starts, the last one being the end. Each is one column wide and one
  // row high, and each adds 1 to the work estimate.
  ASSERT_EQ(as.a->supernode_start.size, 51u);
  for (int32_t s2 = 0; s2 <= 50; ++s2) EXPECT_EQ(as.a->supernode_start[s2], s2);
  EXPECT_EQ(as.a->max_height, 1u);
  EXPECT_EQ(as.a->work_estimate, 50.0);
}

TEST(SparseAnalysis, DenseRowsFormAChainOfCappedSupernodes) {
  const CsrSystem s = Dense_pattern(300);
  AnalysisScope as{SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr)};
  ASSERT_NE(as.a, nullptr);
  // All 300 columns nest, so only the width cap splits them: 128 + 128 + 44 = 300. Their row lists
  // are 300, 172 and 44 long.
  ASSERT_EQ(as.a->supernode_start.size, 4u);
  EXPECT_EQ(as.a->supernode_start[1] - as.a->supernode_start[0], 128);
  EXPECT_EQ(as.a->supernode_start[2] - as.a->supernode_start[1], 128);
  EXPECT_EQ(as.a->supernode_start[3] - as.a->supernode_start[2], 44);
  // A chain: every supernode's rows run to the last column.
  for (int s2 = 0; s2 < 3; ++s2) {
    EXPECT_EQ(as.a->row_start[s2 + 1] - as.a->row_start[s2], 300 - as.a->supernode_start[s2]);
    EXPECT_EQ(as.a->supernode_rows[as.a->row_start[s2 + 1] - 1], 299);
  }
  EXPECT_EQ(as.a->max_height, 300u);
  EXPECT_EQ(as.a->max_width, 128u);
}

TEST(SparseAnalysis, StructureMatchesDenseSymbolicElimination) {
  struct Case {
    const char* name;
    CsrSystem s;
    std::vector<uint8_t> free;
  };
  std::vector<Case> cases;
  cases.push_back({"grid 9x7", test::Grid_laplacian(9, 7, 0.1), {}});
  cases.push_back({"random 120", test::Random_spd(120, 4, 7), {}});
  CsrSystem g = test::Grid_laplacian(8, 8, 0.1);
  std::vector<uint8_t> mask(64, 1);
  // Every fifth row from 0 to 60 is fixed, 13 in all, which leaves 51 free rows.
  for (uint32_t i = 0; i < 64; i += 5) mask[i] = 0;
  cases.push_back({"grid 8x8 with fixed rows", g, mask});
  for (const Case& c : cases) {
    AnalysisScope as{SparseSolver_analyze_cached(c.s.n, c.s.rows.data(), c.s.cols.data(),
                                                 c.free.empty() ? nullptr : c.free.data())};
    ASSERT_NE(as.a, nullptr) << c.name;
    const SparseAnalysis* a = as.a;
    const auto expected = Dense_symbolic(a, c.s);
    for (int32_t col = 0; col < a->n_free; ++col) {
      const int32_t sn = a->column_supernode[col];
      const int32_t first = a->supernode_start[sn];
      std::set<int32_t> got;
      // A supernode stores one row list for all its columns, and a column owns the part from its
      // own diagonal down. With first column 10 and rows 10, 11, 12, 20, column 11 gets 11, 12,
      // 20. Set equality also fails on surplus rows, so columns of different structure may not be
      // merged.
      for (int32_t i = a->row_start[sn] + (col - first); i < a->row_start[sn + 1]; ++i) got.insert(a->supernode_rows[i]);
      EXPECT_EQ(got, expected[col]) << c.name << " column " << col;
    }
    // factor_to_row and row_to_factor are inverse permutations of the free rows.
    for (int32_t col = 0; col < a->n_free; ++col) EXPECT_EQ(a->row_to_factor[a->factor_to_row[col]], col);
    // Every supernode's parent (first row below its columns) comes later: postorder.
    for (uint64_t sn = 0; sn + 1 < a->supernode_start.size; ++sn) {
      const int32_t w = a->supernode_start[sn + 1] - a->supernode_start[sn];
      // More rows than columns means that something lies below the diagonal block; the row at
      // offset w is the first such one, and its supernode is the parent. A root has none and is
      // skipped.
      if (a->row_start[sn + 1] - a->row_start[sn] > w) {
        EXPECT_GT(a->column_supernode[a->supernode_rows[a->row_start[sn] + w]], static_cast<int32_t>(sn));
      }
    }
  }
}

TEST(SparseAnalysis, SamePatternComesBackFromTheCacheAnotherMaskDoesNot) {
  const CsrSystem s = test::Grid_laplacian(6, 5, 1.0);
  SparseAnalysis* first = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  ASSERT_NE(first, nullptr);
  // The rest of the test needs a cacheable pattern, which 30 rows are.
  ASSERT_NE(first->pattern_row_starts.size, 0u);
  SparseSolver_release(first);
  SparseAnalysis* second = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  EXPECT_EQ(second, first);
  std::vector<uint8_t> mask(s.n, 1);
  mask[4] = 0;
  SparseAnalysis* masked = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), mask.data());
  ASSERT_NE(masked, nullptr);
  // The same pattern with another mask must not match, since fixing a row changes the free rows
  // and with them the whole factor structure.
  EXPECT_NE(masked, second);
  EXPECT_EQ(masked->n_free, static_cast<int32_t>(s.n) - 1);
  SparseSolver_release(second);
  SparseSolver_release(masked);
  // Both are held now, as separate entries; each comes back for its mask.
  SparseAnalysis* again = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), mask.data());
  EXPECT_EQ(again, masked);
  SparseAnalysis* plain = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  EXPECT_EQ(plain, first);
  // Destroying instead of releasing keeps these two records out of the cache.
  SparseAnalysis_destroy(again);
  SparseAnalysis_destroy(plain);
}

// Patterns whose index counts pass the limit are refused before their
// arrays are sized: here the limit is lowered to stand in for 2^31 - 1.
TEST(SparseAnalysis, IndexCountsPastTheLimitGiveNone) {
  const CsrSystem s = Dense_pattern(40);  // 1600 entries, 820 factor rows
  struct Case {
    uint64_t limit;
    bool ok;
  };
  for (const Case c : {Case{2000, true}, Case{1599, false}, Case{819, false}, Case{39, false}}) {
    SparseSolver_set_index_limit(c.limit);
    SparseAnalysis* a = SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
    // The limit goes back before anything is checked, so that later analyses run under the normal
    // one.
    SparseSolver_set_index_limit(0);
    EXPECT_EQ(a != nullptr, c.ok) << c.limit;
    // The accepted record is destroyed, not released, so that the calls with lower limits cannot
    // be answered from the cache. In the refused cases this receives null.
    SparseAnalysis_destroy(a);
  }
  // The reduced pattern counts, not the input: 30 fixed rows leave 100 entries.
  std::vector<uint8_t> mask(40, 0);
  for (int i = 0; i < 10; ++i) mask[i] = 1;
  CsrSystem d = s;
  SparseSolver_set_index_limit(1000);
  SparseAnalysis* a = SparseSolver_analyze_cached(d.n, d.rows.data(), d.cols.data(), mask.data());
  SparseSolver_set_index_limit(0);
  EXPECT_NE(a, nullptr);
  SparseAnalysis_destroy(a);
}

TEST(SparseAnalysis, LargePatternsGetAScheduleOfWholeSubtrees) {
  const CsrSystem s = test::Grid_laplacian(200, 200, 0.01);
  AnalysisScope as{SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr)};
  ASSERT_NE(as.a, nullptr);
  const SparseAnalysis* a = as.a;
  // Below this amount of work there need be no schedule, so the test first makes sure that the
  // grid is large enough.
  ASSERT_GT(a->work_estimate, kSparseParallelWork);
  // Between 3 and 33 starts means 2 to 32 tasks, as the last start is the end.
  ASSERT_GE(a->task_start.size, 3u);
  EXPECT_LE(a->task_start.size, 33u);
  const uint64_t ns = a->supernode_start.size - 1;
  uint64_t in_tasks = 0;
  for (uint64_t t = 0; t + 1 < a->task_start.size; ++t) {
    for (int32_t q = a->task_start[t]; q < a->task_start[t + 1]; ++q) {
      const int32_t sn = a->task_supernodes[q];
      // The map back from supernode to task must agree with the list, which also rules out one
      // supernode appearing in two tasks.
      EXPECT_EQ(a->supernode_task[sn], static_cast<int32_t>(t));
      // A supernode's parent inside the subtree limit belongs to the same task.
      const int32_t w = a->supernode_start[sn + 1] - a->supernode_start[sn];
      if (a->row_start[sn + 1] - a->row_start[sn] > w) {
        const int32_t row = a->supernode_rows[a->row_start[sn] + w];
        // A parent row at or past the subtree limit lies outside the subtree. Its supernode then
        // has task -1, meaning that it belongs to the top part and to no task.
        const int32_t expected = row < a->subtree_limit[sn] ? static_cast<int32_t>(t) : -1;
        EXPECT_EQ(a->supernode_task[a->column_supernode[row]], expected);
      }
      ++in_tasks;
    }
  }
  // Task members and top supernodes together must account for every supernode.
  EXPECT_EQ(in_tasks + a->top_supernodes.size, ns);
}

}  // namespace
}  // namespace brim

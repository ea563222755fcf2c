// Numeric factorisation and solves: pivots, the skipped refactorisation,
// fixed rows, several right-hand sides, agreement with Eigen's simplicial
// and dense Cholesky, and identical bits on one worker and on the pool.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#pragma GCC diagnostic pop
#include <cstring>
#include <limits>

#include "runtime/parallel/parallel.h"
#include "uv/sparse/sparse_systems.h"
#include "uv/sparse/uv_sparse.h"

namespace brim {
namespace {

using test::CsrSystem;

// Factors and solves generated systems and compares the results with hand-worked values, with
// Eigen and, bit for bit, between a serial and a pooled run. Each test analyses the pattern first,
// then factors, then solves, because a solve reads the factor kept in the record. The complex
// solve takes interleaved real and imaginary parts and also the matrix values, from which fixed
// rows get their diagonal; the real solve overwrites its right-hand sides, stored one column after
// another. This guard destroys the record at the end of its scope.
struct AnalysisScope {
  SparseAnalysis* a;
  ~AnalysisScope() { SparseAnalysis_destroy(a); }
};

// A null mask leaves every row free. The caller owns the result, which is null when the analysis
// refuses the pattern.
SparseAnalysis* Analyze(const CsrSystem& s, const uint8_t* mask = nullptr) {
  return SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), mask);
}

// The imaginary part is an explicit zero, so the same system can go through both the real and the
// Hermitian factorisation.
CsrSystem One(double v) {
  CsrSystem s;
  s.n = 1;
  s.rows = {0, 1};
  s.cols = {0};
  s.re = {v};
  s.im = {0};
  return s;
}

TEST(SparseFactor, PivotsMustBePositiveAndFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The four values fail in different ways: zero and -1 are not positive, NaN makes every ordered
  // comparison false, and infinity is positive but not finite, so a test for a positive pivot
  // alone would let it through.
  for (const double bad : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
    // The bad value sits on a diagonal reached late in the elimination.
    CsrSystem s = test::Grid_laplacian(4, 4, 1.0);
    for (uint32_t e = s.rows[9]; e < s.rows[10]; ++e)
      if (s.cols[e] == 9) s.re[e] = bad;
    // With zero imaginary parts the Hermitian factorisation gets the same matrix and must fail at
    // the same pivot.
    std::vector<double> im(s.re.size(), 0.0);
    AnalysisScope as{Analyze(s)};
    ASSERT_NE(as.a, nullptr);
    EXPECT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 0) << bad;
    EXPECT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), im.data()), 0) << bad;
    // A failed factorisation must leave its flag at 0, so that no half-written factor counts as
    // usable.
    EXPECT_EQ(as.a->real_valid, 0);
    EXPECT_EQ(as.a->complex_valid, 0);
  }
  // Positive diagonal, indefinite matrix: fails further into the elimination.
  CsrSystem s = test::Grid_laplacian(3, 3, -3.5);
  AnalysisScope as{Analyze(s)};
  EXPECT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 0);
}

TEST(SparseFactor, OneByOne) {
  const CsrSystem s = One(4.0);
  AnalysisScope as{Analyze(s)};
  ASSERT_NE(as.a, nullptr);
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  // The factor holds the square root of the pivot, here 2 for 4. The right-hand side is the one
  // complex number 8 - 2i, and dividing it by 4 gives 2 - 0.5i, exact in binary.
  EXPECT_EQ(as.a->real_values[0], 2.0);
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  EXPECT_EQ(as.a->complex_values[0], SparseComplex(2.0, 0.0));
  const double b[2] = {8, -2};
  double x[2];
  ASSERT_EQ(SparseSolver_solve(as.a, s.re.data(), b, x), 1);
  EXPECT_EQ(x[0], 2.0);
  EXPECT_EQ(x[1], -0.5);
}

TEST(SparseFactor, EqualValuesFactorOnceOneChangedBitRefactors) {
  const CsrSystem s = test::Grid_conformal(6, 6, 3);
  AnalysisScope as{Analyze(s)};
  ASSERT_NE(as.a, nullptr);
  // Only a cacheable record skips equal values, so the marks below would prove nothing without
  // this.
  ASSERT_NE(as.a->pattern_row_starts.size, 0u);
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  // Marks in the factors survive a call with equal values...
  as.a->real_values[0] = 12345.0;
  as.a->complex_values[0] = SparseComplex(12345.0, 0);
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  EXPECT_EQ(as.a->real_values[0], 12345.0);
  EXPECT_EQ(as.a->complex_values[0].real(), 12345.0);
  // ...and go with one flipped bit.
  std::vector<double> re = s.re, im = s.im;
  uint64_t bits;
  std::memcpy(&bits, &re[5], 8);
  // Flipping the lowest bit changes the value by one unit in the last place, so a comparison with
  // any tolerance would miss it and keep a stale factor.
  bits ^= 1;
  std::memcpy(&re[5], &bits, 8);
  ASSERT_EQ(SparseSolver_factor_real(as.a, re.data()), 1);
  EXPECT_NE(as.a->real_values[0], 12345.0);
  std::memcpy(&bits, &im[7], 8);
  bits ^= 1;
  std::memcpy(&im[7], &bits, 8);
  // The real parts are unchanged in this call and one imaginary value differs by a bit, so the
  // imaginary copy has to be compared as well.
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), im.data()), 1);
  EXPECT_NE(as.a->complex_values[0].real(), 12345.0);
}

TEST(SparseFactor, UncacheableRecordsRefactorEveryTime) {
  CsrSystem s;
  // Three rows are below the smallest cacheable size of 8, so the record keeps no pattern.
  s.n = 3;
  s.rows = {0, 2, 5, 7};
  s.cols = {0, 1, 0, 1, 2, 1, 2};
  s.re = {4, 1, 1, 4, 1, 1, 4};
  AnalysisScope as{Analyze(s)};
  ASSERT_EQ(as.a->pattern_row_starts.size, 0u);
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  as.a->real_values[0] = 99;
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  // Every diagonal is 4, so whichever row comes first the first pivot is sqrt(4) = 2, and the mark
  // 99 must be gone although the values are the same.
  EXPECT_EQ(as.a->real_values[0], 2.0);
}

TEST(SparseFactor, ComplexDiagonalsAreReal) {
  const CsrSystem s = test::Grid_conformal(12, 9, 11);
  AnalysisScope as{Analyze(s)};
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  const SparseAnalysis* a = as.a;
  for (uint64_t sn = 0; sn + 1 < a->supernode_start.size; ++sn) {
    const int32_t h = a->row_start[sn + 1] - a->row_start[sn];
    for (int32_t k = 0; k < a->supernode_start[sn + 1] - a->supernode_start[sn]; ++k) {
      // A supernode's values form a column-major block of h rows, so its k-th diagonal lies k * h
      // + k after the block's start: with h = 5 and k = 2, at offset 12. The imaginary part must
      // be exactly zero, not just small.
      const SparseComplex d = a->complex_values[a->value_start[sn] + static_cast<uint64_t>(k) * h + k];
      EXPECT_EQ(d.imag(), 0.0);
      EXPECT_GT(d.real(), 0.0);
    }
  }
}

TEST(SparseSolve, FixedRowsAreDividedByTheirDiagonal) {
  // Row 1 fixed with diagonal 2; its off-diagonal entries are ignored.
  CsrSystem s;
  s.n = 3;
  s.rows = {0, 2, 5, 7};
  s.cols = {0, 1, 0, 1, 2, 1, 2};
  s.re = {4, 7, 7, 2, 7, 7, 9};
  s.im = std::vector<double>(7, 0.0);
  // With row 1 fixed, rows 0 and 2 lose their only neighbour and become separate one-by-one
  // systems.
  const uint8_t mask[3] = {1, 0, 1};
  AnalysisScope as{Analyze(s, mask)};
  ASSERT_NE(as.a, nullptr);
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  // As complex numbers the rows give (8 + 4i) / 4 = 2 + i, (4 - 6i) / 2 = 2 - 3i and (18 + 9i) / 9
  // = 2 + i. If any off-diagonal 7 took part, these would not come out.
  const double b[6] = {8, 4, 4, -6, 18, 9};
  double x[6];
  ASSERT_EQ(SparseSolver_solve(as.a, s.re.data(), b, x), 1);
  EXPECT_EQ(x[2], 2.0);
  EXPECT_EQ(x[3], -3.0);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
  EXPECT_DOUBLE_EQ(x[4], 2.0);
  EXPECT_DOUBLE_EQ(x[5], 1.0);
  for (const double d : {0.0, -2.0}) {
    std::vector<double> re = s.re;
    // Entry 3 is the diagonal of fixed row 1. The factor does not contain it, so it is the solve
    // that has to refuse a zero or negative value here.
    re[3] = d;
    EXPECT_EQ(SparseSolver_solve(as.a, re.data(), b, x), 0) << d;
  }
}

TEST(SparseSolve, RealSolveOfTwoColumnsLeavesFixedRows) {
  const CsrSystem s = test::Grid_laplacian(5, 4, 0.5);
  std::vector<uint8_t> mask(s.n, 1);
  mask[3] = mask[11] = 0;
  // The matrix with fixed rows made unit rows: what the free rows solve.
  CsrSystem m = s;
  // An entry that touches a fixed row or column becomes 1 on the diagonal and 0 elsewhere, so the
  // free rows neither feel the fixed ones nor act on them.
  for (uint32_t r = 0; r < s.n; ++r)
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e)
      if (!mask[r] || !mask[s.cols[e]]) m.re[e] = r == s.cols[e] ? 1.0 : 0.0;
  AnalysisScope as{Analyze(s, mask.data())};
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  test::Rng rng(5);
  // The answer is chosen first and multiplied by the matrix to get the right-hand side, so the
  // solve has a known solution to return. Both columns have zeros at the fixed rows.
  std::vector<double> x0(2 * s.n);
  for (double& v : x0) v = rng.uniform_double(-1, 1);
  for (uint32_t c = 0; c < 2; ++c) x0[c * s.n + 3] = 0, x0[c * s.n + 11] = 0;
  std::vector<double> x(2 * s.n);
  for (uint32_t c = 0; c < 2; ++c) {
    const std::vector<double> col(x0.begin() + c * s.n, x0.begin() + (c + 1) * s.n);
    const std::vector<double> y = test::Multiply_real(m, col);
    std::copy(y.begin(), y.end(), x.begin() + c * s.n);
  }
  // The grid has 20 rows, so these are row 3 of the first column and, at index 31, row 11 of the
  // second.
  x[3] = 17, x[s.n + 11] = -5;  // fixed rows keep whatever they hold
  ASSERT_EQ(SparseSolver_solve_real(as.a, x.data(), 2), 1);
  EXPECT_EQ(x[3], 17.0);
  EXPECT_EQ(x[s.n + 11], -5.0);
  for (uint32_t i = 0; i < 2 * s.n; ++i) {
    // All four fixed positions are left out: two hold the marks just checked, the other two are
    // not unknowns of the system.
    if (i == 3 || i == s.n + 11 || i == s.n + 3 || i == 11) continue;
    EXPECT_NEAR(x[i], x0[i], 1e-12) << i;
  }
}

TEST(SparseSolve, ZerosGiveZeros) {
  const CsrSystem s = test::Grid_conformal(7, 5, 2);
  AnalysisScope as{Analyze(s)};
  ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
  ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
  // The output starts at 1.0, so an entry that the solve failed to write would show.
  std::vector<double> b(2 * s.n, 0.0), x(2 * s.n, 1.0);
  ASSERT_EQ(SparseSolver_solve(as.a, s.re.data(), b.data(), x.data()), 1);
  for (const double v : x) EXPECT_EQ(v, 0.0);
  ASSERT_EQ(SparseSolver_solve_real(as.a, b.data(), 2), 1);
  for (const double v : b) EXPECT_EQ(v, 0.0);
}

// ------------------------------------------------------------ Eigen oracle

using RealMatrix = Eigen::SparseMatrix<double>;
using ComplexMatrix = Eigen::SparseMatrix<std::complex<double>>;

// The scalar type of the target picks the branch at compile time. The real one never reads the
// imaginary array, which is empty for real systems, and gives the real part of a complex one.
// Repeated entries are summed by setFromTriplets.
template <class M>
M To_eigen(const CsrSystem& s) {
  using T = typename M::Scalar;
  std::vector<Eigen::Triplet<T>> t;
  for (uint32_t r = 0; r < s.n; ++r) {
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      if constexpr (std::is_same_v<T, double>) t.emplace_back(r, s.cols[e], s.re[e]);
      else t.emplace_back(r, s.cols[e], T(s.re[e], s.im[e]));
    }
  }
  M m(s.n, s.n);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

struct OracleCase {
  const char* name;
  CsrSystem s;
};

// Systems run from 10 rows up to 320 * 313 = 100160, with real grids and random matrices as well
// as complex charts. The random ones have fixed seeds, so every run sees the same matrices.
std::vector<OracleCase> Oracle_cases() {
  std::vector<OracleCase> c;
  c.push_back({"grid 4x3", test::Grid_laplacian(4, 3, 0.1)});
  c.push_back({"random 10", test::Random_spd(10, 3, 1)});
  c.push_back({"random 500", test::Random_spd(500, 6, 2)});
  c.push_back({"grid 22x22", test::Grid_laplacian(22, 22, 1e-3)});
  c.push_back({"chart 5x4, two pins", test::Grid_conformal(5, 4, 4, false)});
  c.push_back({"chart 25x20, two pins", test::Grid_conformal(25, 20, 5, false)});
  c.push_back({"chart 25x20", test::Grid_conformal(25, 20, 5)});
  c.push_back({"random 2000", test::Random_spd(2000, 3, 3)});
  c.push_back({"grid 100x100", test::Grid_laplacian(100, 100, 1e-4)});
  c.push_back({"chart 120x90", test::Grid_conformal(120, 90, 6)});
  c.push_back({"grid 320x313", test::Grid_laplacian(320, 313, 1e-3)});
  c.push_back({"chart 320x313", test::Grid_conformal(320, 313, 7)});
  return c;
}

TEST(SparseOracle, AgreesWithEigenSimplicialAndDenseCholesky) {
  for (const OracleCase& c : Oracle_cases()) {
    const CsrSystem& s = c.s;
    // An empty imaginary array marks a purely real system, which skips the Hermitian part.
    const bool complex = !s.im.empty();
    AnalysisScope as{Analyze(s)};
    ASSERT_NE(as.a, nullptr) << c.name;
    test::Rng rng(s.n);
    // The same 2n numbers serve twice: as n interleaved complex values here, and as two real
    // columns of length n further down.
    std::vector<double> b(2 * s.n);
    for (double& v : b) v = rng.uniform_double(-1, 1);
    if (complex) {
      ASSERT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1) << c.name;
      std::vector<double> x(2 * s.n);
      ASSERT_EQ(SparseSolver_solve(as.a, s.re.data(), b.data(), x.data()), 1) << c.name;
      const ComplexMatrix m = To_eigen<ComplexMatrix>(s);
      Eigen::SimplicialLLT<ComplexMatrix> llt(m);
      ASSERT_EQ(llt.info(), Eigen::Success) << c.name;
      Eigen::VectorXcd rhs(s.n);
      for (uint32_t i = 0; i < s.n; ++i) rhs[i] = {b[2 * i], b[2 * i + 1]};
      const Eigen::VectorXcd xe = llt.solve(rhs);
      std::vector<double> ref(2 * s.n);
      for (uint32_t i = 0; i < s.n; ++i) ref[2 * i] = xe[i].real(), ref[2 * i + 1] = xe[i].imag();
      EXPECT_LT(test::Relative_error(x, ref), 1e-10) << c.name;
      // Dense Cholesky needs n * n storage and cubic time, so this second check stops at 500 rows.
      if (s.n <= 500) {
        const Eigen::VectorXcd xd = Eigen::MatrixXcd(m).llt().solve(rhs);
        for (uint32_t i = 0; i < s.n; ++i) ref[2 * i] = xd[i].real(), ref[2 * i + 1] = xd[i].imag();
        EXPECT_LT(test::Relative_error(x, ref), 1e-10) << c.name << " dense";
      }
    }
    // Every system also as a real one (the real part of the charts).
    ASSERT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1) << c.name;
    // The real solve works in place, so it gets a copy and b stays available for Eigen's
    // right-hand side.
    std::vector<double> x(b.begin(), b.end());
    ASSERT_EQ(SparseSolver_solve_real(as.a, x.data(), 2), 1) << c.name;
    const RealMatrix m = To_eigen<RealMatrix>(s);
    Eigen::SimplicialLLT<RealMatrix> llt(m);
    ASSERT_EQ(llt.info(), Eigen::Success) << c.name;
    Eigen::MatrixXd rhs(s.n, 2);
    for (uint32_t j = 0; j < 2; ++j)
      for (uint32_t i = 0; i < s.n; ++i) rhs(i, j) = b[j * s.n + i];
    const Eigen::MatrixXd xe = llt.solve(rhs);
    std::vector<double> ref(2 * s.n);
    for (uint32_t j = 0; j < 2; ++j)
      for (uint32_t i = 0; i < s.n; ++i) ref[j * s.n + i] = xe(i, j);
    EXPECT_LT(test::Relative_error(x, ref), 1e-10) << c.name << " real";
    if (s.n <= 500) {
      const Eigen::MatrixXd xd = Eigen::MatrixXd(m).llt().solve(rhs);
      for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < s.n; ++i) ref[j * s.n + i] = xd(i, j);
      EXPECT_LT(test::Relative_error(x, ref), 1e-10) << c.name << " real dense";
    }
  }
}

// Above the work and solve thresholds the factor runs its subtrees as tasks
// and the top with parallel panels; none of that may move a bit.
TEST(SparseParallel, SameBitsOnOneWorkerAndOnThePoolWorkerCount) {
  const CsrSystem s = test::Grid_conformal(260, 240, 9);
  struct Result {
    std::vector<double> real;
    std::vector<SparseComplex> complex;
    std::vector<double> x, xr;
  };
  test::Rng rng(77);
  std::vector<double> b(2 * s.n);
  for (double& v : b) v = rng.uniform_double(-1, 1);
  const auto run = [&](int serial) {
    // The call returns the old setting, which is put back before the lambda returns so that later
    // tests are not left serial.
    const int32_t old = Parallel_set_serial(serial);
    // Each run analyses afresh and destroys its record at the end. Releasing it instead could give
    // the second run the first one's factors, and the comparison would then hold without any work.
    AnalysisScope as{Analyze(s)};
    Result r;
    // These three checks make sure that the system is large enough for the parallel factorisation
    // and solve; on a smaller one both runs could take the serial path and agree trivially.
    EXPECT_GT(as.a->work_estimate, kSparseParallelWork);
    EXPECT_GE(as.a->task_start.size, 3u);
    // The last value start is the total number of stored factor values, and four times that is
    // compared with the solve threshold.
    EXPECT_GT(4.0 * static_cast<double>(as.a->value_start[as.a->value_start.size - 1]), kSparseParallelSolveWork);
    EXPECT_EQ(SparseSolver_factor_real(as.a, s.re.data()), 1);
    EXPECT_EQ(SparseSolver_factor_hermitian(as.a, s.re.data(), s.im.data()), 1);
    r.real.assign(as.a->real_values.data, as.a->real_values.data + as.a->real_values.size);
    r.complex.assign(as.a->complex_values.data, as.a->complex_values.data + as.a->complex_values.size);
    r.x.resize(2 * s.n);
    EXPECT_EQ(SparseSolver_solve(as.a, s.re.data(), b.data(), r.x.data()), 1);
    r.xr = b;
    EXPECT_EQ(SparseSolver_solve_real(as.a, r.xr.data(), 2), 1);
    Parallel_set_serial(old);
    return r;
  };
  const Result one = run(1), pool = run(0);
  // Equal lengths come first, because memcmp reads as many bytes from both buffers as the serial
  // result has.
  ASSERT_EQ(one.real.size(), pool.real.size());
  // Comparing bytes is stricter than comparing numbers: it tells 0.0 from -0.0 and catches a
  // difference in the last bit, such as a changed order of summation would leave.
  EXPECT_EQ(std::memcmp(one.real.data(), pool.real.data(), one.real.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.complex.data(), pool.complex.data(), one.complex.size() * sizeof(SparseComplex)), 0);
  EXPECT_EQ(std::memcmp(one.x.data(), pool.x.data(), one.x.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.xr.data(), pool.xr.data(), one.xr.size() * sizeof(double)), 0);
  // And the scheduled path solves the system.
  const std::vector<double> y = test::Multiply_complex(s, one.x);
  EXPECT_LT(test::Relative_error(y, b), 1e-9);
}

}  // namespace
}  // namespace brim

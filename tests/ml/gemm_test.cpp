// Matrix products against a scalar reference that follows the kernels'
// element rule: fused ascending-k chains in whole column groups of eight,
// unfused chains in the column tail, MLVec_dot for the transposed forms.
#include <gtest/gtest.h>

#include "ml/gemm/gemm.h"
#include "ml/ml_oracles.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

// C[i][j] with A(i, k) and B(k, j) given as accessors.
template <class FA, class FB>
std::vector<float> RefLeftProduct(int M, int K, int N, FA a, FB b) {
  std::vector<float> C(static_cast<size_t>(M) * N);
  // Columns below whole use the fused form: N = 13 gives whole = 8, so columns 0 to 7 are fused
  // and 8 to 12 are not. N = 1 gives whole = 0 and leaves only the tail form.
  const int whole = N / 8 * 8;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) {
      float s = 0.0f;
      // k has to ascend, because float addition is not associative and another order changes the
      // last bits. std::fma rounds once per term, while the tail form is written as a product
      // followed by a sum.
      for (int k = 0; k < K; ++k) s = j < whole ? std::fma(b(k, j), a(i, k), s) : s + a(i, k) * b(k, j);
      C[static_cast<size_t>(i) * N + j] = s;
    }
  return C;
}

// M and N are the rows and columns of the product; K is the inner length that both operands share.
struct Shape {
  int M, K, N;
};

class GemmShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(GemmShapes, GemmMatchesTheElementRuleBitForBit) {
  const auto [M, K, N] = GetParam();
  const auto A = RandomVec(static_cast<size_t>(M) * K, 1), B = RandomVec(static_cast<size_t>(K) * N, 2);
  // The output starts at 7, so a kernel that added to C instead of overwriting it, or skipped an
  // element, would differ from the reference.
  std::vector<float> C(static_cast<size_t>(M) * N, 7.0f);
  ML_gemm(A.data(), M, K, B.data(), N, C.data());
  const auto ref = RefLeftProduct(M, K, N, [&](int i, int k) { return A[i * K + k]; },
                                  [&](int k, int j) { return B[k * N + j]; });
  EXPECT_EQ(FirstBitDifference(C, ref), -1);
}

// The left operand is stored as K rows of M, so the accessor reads A(i, k) at k * M + i and the
// product is still M x N.
TEST_P(GemmShapes, GemmTnMatchesTheElementRuleBitForBit) {
  const auto [M, K, N] = GetParam();
  const auto A = RandomVec(static_cast<size_t>(K) * M, 3), B = RandomVec(static_cast<size_t>(K) * N, 4);
  std::vector<float> C(static_cast<size_t>(M) * N, 7.0f);
  ML_gemm_tn(A.data(), M, K, B.data(), N, C.data());
  const auto ref = RefLeftProduct(M, K, N, [&](int i, int k) { return A[k * M + i]; },
                                  [&](int k, int j) { return B[k * N + j]; });
  EXPECT_EQ(FirstBitDifference(C, ref), -1);
}

TEST_P(GemmShapes, GemmNtIsTheDotOfTwoRows) {
  const auto [M, K, N] = GetParam();
  // B holds N rows of K here, which makes element (i, j) the dot of row i of A with row j of B.
  const auto A = RandomVec(static_cast<size_t>(M) * K, 5), B = RandomVec(static_cast<size_t>(N) * K, 6);
  std::vector<float> C(static_cast<size_t>(M) * N, 7.0f);
  ML_gemm_nt(A.data(), M, K, B.data(), N, C.data());
  std::vector<float> ref(C.size());
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) ref[i * N + j] = RefDot(&A[i * K], &B[j * K], K);
  EXPECT_EQ(FirstBitDifference(C, ref), -1);
  // Blocks of rows and columns (as the convolution splits positions) give
  // the same bits.
  std::vector<float> blocks(C.size(), 7.0f);
  for (int j0 = 0; j0 < N; j0 += 5) {
    // The last column block is cut short: N = 13 gives 0 to 5, 5 to 10 and 10 to 13.
    const int j1 = std::min(N, j0 + 5);
    // Each call gets the unshifted base pointers and the full N, so the row and column bounds are
    // indices into the whole product. With M = 1, M / 2 is 0 and this first call covers an empty
    // row range.
    MLGemm_nt_block(A.data(), 0, M / 2, K, B.data(), N, j0, j1, blocks.data());
    MLGemm_nt_block(A.data(), M / 2, M, K, B.data(), N, j0, j1, blocks.data());
  }
  EXPECT_EQ(FirstBitDifference(blocks, ref), -1);
}

// 9 x 13: the eight-row block and the one-row kernel, whole groups and a
// five-column tail; K = 11 splits the dot into eight lanes and a tail; the
// larger shapes reach the pool (and the packed right operand).
INSTANTIATE_TEST_SUITE_P(Ml, GemmShapes,
                         ::testing::Values(Shape{9, 7, 13}, Shape{9, 11, 13}, Shape{1, 1, 1}, Shape{8, 16, 8},
                                           Shape{64, 32, 32}, Shape{77, 45, 83}, Shape{256, 64, 64},
                                           Shape{128, 160, 200}, Shape{70, 300, 61}));

TEST(MlGemv, RowsAreDotProductsOnBothPaths) {
  // With K = 256 the two row counts give 16128 and 16384 matrix elements, and each row must have
  // the same bits as a plain dot at either size.
  for (int M : {63, 64}) {
    const int K = 256;
    const auto A = RandomVec(static_cast<size_t>(M) * K, 7), x = RandomVec(K, 8);
    std::vector<float> y(M);
    ML_gemv(A.data(), M, K, x.data(), y.data());
    for (int i = 0; i < M; ++i) ASSERT_TRUE(SameBits(y[i], RefDot(&A[i * K], x.data(), K))) << "M " << M << " row " << i;
  }
}

TEST(MlVecRoutines, SumAndDotSplitEightLanesAndTail) {
  // 1 and 7 are all tail, 8 and 64 are all lanes, and the others mix both: 100 is 96 elements in
  // lanes and 4 in the tail.
  for (int n : {1, 7, 8, 9, 17, 64, 100}) {
    const auto a = RandomVec(n, 9), b = RandomVec(n, 10);
    EXPECT_TRUE(SameBits(MLVec_sum(a.data(), n), RefSum(a.data(), n))) << n;
    EXPECT_TRUE(SameBits(MLVec_dot(a.data(), b.data(), n), RefDot(a.data(), b.data(), n))) << n;
  }
  // An empty sum is 0, even for a null pointer.
  EXPECT_EQ(MLVec_sum(nullptr, 0), 0.0f);
}

TEST(MlGemm, WorkerCountDoesNotChangeTheBits) {
  const int M = 256, K = 64, N = 64;
  const auto A = RandomVec(M * K, 11), B = RandomVec(K * N, 12), Bt = RandomVec(N * K, 13);
  std::vector<float> c[2][3];
  SerialAndParallel([&](bool serial) {
    auto& r = c[serial ? 0 : 1];
    for (auto& v : r) v.assign(M * N, 0.0f);
    ML_gemm(A.data(), M, K, B.data(), N, r[0].data());
    ML_gemm_nt(A.data(), M, K, Bt.data(), N, r[1].data());
    // This product is only 64 x 64, so it fills 4096 of the 16384 elements. The rest keep the zero
    // from assign in both runs, which lets the whole buffers be compared.
    ML_gemm_tn(A.data(), K, M, A.data(), K, r[2].data());  // A seen as [M x K] = [K' x M']
  });
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FirstBitDifference(c[0][k], c[1][k]), -1) << "product " << k;
}

TEST(MlGemm, RejectedArgumentsLeaveTheOutput) {
  const auto A = RandomVec(16, 1);
  std::vector<float> C(16, 3.0f);
  ML_gemm(nullptr, 4, 4, A.data(), 4, C.data());
  ML_gemm(A.data(), 0, 4, A.data(), 4, C.data());
  ML_gemm_nt(A.data(), 4, -1, A.data(), 4, C.data());
  ML_gemm_tn(A.data(), 4, 4, nullptr, 4, C.data());
  // An inner length of 0 leaves the output as it was; it does not write the zeros of an empty sum.
  ML_gemv(A.data(), 4, 0, A.data(), C.data());
  for (float v : C) EXPECT_EQ(v, 3.0f);
}

TEST(MlAddmm, NullBiasIsGemmAndTheBiasLandsOnEveryRow) {
  const int M = 5, K = 6, N = 11;
  const auto A = RandomVec(M * K, 14), B = RandomVec(K * N, 15), bias = RandomVec(N, 16);
  std::vector<float> g(M * N), c(M * N), cb(M * N);
  ML_gemm(A.data(), M, K, B.data(), N, g.data());
  ML_addmm(A.data(), B.data(), nullptr, M, K, N, c.data());
  EXPECT_EQ(FirstBitDifference(g, c), -1);
  ML_addmm(A.data(), B.data(), bias.data(), M, K, N, cb.data());
  // The bias is added once to the finished product. Starting the chain from bias[j] would round
  // differently and break the bit comparison.
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) EXPECT_TRUE(SameBits(cb[i * N + j], g[i * N + j] + bias[j]));
}

TEST(MlAddmm, BackwardGivesTheProductsAndColumnSums) {
  const int M = 7, K = 5, N = 9;
  const auto X = RandomVec(M * K, 17), W = RandomVec(K * N, 18), dY = RandomVec(M * N, 19);
  // The fill of 9 shows that db is overwritten, not added to. Rows are summed in ascending order
  // below, since the result is compared by bits.
  std::vector<float> db(N, 9.0f);
  // Only db: the other outputs are NULL and stay untouched by definition.
  ML_addmm_bwd(X.data(), W.data(), dY.data(), M, K, N, nullptr, nullptr, db.data());
  for (int j = 0; j < N; ++j) {
    float s = 0.0f;
    for (int i = 0; i < M; ++i) s = s + dY[i * N + j];
    EXPECT_TRUE(SameBits(db[j], s));
  }
  std::vector<float> dX(M * K), dW(K * N);
  // dX is dY times W transposed and dW is X transposed times dY. Both are checked against sums in
  // double, so these need a tolerance where db did not.
  ML_addmm_bwd(X.data(), W.data(), dY.data(), M, K, N, dX.data(), dW.data(), nullptr);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < K; ++k) {
      double s = 0;
      for (int j = 0; j < N; ++j) s += static_cast<double>(dY[i * N + j]) * W[k * N + j];
      EXPECT_NEAR(dX[i * K + k], s, 1e-5);
    }
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < N; ++j) {
      double s = 0;
      for (int i = 0; i < M; ++i) s += static_cast<double>(X[i * K + k]) * dY[i * N + j];
      EXPECT_NEAR(dW[k * N + j], s, 1e-5);
    }
}

}  // namespace
}  // namespace brim::test

// The three products and their dispatch. gemm and gemm_tn share one
// eight-row by eight-column register block that differs only in how it
// walks A; gemm_nt runs eight row dot products against one row of B.
#include "ml/gemm/gemm.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Element (r, k) of the left operand sits at A[r * rs + k * ks].
struct LeftView {
  const float* a;
  int64_t rs, ks;
};

// Rows i..i+R-1 of C (R <= 8): whole eight-column groups through the vector
// block, the column tail as scalar ascending-k sums. `Bp`, when given, holds
// B packed per column group ([group][k][8]); it gives the same sums.
template <int R>
void RowBlock(LeftView L, int64_t i, int64_t K, const float* B, const float* Bp, int64_t N, float* C) {
  const int64_t groups = N / 8;
  const float* arow[8];
  for (int r = 0; r < R; ++r) arow[r] = L.a + (i + r) * L.rs;
  for (int64_t g = 0; g < groups; ++g) {
    const float* b = Bp ? Bp + g * K * 8 : B + g * 8;
    const int64_t bs = Bp ? 8 : N;
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
    for (int64_t k = 0; k < K; ++k) {
      const __m256 bv = _mm256_loadu_ps(b + k * bs);
      const int64_t ko = k * L.ks;
      for (int r = 0; r < R; ++r) acc[r] = _mm256_fmadd_ps(_mm256_broadcast_ss(arow[r] + ko), bv, acc[r]);
    }
    for (int r = 0; r < R; ++r) _mm256_storeu_ps(C + (i + r) * N + g * 8, acc[r]);
  }
  for (int64_t j = groups * 8; j < N; ++j) {
    for (int r = 0; r < R; ++r) {
      float s = 0.0f;
      for (int64_t k = 0; k < K; ++k) s = s + arow[r][k * L.ks] * B[k * N + j];
      C[(i + r) * N + j] = s;
    }
  }
}

void LeftRows(LeftView L, int64_t lo, int64_t hi, int64_t K, const float* B, const float* Bp, int64_t N, float* C) {
  int64_t i = lo;
  for (; i + 8 <= hi; i += 8) RowBlock<8>(L, i, K, B, Bp, N, C);
  for (; i < hi; ++i) RowBlock<1>(L, i, K, B, Bp, N, C);
}

// B packed per eight-column group so the block reads it in one stream. Worth
// it only when the rows are many; the packing itself runs on the pool.
float* PackB(const float* B, int64_t K, int64_t N) {
  const int64_t groups = N / 8;
  float* p = static_cast<float*>(ml_scratch_alloc(static_cast<size_t>(groups * K * 8) * sizeof(float)));
  if (!p) return nullptr;
  ML_for_rows(static_cast<uint64_t>(groups), groups * K < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t g = lo; g < hi; ++g)
      for (int64_t k = 0; k < K; ++k)
        _mm256_storeu_ps(p + (g * K + k) * 8, _mm256_loadu_ps(B + k * N + g * 8));
  });
  return p;
}

bool Direct(int64_t M, int64_t K, int64_t N) {
  return static_cast<uint64_t>(K) * static_cast<uint64_t>(N) * static_cast<uint64_t>(M) < kMLInlineMacs || M < 2;
}

void LeftProduct(LeftView L, int64_t M, int64_t K, const float* B, int64_t N, float* C, uint64_t grain) {
  const bool direct = Direct(M, K, N);
  // Packing pays once B is reused by many row blocks and is too big to
  // stay in the first-level cache.
  float* Bp = (!direct && M >= 64 && N >= 8 && K * N >= 16384) ? PackB(B, K, N) : nullptr;
  ML_for_rows(static_cast<uint64_t>(M), direct, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    LeftRows(L, static_cast<int64_t>(lo), static_cast<int64_t>(hi), K, B, Bp, N, C);
  });
  ml_scratch_free(Bp);
}

}  // namespace

namespace {

// R rows by Q columns of dot products at once: each element keeps its own
// eight lane sums, folded and finished like MLVec_dot, so the bits are the
// dot's whatever the block shape; the block only saves loads.
template <int R, int Q>
void NtTile(const float* A, int64_t i, int64_t K, const float* B, int64_t j, int64_t N, float* C) {
  const int64_t k8 = K & ~int64_t{7};
  __m256 acc[R][Q];
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < Q; ++q) acc[r][q] = _mm256_setzero_ps();
  for (int64_t k = 0; k < k8; k += 8) {
    __m256 bv[Q];
    for (int q = 0; q < Q; ++q) bv[q] = _mm256_loadu_ps(B + (j + q) * K + k);
    for (int r = 0; r < R; ++r) {
      const __m256 av = _mm256_loadu_ps(A + (i + r) * K + k);
      for (int q = 0; q < Q; ++q) acc[r][q] = _mm256_fmadd_ps(av, bv[q], acc[r][q]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < Q; ++q) {
      float s = k8 ? MLVec_reduce8(acc[r][q]) : 0.0f;
      const float* a = A + (i + r) * K;
      const float* b = B + (j + q) * K;
      for (int64_t k = k8; k < K; ++k) s = s + a[k] * b[k];
      C[(i + r) * N + j + q] = s;
    }
}

}  // namespace

void MLGemm_nt_block(const float* A, int64_t lo, int64_t hi, int64_t K, const float* B, int64_t N, int64_t j0,
                     int64_t j1, float* C) {
  int64_t i = lo;
  for (; i + 4 <= hi; i += 4) {
    int64_t j = j0;
    for (; j + 3 <= j1; j += 3) NtTile<4, 3>(A, i, K, B, j, N, C);
    for (; j < j1; ++j) NtTile<4, 1>(A, i, K, B, j, N, C);
  }
  for (; i < hi; ++i)
    for (int64_t j = j0; j < j1; ++j) C[i * N + j] = MLVec_dot(A + i * K, B + j * K, K);
}

void ML_gemm(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  if (!A || !B || !C || M <= 0 || K <= 0 || N <= 0) return;
  LeftProduct(LeftView{A, K, 1}, M, K, B, N, C, 16);
}

void ML_gemm_tn(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  if (!A || !B || !C || M <= 0 || K <= 0 || N <= 0) return;
  LeftProduct(LeftView{A, 1, M}, M, K, B, N, C, 8);
}

void ML_gemm_nt(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  if (!A || !B || !C || M <= 0 || K <= 0 || N <= 0) return;
  ML_for_rows(static_cast<uint64_t>(M), Direct(M, K, N), 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    MLGemm_nt_block(A, static_cast<int64_t>(lo), static_cast<int64_t>(hi), K, B, N, 0, N, C);
  });
}

void ML_gemv(const float* A, int32_t M, int32_t K, const float* x, float* y) {
  if (!A || !x || !y || M <= 0 || K <= 0) return;
  const bool direct = M < 64 || static_cast<int64_t>(M) * K < 16384;
  ML_for_rows(static_cast<uint64_t>(M), direct, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) y[i] = MLVec_dot(A + static_cast<int64_t>(i) * K, x, K);
  });
}

void ML_addmm(const float* A, const float* B, const float* bias, int32_t M, int32_t K, int32_t N, float* C) {
  if (!A || !B || !C || M <= 0 || K <= 0 || N <= 0) return;
  ML_gemm(A, M, K, B, N, C);
  if (!bias) return;
  for (int64_t i = 0; i < M; ++i) MLVec_add_to(C + i * N, bias, N);
}

void ML_addmm_bwd(const float* X, const float* W, const float* dY, int32_t M, int32_t K, int32_t N, float* dX,
                  float* dW, float* db) {
  if (!X || !W || !dY || M <= 0 || K <= 0 || N <= 0) return;
  if (dX) ML_gemm_nt(dY, M, N, W, K, dX);
  if (dW) ML_gemm_tn(X, K, M, dY, N, dW);
  if (db) {
    for (int64_t j = 0; j < N; ++j) db[j] = 0.0f;
    for (int64_t i = 0; i < M; ++i) MLVec_add_to(db, dY + i * N, N);
  }
}

}  // namespace brim

// The three products and their dispatch. gemm and gemm_tn share one
// six-row by sixteen-column register block that differs only in how it
// walks A; gemm_nt runs tiles of row dot products.
#include "ml/gemm/gemm.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Element (r, k) of the left operand sits at A[r * rs + k * ks].
struct LeftView {
  const float* a;
  int64_t rs, ks;
};

// Rows i..i+R-1 by column groups g..g+G-1 of C, over k in [k0, k1). Each
// element's chain is one fused multiply-add per k, ascending; a block after
// the first picks the chain up from C, so splitting K changes no bits.
// `b` points at group g, `gs` is the distance to the next group and `bs`
// the distance from one k to the next (B itself, or B packed per group).
template <int R, int G>
void Micro(LeftView L, int64_t i, int64_t k0, int64_t k1, const float* b, int64_t gs, int64_t bs, float* c,
           int64_t N, bool first) {
  const float* arow[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) arow[r] = L.a + (i + r) * L.rs;
  __m256 acc[R][G];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
    for (int q = 0; q < G; ++q) acc[r][q] = first ? _mm256_setzero_ps() : _mm256_loadu_ps(c + r * N + q * 8);
  for (int64_t k = k0; k < k1; ++k) {
    __m256 bv[G];
#pragma GCC unroll 2
    for (int q = 0; q < G; ++q) bv[q] = _mm256_loadu_ps(b + q * gs + k * bs);
    const int64_t ko = k * L.ks;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256 av = _mm256_broadcast_ss(arow[r] + ko);
#pragma GCC unroll 2
      for (int q = 0; q < G; ++q) acc[r][q] = _mm256_fmadd_ps(av, bv[q], acc[r][q]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
    for (int q = 0; q < G; ++q) _mm256_storeu_ps(c + r * N + q * 8, acc[r][q]);
}

template <int G>
void MicroRows(int rows, LeftView L, int64_t i, int64_t k0, int64_t k1, const float* b, int64_t gs, int64_t bs,
               float* c, int64_t N, bool first) {
  switch (rows) {
    case 6: Micro<6, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
    case 5: Micro<5, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
    case 4: Micro<4, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
    case 3: Micro<3, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
    case 2: Micro<2, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
    default: Micro<1, G>(L, i, k0, k1, b, gs, bs, c, N, first); break;
  }
}

// Six rows by sixteen columns keep twelve accumulators in registers; K runs
// in slices short enough that a slice of two column groups stays in the
// first-level cache while every row block of the range passes over it.
constexpr int64_t kRowsPerBlock = 6;
constexpr int64_t kSliceK = 256;

void LeftRows(LeftView L, int64_t lo, int64_t hi, int64_t K, const float* B, const float* Bp, int64_t N, float* C) {
  const int64_t groups = N / 8;
  const int64_t gs = Bp ? K * 8 : 8, bs = Bp ? 8 : N;
  for (int64_t k0 = 0; k0 < K; k0 += kSliceK) {
    const int64_t k1 = k0 + kSliceK < K ? k0 + kSliceK : K;
    for (int64_t g = 0; g < groups; g += 2) {
      const float* b = (Bp ? Bp : B) + g * gs;
      for (int64_t i = lo; i < hi; i += kRowsPerBlock) {
        const int rows = static_cast<int>(hi - i < kRowsPerBlock ? hi - i : kRowsPerBlock);
        float* c = C + i * N + g * 8;
        if (g + 2 <= groups) {
          MicroRows<2>(rows, L, i, k0, k1, b, gs, bs, c, N, k0 == 0);
        } else {
          MicroRows<1>(rows, L, i, k0, k1, b, gs, bs, c, N, k0 == 0);
        }
      }
    }
  }
  // The last N mod 8 columns: plain multiplies and adds, ascending k.
  for (int64_t j = groups * 8; j < N; ++j) {
    for (int64_t i = lo; i < hi; ++i) {
      const float* arow = L.a + i * L.rs;
      float s = 0.0f;
      for (int64_t k = 0; k < K; ++k) s = s + arow[k * L.ks] * B[k * N + j];
      C[i * N + j] = s;
    }
  }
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

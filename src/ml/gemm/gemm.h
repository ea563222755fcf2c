// Matrix products over row-major float32 matrices. Every product overwrites
// C and gives each element one ascending-k chain: fused multiply-adds for
// columns in whole groups of eight, separate multiplies and adds for the last
// N mod 8 columns (gemm, gemm_tn), or exactly MLVec_dot of the two rows
// (gemm_nt, gemv). The bits never depend on the thread count. A null operand
// or a size <= 0 writes nothing.
#pragma once

#include <cstdint>

namespace brim {

// C[M x N] = A[M x K] * B[K x N]
void ML_gemm(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
// C[M x N] = A[M x K] * B[N x K]^T
void ML_gemm_nt(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
// C[M x N] = A[K x M]^T * B[K x N]
void ML_gemm_tn(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C);
// y[M] = A[M x K] * x[K]
void ML_gemv(const float* A, int32_t M, int32_t K, const float* x, float* y);
// C = A * B, then bias[N] (optional) added to every row.
void ML_addmm(const float* A, const float* B, const float* bias, int32_t M, int32_t K, int32_t N, float* C);
// Gradients of Y = X[M x K] * W[K x N] + b; each output optional.
void ML_addmm_bwd(const float* X, const float* W, const float* dY, int32_t M, int32_t K, int32_t N, float* dX,
                  float* dW, float* db);

// Rows [row_lo, row_hi) by columns [col_lo, col_hi) of C = A * B^T, the same
// bits as ML_gemm_nt; for callers that split the columns themselves.
void MLGemm_nt_block(const float* A, int64_t row_lo, int64_t row_hi, int64_t K, const float* B, int64_t N,
                     int64_t col_lo, int64_t col_hi, float* C);

}  // namespace brim

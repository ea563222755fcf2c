// Exports of the tensor kernels: matrix products: row-major float32, every product overwrites its output.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/gemm/gemm.h"
#include "ml/vec/vec.h"

extern "C" {

void DuradazAD_gemm(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  brim::ML_require_cpu();
  brim::ML_gemm(A, M, K, B, N, C);
}

void DuradazAD_gemm_nt(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  brim::ML_require_cpu();
  brim::ML_gemm_nt(A, M, K, B, N, C);
}

void DuradazAD_gemm_tn(const float* A, int32_t M, int32_t K, const float* B, int32_t N, float* C) {
  brim::ML_require_cpu();
  brim::ML_gemm_tn(A, M, K, B, N, C);
}

void DuradazAD_gemv(const float* A, int32_t M, int32_t K, const float* x, float* y) {
  brim::ML_require_cpu();
  brim::ML_gemv(A, M, K, x, y);
}

void DuradazAD_addmm(const float* A, const float* B, const float* bias, int32_t M, int32_t K, int32_t N, float* C) {
  brim::ML_require_cpu();
  brim::ML_addmm(A, B, bias, M, K, N, C);
}

void DuradazAD_addmm_bwd(const float* X, const float* W, const float* dY, int32_t M, int32_t K, int32_t N, float* dX, float* dW, float* db) {
  brim::ML_require_cpu();
  brim::ML_addmm_bwd(X, W, dY, M, K, N, dX, dW, db);
}

}  // extern "C"

// Exports of the tensor kernels: softmax, attention ([B][T][D], heads folded into B) and rotary embedding.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/attention/attention.h"
#include "ml/vec/vec.h"

extern "C" {

// Runs softmax, scaled dot-product attention and rotary embedding on buffers owned by the caller.
// Softmax and the rotary embedding overwrite x, while attention writes to a separate O. Gradient
// functions take the incoming gradient as dy or dO and must be given the same sizes and settings
// as the forward call.
void DuradazAD_softmax(float* x, int32_t rows, int32_t cols) {
  brim::ML_require_cpu();
  brim::ML_softmax(x, rows, cols);
}

// Takes the softmax output y, which the in-place forward call leaves in x, so no copy of the input
// is needed. For y {0.5, 0.5} and dy {1, 0} the softmax gradient is {0.25, -0.25}.
void DuradazAD_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols) {
  brim::ML_require_cpu();
  brim::ML_softmax_bwd(y, dy, dx, rows, cols);
}

void DuradazAD_sdpa(const float* Q, const float* K, const float* V, int32_t B, int32_t T, int32_t D, float* O) {
  brim::ML_require_cpu();
  brim::ML_sdpa(Q, K, V, B, T, D, O);
}

void DuradazAD_sdpa_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t T, int32_t D, float* dQ, float* dK, float* dV) {
  brim::ML_require_cpu();
  brim::ML_sdpa_bwd(Q, K, V, dO, B, T, D, dQ, dK, dV);
}

// Queries and keys have separate lengths, Tq and Tk, so one sequence can attend to another.
void DuradazAD_sdpa_ex(const float* Q, const float* K, const float* V, int32_t B, int32_t Tq, int32_t Tk, int32_t D, const float* mask, int32_t causal, float* O) {
  brim::ML_require_cpu();
  brim::ML_sdpa_ex(Q, K, V, B, Tq, Tk, D, mask, causal, O);
}

// The mask and causal values must match the forward call, or gradients would flow through
// positions that it excluded.
void DuradazAD_sdpa_ex_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t Tq, int32_t Tk, int32_t D, const float* mask, int32_t causal, float* dQ, float* dK, float* dV) {
  brim::ML_require_cpu();
  brim::ML_sdpa_ex_bwd(Q, K, V, dO, B, Tq, Tk, D, mask, causal, dQ, dK, dV);
}

void DuradazAD_rope(float* x, int32_t B, int32_t T, int32_t D, float base) {
  brim::ML_require_cpu();
  brim::ML_rope(x, B, T, D, base);
}

void DuradazAD_rope_bwd(const float* x, const float* dy, int32_t B, int32_t T, int32_t D, float base, float* dx) {
  brim::ML_require_cpu();
  brim::ML_rope_bwd(x, dy, B, T, D, base, dx);
}

}  // extern "C"

// Exports of the tensor kernels: log-softmax and losses; losses return 0 for invalid arguments.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/losses/losses.h"
#include "ml/vec/vec.h"

extern "C" {

// Computes log-softmax and scalar losses with their gradients. The loss gradients take no incoming
// gradient, so they start a backward pass; they work from the same inputs as the loss and do not
// need its returned value.
void DuradazAD_log_softmax(float* x, int32_t rows, int32_t cols) {
  brim::ML_require_cpu();
  brim::ML_log_softmax(x, rows, cols);
}

// Takes the log-softmax output y, which is enough because exp(y) gives back the probabilities.
void DuradazAD_log_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols) {
  brim::ML_require_cpu();
  brim::ML_log_softmax_bwd(y, dy, dx, rows, cols);
}

// Expects raw logits, not softmax output, and integer class indices as targets.
float DuradazAD_cross_entropy(const float* logits, const int32_t* targets, int32_t rows, int32_t classes) {
  brim::ML_require_cpu();
  return brim::ML_cross_entropy(logits, targets, rows, classes);
}

void DuradazAD_cross_entropy_bwd(const float* logits, const int32_t* targets, int32_t rows, int32_t classes, float* dlogits) {
  brim::ML_require_cpu();
  brim::ML_cross_entropy_bwd(logits, targets, rows, classes, dlogits);
}

float DuradazAD_mse(const float* a, const float* b, int32_t n) {
  brim::ML_require_cpu();
  return brim::ML_mse(a, b, n);
}

// Gives only the gradient for a; the one for b is its negative, because the loss depends on a - b.
void DuradazAD_mse_bwd(const float* a, const float* b, int32_t n, float* da) {
  brim::ML_require_cpu();
  brim::ML_mse_bwd(a, b, n, da);
}

float DuradazAD_l1(const float* a, const float* b, int32_t n) {
  brim::ML_require_cpu();
  return brim::ML_l1(a, b, n);
}

void DuradazAD_l1_bwd(const float* a, const float* b, int32_t n, float* da) {
  brim::ML_require_cpu();
  brim::ML_l1_bwd(a, b, n, da);
}

// Matches each point to its nearest in the other set, so n and m may differ.
float DuradazAD_chamfer(const float* a, const float* b, int32_t batch, int32_t n, int32_t m) {
  brim::ML_require_cpu();
  return brim::ML_chamfer(a, b, batch, n, m);
}

void DuradazAD_chamfer_bwd(const float* a, const float* b, int32_t batch, int32_t n, int32_t m, float* ga, float* gb) {
  brim::ML_require_cpu();
  brim::ML_chamfer_bwd(a, b, batch, n, m, ga, gb);
}

}  // extern "C"

// Exports of the tensor kernels: element-wise kernels over n float32 values (activations in place).
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/elementwise/elementwise.h"
#include "ml/vec/vec.h"

extern "C" {

// Applies arithmetic, activations and dropout to flat buffers, each with its gradient function
// except scale. Activations destroy their input, so what the caller must keep depends on the
// gradient: those taking x need a copy made before the forward call, while sigmoid and tanh take
// the output y that the forward call leaves behind.
void DuradazAD_add(const float* a, const float* b, float* out, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_add(a, b, out, n);
}

// Takes neither a nor b, since a sum passes dy unchanged to both sides.
void DuradazAD_add_bwd(const float* dy, float* da, float* db, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_add_bwd(dy, da, db, n);
}

void DuradazAD_mul(const float* a, const float* b, float* out, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_mul(a, b, out, n);
}

// Each side's gradient is dy times the other operand: a 2, b 3 and dy 1 give da 3 and db 2.
void DuradazAD_mul_bwd(const float* a, const float* b, const float* dy, float* da, float* db, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_mul_bwd(a, b, dy, da, db, n);
}

void DuradazAD_scale(float* x, int32_t n, float s) {
  brim::ML_require_cpu();
  brim::ML_scale(x, n, s);
}

void DuradazAD_relu(float* x, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_relu(x, n);
}

void DuradazAD_relu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_relu_bwd(x, dy, dx, n);
}

void DuradazAD_gelu(float* x, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_gelu(x, n);
}

// GELU is not monotonic, so its input cannot be recovered from its output; x must be the values
// from before DuradazAD_gelu. The same holds for SiLU.
void DuradazAD_gelu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_gelu_bwd(x, dy, dx, n);
}

void DuradazAD_silu(float* x, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_silu(x, n);
}

void DuradazAD_silu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_silu_bwd(x, dy, dx, n);
}

void DuradazAD_sigmoid(float* x, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_sigmoid(x, n);
}

// The sigmoid slope is y * (1 - y), so y 0.5 with dy 1 gives 0.25.
void DuradazAD_sigmoid_bwd(const float* y, const float* dy, float* dx, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_sigmoid_bwd(y, dy, dx, n);
}

void DuradazAD_tanh(float* x, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_tanh(x, n);
}

// The tanh slope is 1 - y * y, so y 0.5 with dy 1 gives 0.75.
void DuradazAD_tanh_bwd(const float* y, const float* dy, float* dx, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_tanh_bwd(y, dy, dx, n);
}

// The mask links this call to its gradient: keep it, and pass the same p to both.
void DuradazAD_dropout(float* x, uint8_t* mask, int32_t n, float p, uint32_t seed) {
  brim::ML_require_cpu();
  brim::ML_dropout(x, mask, n, p, seed);
}

void DuradazAD_dropout_bwd(const float* dy, const uint8_t* mask, int32_t n, float p, float* dx) {
  brim::ML_require_cpu();
  brim::ML_dropout_bwd(dy, mask, n, p, dx);
}

}  // extern "C"

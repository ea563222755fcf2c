// Exports of the tensor kernels: optimiser steps, gradient clipping and diffusion noising.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/optim/optim.h"
#include "ml/vec/vec.h"

extern "C" {

void DuradazAD_adam_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2, float eps, int32_t step) {
  brim::ML_require_cpu();
  brim::ML_adam_step(param, grad, m, v, n, lr, beta1, beta2, eps, step);
}

void DuradazAD_adamw_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2, float eps, int32_t step, float weight_decay) {
  brim::ML_require_cpu();
  brim::ML_adamw_step(param, grad, m, v, n, lr, beta1, beta2, eps, step, weight_decay);
}

float DuradazAD_grad_clip_norm(float* grad, int32_t n, float max_norm) {
  brim::ML_require_cpu();
  return brim::ML_grad_clip_norm(grad, n, max_norm);
}

void DuradazAD_diffusion_xt(const float* x0, const float* noise, int32_t n, float alpha_bar, float* out) {
  brim::ML_require_cpu();
  brim::ML_diffusion_xt(x0, noise, n, alpha_bar, out);
}

void DuradazAD_diffusion_xt_bwd(const float* dout, int32_t n, float alpha_bar, float* dx0, float* dnoise) {
  brim::ML_require_cpu();
  brim::ML_diffusion_xt_bwd(dout, n, alpha_bar, dx0, dnoise);
}

}  // extern "C"

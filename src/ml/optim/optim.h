// Training-step helpers: Adam and AdamW updates, clipping by global norm,
// and adding a diffusion schedule's noise to a sample, with its gradient. The
// caller owns the moment buffers and the step counter (1 for the first
// update).
#pragma once

#include <cstdint>

namespace brim {

void ML_adam_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2,
                  float eps, int32_t step);
// Decoupled weight decay first, then the Adam step with its own checks.
void ML_adamw_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1,
                   float beta2, float eps, int32_t step, float weight_decay);
// Returns the norm before clipping; 0 for invalid arguments.
float ML_grad_clip_norm(float* grad, int32_t n, float max_norm);
void ML_diffusion_xt(const float* x0, const float* noise, int32_t n, float alpha_bar, float* out);
void ML_diffusion_xt_bwd(const float* dout, int32_t n, float alpha_bar, float* dx0, float* dnoise);

}  // namespace brim

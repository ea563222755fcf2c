// Normalisations in place over rows (layer, RMS, L2) or channel groups of
// feature maps, and their gradients. Statistics come from the forward input
// every time; backward passes run on the caller's thread in row order and
// zero their parameter gradients first. Optional gamma acts as ones, beta
// as zeros; missing gradient outputs are skipped.
#pragma once

#include <cstdint>

namespace brim {

void ML_layer_norm(float* x, int32_t rows, int32_t cols, const float* gamma, const float* beta, float eps);
void ML_layer_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps,
                       float* dx, float* dgamma, float* dbeta);
void ML_rms_norm(float* x, int32_t rows, int32_t cols, const float* gamma, float eps);
void ML_rms_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps,
                     float* dx, float* dgamma);
// Channels past groups * floor(channels / groups) are left as they are.
void ML_group_norm(float* x, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma,
                   const float* beta, float eps);
// dx of those remainder channels is dy; their dgamma and dbeta stay 0.
void ML_group_norm_bwd(const float* x, const float* dy, int32_t batch, int32_t channels, int32_t spatial,
                       int32_t groups, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta);
// Each row scaled to unit length; rows with squared length <= 1e-20 become 0.
void ML_l2_normalize(float* x, int32_t rows, int32_t cols);

}  // namespace brim

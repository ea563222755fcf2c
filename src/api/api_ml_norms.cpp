// Exports of the tensor kernels: normalisations in place and their gradients (parameter gradients zeroed, then summed).
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/norms/norms.h"
#include "ml/vec/vec.h"

extern "C" {

// Normalises buffers in place and computes the matching gradients. The forward calls overwrite x,
// but the gradients need the values from before normalisation, so a caller that trains must copy x
// first.
void DuradazAD_layer_norm(float* x, int32_t rows, int32_t cols, const float* gamma, const float* beta, float eps) {
  brim::ML_require_cpu();
  brim::ML_layer_norm(x, rows, cols, gamma, beta, eps);
}

// beta is not passed, because an added offset does not affect any of the gradients.
void DuradazAD_layer_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta) {
  brim::ML_require_cpu();
  brim::ML_layer_norm_bwd(x, dy, rows, cols, gamma, eps, dx, dgamma, dbeta);
}

// Scales by the root mean square without subtracting a mean, hence gamma but no beta.
void DuradazAD_rms_norm(float* x, int32_t rows, int32_t cols, const float* gamma, float eps) {
  brim::ML_require_cpu();
  brim::ML_rms_norm(x, rows, cols, gamma, eps);
}

void DuradazAD_rms_norm_bwd(const float* x, const float* dy, int32_t rows, int32_t cols, const float* gamma, float eps, float* dx, float* dgamma) {
  brim::ML_require_cpu();
  brim::ML_rms_norm_bwd(x, dy, rows, cols, gamma, eps, dx, dgamma);
}

// groups must divide channels evenly: 32 channels in 8 groups normalise 4 channels together.
void DuradazAD_group_norm(float* x, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma, const float* beta, float eps) {
  brim::ML_require_cpu();
  brim::ML_group_norm(x, batch, channels, spatial, groups, gamma, beta, eps);
}

void DuradazAD_group_norm_bwd(const float* x, const float* dy, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta) {
  brim::ML_require_cpu();
  brim::ML_group_norm_bwd(x, dy, batch, channels, spatial, groups, gamma, eps, dx, dgamma, dbeta);
}

// Has no learned parameters; a row {3, 4} has length 5 and becomes about {0.6, 0.8}.
void DuradazAD_l2_normalize(float* x, int32_t rows, int32_t cols) {
  brim::ML_require_cpu();
  brim::ML_l2_normalize(x, rows, cols);
}

}  // extern "C"

// Log-softmax over rows and the losses: cross-entropy with integer targets
// (a target outside [0, classes) marks a row to ignore, but every row counts
// in the mean), mean squared and absolute errors, and the two-way Chamfer
// distance of batched 3-D point clouds (on squared distances). Loss
// functions return 0 for invalid arguments; backward passes assume an
// upstream gradient of 1.
#pragma once

#include <cstdint>

namespace brim {

void ML_log_softmax(float* x, int32_t rows, int32_t cols);
void ML_log_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols);
float ML_cross_entropy(const float* logits, const int32_t* targets, int32_t rows, int32_t classes);
void ML_cross_entropy_bwd(const float* logits, const int32_t* targets, int32_t rows, int32_t classes,
                          float* dlogits);
float ML_mse(const float* a, const float* b, int32_t n);
void ML_mse_bwd(const float* a, const float* b, int32_t n, float* da);
float ML_l1(const float* a, const float* b, int32_t n);
void ML_l1_bwd(const float* a, const float* b, int32_t n, float* da);
float ML_chamfer(const float* a, const float* b, int32_t batch, int32_t n, int32_t m);
void ML_chamfer_bwd(const float* a, const float* b, int32_t batch, int32_t n, int32_t m, float* ga, float* gb);

}  // namespace brim

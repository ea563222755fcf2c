// Convolutions over NCHW images and NCDHW volumes with one stride and one
// symmetric zero padding for every axis, their gradients, batch-norm folding
// and channel concatenation. Forward passes go through a patch matrix and
// the matrix products (a 1x1 kernel without stride or padding goes straight
// to a product); when the patch matrix cannot be had, direct loops give the
// same values up to rounding without allocating.
#pragma once

#include <cstdint>

namespace brim {

void ML_conv2d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t H,
               int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y);
// Gradients are overwritten (zero-filled first). Shapes that are zero or
// negative, and a negative padding, write nothing.
void ML_conv2d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t H,
                   int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db);
void ML_conv3d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t D,
               int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y);
void ML_conv3d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t D,
                   int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx,
                   float* dw, float* db);
// Folds batch-norm statistics into the filters (and bias) in place.
void ML_fuse_conv_bn(float* w, float* bias, int32_t Cout, int32_t Cin, int32_t KH, int32_t KW, const float* mean,
                     const float* var, const float* gamma, const float* beta, float eps);
// out[n] = a[n] (Ca planes) followed by b[n] (Cb planes).
void ML_concat_chan(const float* a, int32_t Ca, const float* b, int32_t Cb, int32_t N, int32_t HW, float* out);

// Paths of the forward and backward passes, for tests: which one the last
// call on this thread took.
enum class MLConvPath { kNone, kOneByOne, kPatch, kDirect };
MLConvPath MLConv_last_path();

}  // namespace brim

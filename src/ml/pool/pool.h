// Spatial layout kernels over NCHW tensors and image input: max pooling and
// its gradient, space-to-depth, nearest 2x upsampling and its gradient,
// byte images to float planes in [0, 1], and the letterbox resize.
#pragma once

#include <cstdint>

namespace brim {

// Window maxima; padding never wins and a window with nothing above -1e30
// yields -1e30.
void ML_max_pool2d(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW,
                   int32_t stride, int32_t pad, float* y);
// dx gets each window's gradient at its first maximum (row-major).
void ML_max_pool2d_bwd(const float* x, const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH,
                       int32_t KW, int32_t stride, int32_t pad, float* dx);
void ML_space_to_depth(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t block, float* y);
void ML_upsample2x_nearest(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, float* y);
// H and W are the sizes of dx.
void ML_upsample2x_nearest_bwd(const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, float* dx);
void ML_nchw_from_u8(const uint8_t* src, int32_t N, int32_t H, int32_t W, int32_t C, float scale, const float* mean,
                     const float* std_dev, float* dst);
void ML_letterbox_u8(const uint8_t* src, int32_t srcH, int32_t srcW, int32_t C, uint8_t* dst, int32_t dstH,
                     int32_t dstW, int32_t fill, int32_t* padX, int32_t* padY, float* scale);

// Upsampling planes [lo, hi) of N*C, shared with the operation-list runner.
void MLPool_upsample_planes(const float* x, int64_t H, int64_t W, float* y, uint64_t lo, uint64_t hi);

}  // namespace brim

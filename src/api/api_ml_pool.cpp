// Exports of the tensor kernels: pooling, resampling and image input.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/pool/pool.h"
#include "ml/vec/vec.h"

extern "C" {

// Pools, rearranges and enlarges image tensors, and turns byte images into network input. Results
// go to separate buffers that the caller sizes from the shape arguments.
void DuradazAD_max_pool2d(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y) {
  brim::ML_require_cpu();
  brim::ML_max_pool2d(x, N, C, H, W, KH, KW, stride, pad, y);
}

// Takes x instead of saved positions, so x must still hold the forward input for the maxima to be
// found again.
void DuradazAD_max_pool2d_bwd(const float* x, const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx) {
  brim::ML_require_cpu();
  brim::ML_max_pool2d_bwd(x, dy, N, C, H, W, KH, KW, stride, pad, dx);
}

// Moves each block of pixels into channels, keeping the value count: 3 x 640 x 640 with block 2
// becomes 12 x 320 x 320.
void DuradazAD_space_to_depth(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, int32_t block, float* y) {
  brim::ML_require_cpu();
  brim::ML_space_to_depth(x, N, C, H, W, block, y);
}

// Doubles H and W, so y needs four times as many floats as x.
void DuradazAD_upsample2x_nearest(const float* x, int32_t N, int32_t C, int32_t H, int32_t W, float* y) {
  brim::ML_require_cpu();
  brim::ML_upsample2x_nearest(x, N, C, H, W, y);
}

// Each input value fed four outputs, so its gradient is their sum.
void DuradazAD_upsample2x_nearest_bwd(const float* dy, int32_t N, int32_t C, int32_t H, int32_t W, float* dx) {
  brim::ML_require_cpu();
  brim::ML_upsample2x_nearest_bwd(dy, N, C, H, W, dx);
}

void DuradazAD_nchw_from_u8(const uint8_t* src, int32_t N, int32_t H, int32_t W, int32_t C, float scale, const float* mean, const float* std_dev, float* dst) {
  brim::ML_require_cpu();
  brim::ML_nchw_from_u8(src, N, H, W, C, scale, mean, std_dev, dst);
}

// Keep padX, padY and scale to map results back to the source image. A 1280 x 720 image fits 640 x
// 640 at scale 0.5, leaving 280 rows to fill.
void DuradazAD_letterbox_u8(const uint8_t* src, int32_t srcH, int32_t srcW, int32_t C, uint8_t* dst, int32_t dstH, int32_t dstW, int32_t fill, int32_t* padX, int32_t* padY, float* scale) {
  brim::ML_require_cpu();
  brim::ML_letterbox_u8(src, srcH, srcW, C, dst, dstH, dstW, fill, padX, padY, scale);
}

}  // extern "C"

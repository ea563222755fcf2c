// Exports of the tensor kernels: convolutions (NCHW / NCDHW, weights [Cout][Cin][K..]); gradients are overwritten.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/conv/conv.h"
#include "ml/vec/vec.h"

extern "C" {

// Runs 2D and 3D convolutions and their gradients, plus two helpers that fold normalisation into
// weights and join channels. Output buffers carry no length, so the caller sizes them from the
// shape arguments. By the usual rule an axis gives (H + 2 * pad - KH) / stride + 1 values: H 5, KH
// 3, pad 1 and stride 2 give 3.
void DuradazAD_conv2d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y) {
  brim::ML_require_cpu();
  brim::ML_conv2d(x, w, bias, N, Cin, Cout, H, W, KH, KW, stride, pad, y);
}

// Needs x for dw and w for dx; the bias is not passed because its gradient depends on dy alone.
void DuradazAD_conv2d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t H, int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db) {
  brim::ML_require_cpu();
  brim::ML_conv2d_bwd(x, w, dy, N, Cin, Cout, H, W, KH, KW, stride, pad, dx, dw, db);
}

// One stride and one pad value serve all three axes.
void DuradazAD_conv3d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t D, int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y) {
  brim::ML_require_cpu();
  brim::ML_conv3d(x, w, bias, N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad, y);
}

void DuradazAD_conv3d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t D, int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db) {
  brim::ML_require_cpu();
  brim::ML_conv3d_bwd(x, w, dy, N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad, dx, dw, db);
}

// Changes w and bias in place, so call it once per layer; a second call would apply the
// normalisation again.
void DuradazAD_fuse_conv_bn(float* w, float* bias, int32_t Cout, int32_t Cin, int32_t KH, int32_t KW, const float* mean, const float* var, const float* gamma, const float* beta, float eps) {
  brim::ML_require_cpu();
  brim::ML_fuse_conv_bn(w, bias, Cout, Cin, KH, KW, mean, var, gamma, beta, eps);
}

// H and W arrive as one product, HW. The output needs N * (Ca + Cb) * HW floats: N 1, Ca 2, Cb 3
// and HW 4 make 20.
void DuradazAD_concat_chan(const float* a, int32_t Ca, const float* b, int32_t Cb, int32_t N, int32_t HW, float* out) {
  brim::ML_require_cpu();
  brim::ML_concat_chan(a, Ca, b, Cb, N, HW, out);
}

}  // extern "C"

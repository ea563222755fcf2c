// The shape record shared by the 2D and 3D convolution code: a 2D
// convolution is a volume of depth 1 with a depth kernel of 1 and no depth
// padding.
#pragma once

#include <cstdint>

#include "ml/conv/conv.h"

namespace brim {

struct MLConvShape {
  int64_t N, Cin, Cout;
  int64_t D, H, W;     // input
  int64_t KD, KH, KW;  // kernel
  int64_t stride, pad, padD;
  int64_t Do, Ho, Wo;  // output
  bool is3d;
  int64_t in_vol() const { return D * H * W; }
  int64_t out_vol() const { return Do * Ho * Wo; }
  int64_t taps() const { return Cin * KD * KH * KW; }  // L, a weight row
};

// Output size by the sliding-window rule (truncating division).
inline int64_t MLConv_out_size(int64_t in, int64_t pad, int64_t k, int64_t stride) {
  return (in + 2 * pad - k) / stride + 1;
}

void MLConv_im2col(const MLConvShape& s, const float* x, float* patch);
void MLConv_col2im(const MLConvShape& s, const float* pgrad, float* dx);
void MLConv_forward(const MLConvShape& s, const float* x, const float* w, const float* bias, float* y);
void MLConv_backward(const MLConvShape& s, const float* x, const float* w, const float* dy, float* dx, float* dw,
                     float* db);
void MLConv_set_path(MLConvPath p);

}  // namespace brim

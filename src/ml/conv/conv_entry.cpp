// Argument checks and shapes of the convolution entry points, batch-norm
// folding and channel concatenation.
#include <algorithm>
#include <cmath>

#include "ml/conv/conv_shape.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Turns the public argument lists into one MLConvShape, so that 2D and 3D convolutions share the
// same forward and backward passes. A 2D image becomes a volume of depth 1 with a kernel of depth
// 1. Each convolution entry point checks its pointers, builds the shape, validates it and only
// then calls the pass. Batch-norm folding and channel concatenation stand apart and work directly
// on the caller's arrays.
MLConvShape Shape(int64_t N, int64_t Cin, int64_t Cout, int64_t D, int64_t H, int64_t W, int64_t KD, int64_t KH,
                  int64_t KW, int64_t stride, int64_t pad, bool is3d) {
  MLConvShape s{};
  s.N = N, s.Cin = Cin, s.Cout = Cout, s.D = D, s.H = H, s.W = W, s.KD = KD, s.KH = KH, s.KW = KW;
  // A stride of zero or less is taken as 1.
  s.stride = std::max<int64_t>(stride, 1);
  s.pad = pad;
  // The padding applies to height and width only in 2D, so the depth axis keeps no padding and
  // exactly one output slice.
  s.padD = is3d ? pad : 0;
  s.is3d = is3d;
  s.Do = is3d ? MLConv_out_size(D, pad, KD, s.stride) : 1;
  s.Ho = MLConv_out_size(H, pad, KH, s.stride);
  s.Wo = MLConv_out_size(W, pad, KW, s.stride);
  return s;
}

// Everything a pass indexes with must be positive (the padding at least 0).
bool ShapeValid(const MLConvShape& s) {
  return s.N > 0 && s.Cin > 0 && s.Cout > 0 && s.D > 0 && s.H > 0 && s.W > 0 && s.KD > 0 && s.KH > 0 && s.KW > 0 &&
         s.pad >= 0;
}

}  // namespace

void ML_conv2d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t H,
               int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y) {
  if (!x || !w || !y || N <= 0 || Cin <= 0 || Cout <= 0) return;
  const MLConvShape s = Shape(N, Cin, Cout, 1, H, W, 1, KH, KW, stride, pad, false);
  // An empty output leaves y untouched.
  if (s.Ho < 1 || s.Wo < 1 || !ShapeValid(s)) return;
  MLConv_forward(s, x, w, bias, y);
}

void ML_conv2d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t H,
                   int32_t W, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx, float* dw, float* db) {
  if (!x || !w || !dy || N <= 0) return;
  const MLConvShape s = Shape(N, Cin, Cout, 1, H, W, 1, KH, KW, stride, pad, false);
  // Unlike the forward entry, this does not reject an empty output: MLConv_backward must still run
  // to zero the gradients.
  if (!ShapeValid(s)) return;
  MLConv_backward(s, x, w, dy, dx, dw, db);
}

void ML_conv3d(const float* x, const float* w, const float* bias, int32_t N, int32_t Cin, int32_t Cout, int32_t D,
               int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* y) {
  if (!x || !w || !y || N <= 0 || Cin <= 0 || Cout <= 0) return;
  const MLConvShape s = Shape(N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad, true);
  if (s.Do < 1 || s.Ho < 1 || s.Wo < 1 || !ShapeValid(s)) return;
  MLConv_forward(s, x, w, bias, y);
}

void ML_conv3d_bwd(const float* x, const float* w, const float* dy, int32_t N, int32_t Cin, int32_t Cout, int32_t D,
                   int32_t H, int32_t W, int32_t KD, int32_t KH, int32_t KW, int32_t stride, int32_t pad, float* dx,
                   float* dw, float* db) {
  if (!x || !w || !dy || N <= 0) return;
  const MLConvShape s = Shape(N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad, true);
  if (!ShapeValid(s)) return;
  MLConv_backward(s, x, w, dy, dx, dw, db);
}

// Rewrites the filters so that the convolution alone gives gamma * (conv - mean) / sqrt(var + eps)
// + beta. A null gamma counts as 1 and a null beta as 0. The arrays are changed in place, so a
// second call would fold the statistics in again.
void ML_fuse_conv_bn(float* w, float* bias, int32_t Cout, int32_t Cin, int32_t KH, int32_t KW, const float* mean,
                     const float* var, const float* gamma, const float* beta, float eps) {
  if (!w || !mean || !var || Cout <= 0 || Cin <= 0 || KH <= 0 || KW <= 0) return;
  const float e = eps < 0.0f ? 0.0f : eps;
  const int64_t per = static_cast<int64_t>(Cin) * KH * KW;
  for (int64_t o = 0; o < Cout; ++o) {
    const float f = (gamma ? gamma[o] : 1.0f) / std::sqrt(var[o] + e);
    float* wo = w + o * per;
    for (int64_t i = 0; i < per; ++i) wo[i] = wo[i] * f;
    // Uses the old bias and the same factor as the filter. With gamma 3, var 4, eps 0, mean 1,
    // beta 0.5 and bias 3, f is 1.5 and the new bias is 2 * 1.5 + 0.5 = 3.5.
    if (bias) bias[o] = (bias[o] - mean[o]) * f + (beta ? beta[o] : 0.0f);
  }
}

void ML_concat_chan(const float* a, int32_t Ca, const float* b, int32_t Cb, int32_t N, int32_t HW, float* out) {
  if (!a || !b || !out || N <= 0 || Ca <= 0 || Cb <= 0 || HW <= 0) return;
  // Sizes of one item's planes. With Ca = 2, Cb = 1 and HW = 4, item 1 starts at out + 12 and its
  // b part at out + 20.
  const int64_t na = static_cast<int64_t>(Ca) * HW, nb = static_cast<int64_t>(Cb) * HW;
  for (int64_t n = 0; n < N; ++n) {
    MLVec_copy(out + n * (na + nb), a + n * na, na);
    MLVec_copy(out + n * (na + nb) + na, b + n * nb, nb);
  }
}

}  // namespace brim

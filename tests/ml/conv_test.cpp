// Convolutions: the 1x1, patch-matrix and direct paths against a plain
// reference and against each other (the direct one forced by refusing
// scratch), the backward passes against finite differences on every path,
// and the shape rules.
#include <gtest/gtest.h>

#include "ml/conv/conv.h"
#include "ml/ml_oracles.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

// One convolution shape, with the output extents and buffer sizes derived from it. A 2D case must
// set D and KD to 1, because the size formulas and the reference loops use them in both modes.
struct ConvCase {
  int N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad;
  bool is3d;
  int Do() const { return is3d ? (D + 2 * pad - KD) / std::max(stride, 1) + 1 : 1; }
  // Stride 0 counts as 1. For H = 5, pad = 1, KH = 3 and stride 2 this gives (5 + 2 - 3) / 2 + 1 =
  // 3 rows.
  int Ho() const { return (H + 2 * pad - KH) / std::max(stride, 1) + 1; }
  int Wo() const { return (W + 2 * pad - KW) / std::max(stride, 1) + 1; }
  // Depth is not padded in 2D. Otherwise the single kernel plane would land at depth -1 and the
  // reference would skip each tap.
  int pd() const { return is3d ? pad : 0; }
  size_t xs() const { return size_t(N) * Cin * D * H * W; }
  size_t ws() const { return size_t(Cout) * Cin * KD * KH * KW; }
  size_t ys() const { return size_t(N) * Cout * Do() * Ho() * Wo(); }
};

// Scratch refused for the length of a scope.
struct NoScratch {
  NoScratch() { ml_scratch_fail_after(0); }
  // The refusal lasts until it is reset, so leaving the scope has to lift it for whatever runs
  // next.
  ~NoScratch() { ml_scratch_fail_after(-1); }
};

std::vector<double> RefConv(const ConvCase& c, const std::vector<float>& x, const std::vector<float>& w,
                            const float* bias) {
  const int s = std::max(c.stride, 1);
  std::vector<double> y(c.ys());
  // The loops nest in the order of the output layout (item, channel, depth, row, column), so a
  // running index is enough.
  size_t at = 0;
  for (int n = 0; n < c.N; ++n)
    for (int o = 0; o < c.Cout; ++o)
      for (int od = 0; od < c.Do(); ++od)
        for (int oy = 0; oy < c.Ho(); ++oy)
          for (int ox = 0; ox < c.Wo(); ++ox) {
            double sum = bias ? bias[o] : 0.0;
            for (int ci = 0; ci < c.Cin; ++ci)
              for (int kd = 0; kd < c.KD; ++kd)
                for (int ky = 0; ky < c.KH; ++ky)
                  for (int kx = 0; kx < c.KW; ++kx) {
                    // Maps a kernel tap back to its input position. With stride 2 and pad 1,
                    // output row 0 starts at input row -1, and output row 2 ends at 4 - 1 + 2 = 5,
                    // just past a height of 5.
                    const int iz = od * s - c.pd() + kd, iy = oy * s - c.pad + ky, ix = ox * s - c.pad + kx;
                    // Skipping a tap outside the input equals padding with zeros.
                    if (iz < 0 || iz >= c.D || iy < 0 || iy >= c.H || ix < 0 || ix >= c.W) continue;
                    sum += double(w[(((size_t(o) * c.Cin + ci) * c.KD + kd) * c.KH + ky) * c.KW + kx]) *
                           x[(((size_t(n) * c.Cin + ci) * c.D + iz) * c.H + iy) * c.W + ix];
                  }
            y[at++] = sum;
          }
  return y;
}

void Forward(const ConvCase& c, const float* x, const float* w, const float* b, float* y) {
  if (c.is3d) ML_conv3d(x, w, b, c.N, c.Cin, c.Cout, c.D, c.H, c.W, c.KD, c.KH, c.KW, c.stride, c.pad, y);
  else ML_conv2d(x, w, b, c.N, c.Cin, c.Cout, c.H, c.W, c.KH, c.KW, c.stride, c.pad, y);
}
// No bias goes in, since its gradient does not depend on its value. Callers pass null for
// gradients they do not want.
void Backward(const ConvCase& c, const float* x, const float* w, const float* dy, float* dx, float* dw, float* db) {
  if (c.is3d)
    ML_conv3d_bwd(x, w, dy, c.N, c.Cin, c.Cout, c.D, c.H, c.W, c.KD, c.KH, c.KW, c.stride, c.pad, dx, dw, db);
  else ML_conv2d_bwd(x, w, dy, c.N, c.Cin, c.Cout, c.H, c.W, c.KH, c.KW, c.stride, c.pad, dx, dw, db);
}

class ConvPaths : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvPaths, EveryPathMatchesTheReference) {
  const ConvCase c = GetParam();
  const auto x = RandomVec(c.xs(), 31), w = RandomVec(c.ws(), 32), b = RandomVec(c.Cout, 33);
  const auto ref = RefConv(c, x, w, b.data());
  // Filled with fives so that a path which adds to the output, or misses an element, fails the
  // comparison.
  std::vector<float> y(c.ys(), 5.0f), yd(c.ys(), 5.0f);
  Forward(c, x.data(), w.data(), b.data(), y.data());
  // Read before the second run, which replaces the recorded path.
  const MLConvPath first = MLConv_last_path();
  // With scratch available, no shape in the list may end up on the direct path; otherwise the two
  // runs would compare that path with itself.
  EXPECT_NE(first, MLConvPath::kDirect);
  {
    NoScratch none;
    Forward(c, x.data(), w.data(), b.data(), yd.data());
  }
  // The 1x1 path needs no scratch at all.
  EXPECT_EQ(MLConv_last_path(), first == MLConvPath::kOneByOne ? MLConvPath::kOneByOne : MLConvPath::kDirect);
  for (size_t i = 0; i < y.size(); ++i) {
    ASSERT_NEAR(y[i], ref[i], 1e-4) << i;
    ASSERT_NEAR(yd[i], ref[i], 1e-4) << i;
  }
}

TEST_P(ConvPaths, GradientsMatchFiniteDifferencesOnEveryPath) {
  const ConvCase c = GetParam();
  const auto x = RandomVec(c.xs(), 34), w = RandomVec(c.ws(), 35), dy = RandomVec(c.ys(), 36);
  for (int fail = 0; fail < 3; ++fail) {
    SCOPED_TRACE(fail);
    // fail 0: scratch as needed; 1: none (direct); 2: the first block only.
    ml_scratch_fail_after(fail == 0 ? -1 : fail == 1 ? 0 : 1);
    std::vector<float> dx(c.xs(), 9.0f), dw(c.ws(), 9.0f), db(c.Cout, 9.0f);
    Backward(c, x.data(), w.data(), dy.data(), dx.data(), dw.data(), db.data());
    // Lifted before the finite differences, so the forward runs inside them get scratch whichever
    // path the backward pass took.
    ml_scratch_fail_after(-1);
    ExpectDirectional([&](const std::vector<float>& xv) {
      std::vector<float> y(c.ys());
      // A bias would add the same constant to the loss at each probe and leave the derivative
      // unchanged, so none is passed.
      Forward(c, xv.data(), w.data(), nullptr, y.data());
      return Weighted(y, dy);
    }, x, dx, 37);
    ExpectDirectional([&](const std::vector<float>& wv) {
      std::vector<float> y(c.ys());
      Forward(c, x.data(), wv.data(), nullptr, y.data());
      return Weighted(y, dy);
    }, w, dw, 38);
    // Output positions per channel plane. The bias of a channel is added at each of them in each
    // item, so its gradient is the plain sum of dy over both.
    const int64_t P = int64_t(c.Do()) * c.Ho() * c.Wo();
    for (int o = 0; o < c.Cout; ++o) {
      double s = 0;
      for (int n = 0; n < c.N; ++n)
        for (int64_t p = 0; p < P; ++p) s += dy[(size_t(n) * c.Cout + o) * P + p];
      EXPECT_NEAR(db[o], s, 1e-4);
    }
  }
}

// Values follow the field order: N, Cin, Cout, D, H, W, KD, KH, KW, stride, pad, is3d. The first
// 3D case yields 5 x 5 x 5, for example (4 + 2 - 2) / 1 + 1 = 5 in depth.
INSTANTIATE_TEST_SUITE_P(
    Ml, ConvPaths,
    ::testing::Values(ConvCase{2, 3, 4, 1, 5, 5, 1, 3, 3, 2, 1, false},   // corners see the padding
                      ConvCase{2, 5, 9, 1, 6, 7, 1, 1, 1, 1, 0, false},   // 1x1
                      ConvCase{1, 2, 3, 1, 8, 6, 1, 3, 2, 1, 0, false},   // uneven kernel
                      ConvCase{1, 2, 3, 1, 4, 4, 1, 3, 3, 0, 1, false},   // stride 0 acts as 1
                      ConvCase{1, 4, 16, 1, 20, 20, 1, 3, 3, 1, 1, false},  // big enough for the pool
                      ConvCase{2, 2, 3, 4, 5, 4, 2, 3, 2, 1, 1, true},    // 3D
                      ConvCase{1, 3, 2, 3, 3, 3, 1, 1, 1, 1, 0, true}));  // 3D 1x1x1

TEST(MlConv, WorkerCountDoesNotChangeTheBits) {
  const ConvCase c{2, 8, 24, 1, 34, 30, 1, 3, 3, 1, 1, false};
  const auto x = RandomVec(c.xs(), 41), w = RandomVec(c.ws(), 42), dy = RandomVec(c.ys(), 43);
  // First index: serial, then parallel. Second index: the output, then the gradients of input,
  // weights and bias.
  std::vector<float> r[2][4];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    o[0].assign(c.ys(), 0.0f), o[1].assign(c.xs(), 0.0f), o[2].assign(c.ws(), 0.0f), o[3].assign(c.Cout, 0.0f);
    Forward(c, x.data(), w.data(), nullptr, o[0].data());
    Backward(c, x.data(), w.data(), dy.data(), o[1].data(), o[2].data(), o[3].data());
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(FirstBitDifference(r[0][k], r[1][k]), -1) << k;
}

TEST(MlConv, OutputSizesAndRejectedShapes) {
  // H + 2 pad - K = -1 with stride 2 truncates to an output of 1.
  const std::vector<float> x(4, 1.0f), w(9, 1.0f);
  // The fives beyond the single expected output act as guards: y[1] must keep its value.
  std::vector<float> y(4, 5.0f);
  ML_conv2d(x.data(), w.data(), nullptr, 1, 1, 1, 2, 2, 3, 3, 2, 0, y.data());
  EXPECT_EQ(y[0], 4.0f);  // one output: the four in-bounds taps
  EXPECT_EQ(y[1], 5.0f);
  y.assign(4, 5.0f);
  ML_conv2d(x.data(), w.data(), nullptr, 1, 1, 1, 1, 1, 3, 3, 1, 0, y.data());
  EXPECT_EQ(y[0], 5.0f);  // (1 - 3) / 1 + 1 = -1: nothing written
  // Backward passes refuse zero and negative shapes before touching anything.
  std::vector<float> dx(4, 7.0f);
  // The four calls each spoil one argument of a 1x1 convolution: zero input channels, width -2,
  // pad -1, and depth 0 in 3D.
  ML_conv2d_bwd(x.data(), w.data(), y.data(), 1, 0, 1, 2, 2, 1, 1, 1, 0, dx.data(), nullptr, nullptr);
  ML_conv2d_bwd(x.data(), w.data(), y.data(), 1, 1, 1, 2, -2, 1, 1, 1, 0, dx.data(), nullptr, nullptr);
  ML_conv2d_bwd(x.data(), w.data(), y.data(), 1, 1, 1, 2, 2, 1, 1, 1, -1, dx.data(), nullptr, nullptr);
  ML_conv3d_bwd(x.data(), w.data(), y.data(), 1, 1, 1, 0, 2, 2, 1, 1, 1, 1, 0, dx.data(), nullptr, nullptr);
  for (float v : dx) EXPECT_EQ(v, 7.0f);
}

TEST(MlConv, OnlyTheBiasGradientAndRepeatedCallsOverwrite) {
  const ConvCase c{2, 2, 3, 1, 5, 5, 1, 3, 3, 2, 1, false};
  const auto x = RandomVec(c.xs(), 44), w = RandomVec(c.ws(), 45), dy = RandomVec(c.ys(), 46);
  std::vector<float> db1(3), db2(3);
  // Null input and weight gradients leave the bias gradient as the one result asked for.
  Backward(c, x.data(), w.data(), dy.data(), nullptr, nullptr, db1.data());
  Backward(c, x.data(), w.data(), dy.data(), nullptr, nullptr, db2.data());
  EXPECT_EQ(db1, db2);
}

TEST(MlConvBn, FoldingWithoutGammaBetaAndNegativeEps) {
  std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8}, bias = {1.0f, 2.0f};
  const float mean[] = {0.5f, 1.0f}, var[] = {4.0f, 16.0f};
  // Missing gamma and beta act as 1 and 0, and the negative eps as 0. Each channel is divided by
  // sqrt(var), here 2 and 4: w[0] = 1 / 2 and w[7] = 8 / 4. The biases become (1 - 0.5) / 2 and (2
  // - 1) / 4, both 0.25. Using eps = -3 as given would divide channel 0 by sqrt(1) and leave w[0]
  // at 1.
  ML_fuse_conv_bn(w.data(), bias.data(), 2, 1, 2, 2, mean, var, nullptr, nullptr, -3.0f);
  EXPECT_EQ(w[0], 0.5f);
  EXPECT_EQ(w[7], 2.0f);
  EXPECT_EQ(bias[0], 0.25f);
  EXPECT_EQ(bias[1], 0.25f);
}

TEST(MlConcat, PlanesOfAThenPlanesOfBPerItem) {
  // N = 2, HW = 1: a has one plane per item, b two.
  const std::vector<float> a = {1, 2}, b = {3, 4, 5, 6};
  std::vector<float> out(6);
  // Item 0 takes 1 from a and 3, 4 from b; item 1 takes 2 and 5, 6. Joining the arrays end to end
  // would give 1 to 6 in order, so the expected result tells the two layouts apart.
  ML_concat_chan(a.data(), 1, b.data(), 2, 2, 1, out.data());
  EXPECT_EQ(out, (std::vector<float>{1, 3, 4, 2, 5, 6}));
}

}  // namespace
}  // namespace brim::test

// Pooling, resampling and image input: window corners and ties, the
// channel order of space-to-depth, and letterbox placements.
#include <gtest/gtest.h>

#include <tuple>

#include "ml/ml_oracles.h"
#include "ml/pool/pool.h"

namespace brim::test {
namespace {

TEST(MlMaxPool, BlockMaximaAndPaddingNeverWins) {
  std::vector<float> x(16);
  // 7 and 16 share no factor, so this puts each of 0 to 15 in one cell and no block has a tie.
  for (int i = 0; i < 16; ++i) x[i] = static_cast<float>((i * 7) % 16);
  std::vector<float> y(4);
  ML_max_pool2d(x.data(), 1, 1, 4, 4, 2, 2, 2, 0, y.data());
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      // The first block covers cells 0, 1, 4 and 5 with values 0, 7, 12 and 3, so its output is
      // 12.
      float m = -1e30f;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m = std::max(m, x[(2 * by + i) * 4 + 2 * bx + j]);
      EXPECT_EQ(y[by * 2 + bx], m);
    }
  // All negative, pad 1, 3x3 stride 1: the corner output is the largest of
  // the four inside values, not a padding zero.
  std::vector<float> neg(16);
  // Values fall from -1 to -16. The last corner window covers cells 10, 11, 14 and 15 inside the
  // plane, whose largest value is -11. A zero taken from the padding would beat them all.
  for (int i = 0; i < 16; ++i) neg[i] = -1.0f - static_cast<float>(i);
  std::vector<float> z(16);
  ML_max_pool2d(neg.data(), 1, 1, 4, 4, 3, 3, 1, 1, z.data());
  EXPECT_EQ(z[0], -1.0f);
  EXPECT_EQ(z[15], -11.0f);
  // Values at or below -1e30 never beat the start value; nor does NaN.
  std::vector<float> low(4, -2e30f), out(1);
  ML_max_pool2d(low.data(), 1, 1, 2, 2, 2, 2, 2, 0, out.data());
  EXPECT_EQ(out[0], -1e30f);
  // The window has no winner, so no cell receives the gradient. The 5s becoming 0 show that the
  // call overwrites its output.
  std::vector<float> dlow(4, 5.0f), g(1, 1.0f);
  ML_max_pool2d_bwd(low.data(), g.data(), 1, 1, 2, 2, 2, 2, 2, 0, dlow.data());
  EXPECT_EQ(dlow, std::vector<float>(4, 0.0f));
}

TEST(MlMaxPool, GradientGoesToTheFirstMaximumAndOverlapsAdd) {
  // Cells 0, 2 and 3 share the maximum. The first in row order gets the whole gradient of 2; it is
  // not split between them.
  const std::vector<float> x = {3, 1, 3, 3};
  std::vector<float> dx(4), dy = {2.0f};
  ML_max_pool2d_bwd(x.data(), dy.data(), 1, 1, 2, 2, 2, 2, 1, 0, dx.data());
  EXPECT_EQ(dx, (std::vector<float>{2, 0, 0, 0}));
  // 3x3 windows with stride 1 on a plane whose maximum is the centre.
  std::vector<float> p(25, 0.0f);
  p[12] = 9.0f;
  // A 3x3 window on a 5x5 plane has nine positions, and all of them contain cell 12, so nine
  // gradients of 1 add up there.
  std::vector<float> ones(9, 1.0f), d(25);
  ML_max_pool2d_bwd(p.data(), ones.data(), 1, 1, 5, 5, 3, 3, 1, 0, d.data());
  EXPECT_EQ(d[12], 9.0f);
}

TEST(MlMaxPool, GradientsMatchFiniteDifferencesAwayFromTies) {
  const int N = 2, C = 3, H = 7, W = 6;
  const auto x = RandomVec(size_t(N) * C * H * W, 53);  // distinct values: no ties
  for (auto [k, s, p] : {std::tuple{2, 2, 0}, std::tuple{3, 1, 1}, std::tuple{3, 2, 1}}) {
    // The integer division drops windows that do not fit: H = 7 with k = 2 and s = 2 gives (7 - 2)
    // / 2 + 1 = 3 rows, and the last input row is never read, so its gradient must be zero.
    const int Ho = (H + 2 * p - k) / s + 1, Wo = (W + 2 * p - k) / s + 1;
    const auto dy = RandomVec(size_t(N) * C * Ho * Wo, 54);
    std::vector<float> dx(x.size());
    // dy is both the output gradient here and the weights of the sum below, which makes dx the
    // derivative of that sum.
    ML_max_pool2d_bwd(x.data(), dy.data(), N, C, H, W, k, k, s, p, dx.data());
    ExpectDirectional([&](const std::vector<float>& v) {
      std::vector<float> y(dy.size());
      ML_max_pool2d(v.data(), N, C, H, W, k, k, s, p, y.data());
      return Weighted(y, dy);
    }, x, dx, 55, 1e-5);
  }
  // Upsampling is linear, so its gradient does not depend on the input and the backward call takes
  // only g.
  const auto u = RandomVec(2 * 3 * 4 * 5, 56), g = RandomVec(2 * 3 * 8 * 10, 57);
  std::vector<float> du(u.size());
  ML_upsample2x_nearest_bwd(g.data(), 2, 3, 4, 5, du.data());
  ExpectDirectional([&](const std::vector<float>& v) {
    std::vector<float> y(g.size());
    ML_upsample2x_nearest(v.data(), 2, 3, 4, 5, y.data());
    return Weighted(y, g);
  }, u, du, 58);
}

TEST(MlMaxPool, WorkerCountDoesNotChangeTheBits) {
  const int N = 2, C = 8, H = 40, W = 36;
  const auto x = RandomVec(size_t(N) * C * H * W, 51);
  // The 2 is twice the padding of 1. H = 40 gives 39 / 2 + 1 = 20 and W = 36 gives 35 / 2 + 1 =
  // 18.
  const int Ho = (H + 2 - 3) / 2 + 1, Wo = (W + 2 - 3) / 2 + 1;
  const auto dy = RandomVec(size_t(N) * C * Ho * Wo, 52);
  std::vector<float> r[2][2];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    // Both outputs are reset inside the callable, so the second run cannot pass on values left by
    // the first.
    o[0].assign(dy.size(), 0.0f), o[1].assign(x.size(), 0.0f);
    ML_max_pool2d(x.data(), N, C, H, W, 3, 3, 2, 1, o[0].data());
    ML_max_pool2d_bwd(x.data(), dy.data(), N, C, H, W, 3, 3, 2, 1, o[1].data());
  });
  for (int k = 0; k < 2; ++k) EXPECT_EQ(FirstBitDifference(r[0][k], r[1][k]), -1);
}

TEST(MlSpaceToDepth, ColumnOffsetIsTheSlowerIndex) {
  const int C = 2, H = 4, W = 6;
  std::vector<float> x(C * H * W);
  // Each value is its own flat index, so a failed comparison tells which source cell was copied.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
  std::vector<float> y(x.size(), -1.0f);
  ML_space_to_depth(x.data(), 1, C, H, W, 1, y.data());  // block 1 acts as 2
  // The result has 4 * C = 8 channels of 2 x 3. Channel group 1 takes row offset 1 and column
  // offset 0: for c = 0, oy = 0, ox = 1, y[13] comes from x[8]. If the row offset were the slower
  // index, this group would hold the odd columns instead.
  const int Ho = 2, Wo = 3;
  // Output channel C + c: rows 1, 3 and columns 0, 2, 4 of channel c.
  for (int c = 0; c < C; ++c)
    for (int oy = 0; oy < Ho; ++oy)
      for (int ox = 0; ox < Wo; ++ox)
        EXPECT_EQ(y[((C + c) * Ho + oy) * Wo + ox], x[(c * H + 2 * oy + 1) * W + 2 * ox]);
  // A block of 4 does not divide 6, so the call writes nothing and the 5s remain.
  std::vector<float> z(36, 5.0f);
  ML_space_to_depth(x.data(), 1, 1, 6, 6, 4, z.data());
  EXPECT_EQ(z, std::vector<float>(36, 5.0f));
}

TEST(MlUpsample, NearestCopiesAndItsGradientSumsFour) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};
  std::vector<float> y(24);
  ML_upsample2x_nearest(x.data(), 1, 1, 2, 3, y.data());
  // Halving both indices gives the source cell: the last output, row 3 and column 5, reads x[1 * 3
  // + 2] = 6.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(y[i * 6 + j], x[(i / 2) * 3 + j / 2]);
  std::vector<float> dx(6);
  const std::vector<float> ones(24, 1.0f);
  ML_upsample2x_nearest_bwd(ones.data(), 1, 1, 2, 3, dx.data());
  EXPECT_EQ(dx, std::vector<float>(6, 4.0f));
}

TEST(MlImageInput, BytesToPlanesWithMeanAndStd) {
  // The bytes are interleaved by pixel, while the output has one plane per channel: {0, 255},
  // {255, 0}, {10, 20}.
  const std::vector<uint8_t> px = {0, 255, 10, 255, 0, 20};  // 1 x 1 x 2 pixels x 3 channels
  std::vector<float> out(6);
  ML_nchw_from_u8(px.data(), 1, 1, 2, 3, 1.0f / 255.0f, nullptr, nullptr, out.data());
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 1.0f);
  const float mean[] = {0.0f, 0.5f, 0.0f}, sd[] = {1.0f, 0.5f, 2.0f};
  ML_nchw_from_u8(px.data(), 1, 1, 2, 3, 1.0f, mean, sd, out.data());
  // The expected value multiplies by the reciprocal of the deviation, (255 - 0.5) * 2 = 509, after
  // subtracting the mean. Channel 2 gives 10 * 0.5 = 5.
  EXPECT_EQ(out[2], (255.0f - 0.5f) * (1.0f / 0.5f));
  EXPECT_EQ(out[4], 10.0f * 0.5f);
}

// Source and canvas sizes, followed by the left and top padding and the scale that the call must
// report.
struct Letterbox {
  int sh, sw, dh, dw;
  int pad_x, pad_y;
  float scale;
};

class MlLetterbox : public ::testing::TestWithParam<Letterbox> {};

TEST_P(MlLetterbox, PlacementAndFill) {
  const auto c = GetParam();
  const int C = 3;
  std::vector<uint8_t> src(size_t(c.sh) * c.sw * C);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 37) % 251);
  std::vector<uint8_t> dst(size_t(c.dh) * c.dw * C, 0);
  // Start values that no case expects, so a padding of 0 counts only when the call has written it.
  int px = -1, py = -1;
  float s = 0.0f;
  ML_letterbox_u8(src.data(), c.sh, c.sw, C, dst.data(), c.dh, c.dw, 0x1172, &px, &py, &s);
  EXPECT_EQ(px, c.pad_x);
  EXPECT_EQ(py, c.pad_y);
  EXPECT_EQ(s, c.scale);
  // Rows above the image hold the fill byte (the low byte of 0x1172).
  for (int i = 0; i < c.pad_y; ++i) EXPECT_EQ(dst[size_t(i) * c.dw * C], 0x72);
  if (c.sh == c.dh && c.sw == c.dw) {
    EXPECT_EQ(dst, src);  // equal sizes copy exactly
  }
}

// The smaller of the two size ratios is the scale, and half of the space left over goes in front.
// 480 x 640 into 640 x 640 keeps scale 1 and leaves 160 rows, 80 of them above. 100 x 50 into 64 x
// 64 gives 0.64 and a width of 32, so 16 columns on the left.
INSTANTIATE_TEST_SUITE_P(Ml, MlLetterbox,
                         ::testing::Values(Letterbox{480, 640, 640, 640, 0, 80, 1.0f},
                                           Letterbox{1, 1, 3, 5, 1, 0, 3.0f},
                                           Letterbox{7, 9, 7, 9, 0, 0, 1.0f},
                                           Letterbox{100, 50, 64, 64, 16, 0, 0.64f}));

TEST(MlLetterboxRows, SourcePixelFillsATinyCanvas) {
  const uint8_t src[3] = {10, 20, 30};
  std::vector<uint8_t> dst(3 * 5 * 3, 0);
  // The scale is 3, so the pixel covers columns 1 to 3 and one column on each side holds the fill.
  // The three output pointers may be null.
  ML_letterbox_u8(src, 1, 1, 3, dst.data(), 3, 5, 255, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      const uint8_t* p = &dst[(i * 5 + j) * 3];
      if (j >= 1 && j <= 3) EXPECT_EQ(p[1], 20);
      else EXPECT_EQ(p[1], 255);
    }
  // Rejected arguments write nothing, not even the outputs.
  int px = 77;
  ML_letterbox_u8(src, 0, 1, 3, dst.data(), 3, 5, 0, &px, nullptr, nullptr);
  EXPECT_EQ(px, 77);
}

}  // namespace
}  // namespace brim::test

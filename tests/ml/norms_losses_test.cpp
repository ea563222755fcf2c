// Normalisations, log-softmax, losses and optimiser steps: statistics and
// edge cases, every backward pass against finite differences, and the
// documented quirks (ignored rows still count in the cross-entropy mean).
#include <gtest/gtest.h>

#include "ml/losses/losses.h"
#include "ml/ml_oracles.h"
#include "ml/norms/norms.h"
#include "ml/optim/optim.h"

namespace brim::test {
namespace {

TEST(MlNorms, LayerNormDividesByColsAndRmsByItsRoot) {
  std::vector<float> x = {1, 2, 3, 4};
  // Null gamma and beta leave the plain statistics: 1, 2, 3, 4 has mean 2.5 and variance 5 / 4 =
  // 1.25. Dividing by cols - 1 instead would bring the output's v / 4 to 0.75.
  ML_layer_norm(x.data(), 1, 4, nullptr, nullptr, 0.0f);
  double m = 0, v = 0;
  for (float a : x) m += a;
  // Needs the completed sum in m, so it can't be merged with the loop above.
  for (float a : x) v += (a - m / 4) * (a - m / 4);
  EXPECT_NEAR(m / 4, 0.0, 1e-7);
  EXPECT_NEAR(v / 4, 1.0, 1e-6);
  std::vector<float> r = {3, 4};
  ML_rms_norm(r.data(), 1, 2, nullptr, 0.0f);
  // The mean square is (9 + 16) / 2 = 12.5; no mean is subtracted first.
  EXPECT_NEAR(r[0], 3 / std::sqrt(12.5), 1e-6);
  std::vector<float> z(4, 0.0f);
  // A row of zeros has a root mean square of 0, so eps is what keeps this from being 0 / 0.
  ML_rms_norm(z.data(), 1, 4, nullptr, 1e-5f);
  EXPECT_EQ(z, std::vector<float>(4, 0.0f));
}

TEST(MlNorms, L2RowsAndTheTinyRowGuard) {
  std::vector<float> x = {3, 4, 0, 0, 1e-11f, 3e-11f};
  ML_l2_normalize(x.data(), 3, 2);
  EXPECT_NEAR(x[0], 0.6f, 1e-7);
  EXPECT_NEAR(x[1], 0.8f, 1e-7);
  // Without the guard the last row would scale to about 0.316 and 0.949, and the zero row would
  // divide 0 by 0. A NaN in any of the four fails the comparison too.
  EXPECT_EQ(x[2] + x[3] + x[4] + x[5], 0.0f);  // squared length 1e-21: zeros
}

TEST(MlNorms, GroupNormLeavesTheRemainderChannels) {
  const int B = 2, S = 5;
  auto x = RandomVec(size_t(B) * 6 * S, 111);
  const auto x0 = x;
  // 6 channels in 4 groups make 6 / 4 = 1 channel per group, so channels 0 to 3 are normalised and
  // 4 and 5 belong to no group.
  ML_group_norm(x.data(), B, 6, S, 4, nullptr, nullptr, 1e-5f);
  for (int b = 0; b < B; ++b) {
    for (int c = 4; c < 6; ++c)
      for (int k = 0; k < S; ++k) EXPECT_EQ(x[(b * 6 + c) * S + k], x0[(b * 6 + c) * S + k]);
    double m = 0;
    // Channel 1 is a whole group by itself, so its own S values must average to zero.
    for (int k = 0; k < S; ++k) m += x[(b * 6 + 1) * S + k];
    EXPECT_NEAR(m, 0.0, 1e-5);
  }
  auto y = RandomVec(3 * S, 112);
  const auto y0 = y;
  // With 3 channels in 4 groups the channels per group round down to 0, and the call leaves all
  // the data unchanged.
  ML_group_norm(y.data(), 1, 3, S, 4, nullptr, nullptr, 1e-5f);
  EXPECT_EQ(y, y0);
}

TEST(MlNorms, GradientsMatchFiniteDifferencesAndOverwriteParameterGradients) {
  const int R = 3, C = 11;
  const auto x = RandomVec(R * C, 113), dy = RandomVec(R * C, 114), g = RandomVec(C, 115, 0.5f, 1.5f),
             be = RandomVec(C, 116);
  const float eps = 1e-3f;
  for (bool with_gamma : {false, true}) {
    SCOPED_TRACE(with_gamma);
    const float* gp = with_gamma ? g.data() : nullptr;
    // The parameter gradients start at 100, so a backward pass that accumulated into them would
    // miss the finite difference by far.
    std::vector<float> dx(x.size()), dg(C, 100.0f), db(C, 100.0f);
    // beta is not an argument: it only shifts the output, so no gradient depends on its value.
    ML_layer_norm_bwd(x.data(), dy.data(), R, C, gp, eps, dx.data(), dg.data(), db.data());
    ExpectDirectional([&](const std::vector<float>& v) {
      auto t = v;
      ML_layer_norm(t.data(), R, C, gp, be.data(), eps);
      return Weighted(t, dy);
    }, x, dx, 117, 1e-3);
    // The difference is taken around g even when the backward pass got a null gamma. The output is
    // linear in gamma, so dg is the same at any gamma.
    ExpectDirectional([&](const std::vector<float>& gv) {
      auto t = x;
      ML_layer_norm(t.data(), R, C, gv.data(), be.data(), eps);
      return Weighted(t, dy);
    }, g, dg, 118, 1e-3);
    for (int j = 0; j < C; ++j) {
      double s = 0;
      for (int r = 0; r < R; ++r) s += dy[r * C + j];
      // beta is added to every row, so its gradient is the column sum of dy.
      EXPECT_NEAR(db[j], s, 1e-5);
    }
    // dx and dg still hold the layer-norm gradients here, and this pass has to replace them. There
    // is no beta, hence no db.
    ML_rms_norm_bwd(x.data(), dy.data(), R, C, gp, eps, dx.data(), dg.data());
    ExpectDirectional([&](const std::vector<float>& v) {
      auto t = v;
      ML_rms_norm(t.data(), R, C, gp, eps);
      return Weighted(t, dy);
    }, x, dx, 119, 1e-3);
    ExpectDirectional([&](const std::vector<float>& gv) {
      auto t = x;
      ML_rms_norm(t.data(), R, C, gv.data(), eps);
      return Weighted(t, dy);
    }, g, dg, 120, 1e-3);
  }
  // Group norm: 2 samples, 6 channels in 3 groups, 4 values each.
  const int B = 2, Ch = 6, S = 4, G = 3;
  const auto gx = RandomVec(B * Ch * S, 121), gdy = RandomVec(B * Ch * S, 122), gg = RandomVec(Ch, 123, 0.5f, 1.5f),
             gb = RandomVec(Ch, 124);
  std::vector<float> gdx(gx.size()), gdg(Ch, 50.0f), gdb(Ch, 50.0f);
  // 6 channels in 3 groups divide evenly, so there are no remainder channels, and each statistic
  // covers 2 * 4 = 8 values of one sample.
  ML_group_norm_bwd(gx.data(), gdy.data(), B, Ch, S, G, gg.data(), eps, gdx.data(), gdg.data(), gdb.data());
  ExpectDirectional([&](const std::vector<float>& v) {
    auto t = v;
    ML_group_norm(t.data(), B, Ch, S, G, gg.data(), gb.data(), eps);
    return Weighted(t, gdy);
  }, gx, gdx, 125, 1e-3);
  ExpectDirectional([&](const std::vector<float>& v) {
    auto t = gx;
    ML_group_norm(t.data(), B, Ch, S, G, v.data(), gb.data(), eps);
    return Weighted(t, gdy);
  }, gg, gdg, 126, 1e-3);
  ExpectDirectional([&](const std::vector<float>& v) {
    auto t = gx;
    ML_group_norm(t.data(), B, Ch, S, G, gg.data(), v.data(), eps);
    return Weighted(t, gdy);
  }, gb, gdb, 127, 1e-3);
}

// Channels past groups * channels-per-group pass through the forward pass,
// so their input gradient is dy and their parameter gradients are 0, over
// shapes drawn with a fixed seed (the first is 6 channels in 4 groups). The
// caller's dx starts as a fill value that no gradient is.
TEST(MlNorms, GroupNormBackwardWritesTheRemainderChannelsAsDy) {
  Rng rng(141);
  const float eps = 1e-2f, fill = -7777.25f;
  for (int trial = 0; trial < 40; ++trial) {
    // Trial 0 is fixed and draws nothing from rng. Later trials draw B, G, cpg, rest and S in this
    // order, so reordering the declarations changes the tested shapes.
    const int B = trial ? rng.uniform_int(1, 3) : 1, G = trial ? rng.uniform_int(1, 5) : 4;
    // rest stays below G so that Ch / G rounds down to cpg again: G = 5, cpg = 1, rest = 4 gives 9
    // / 5 = 1, while a rest of 5 would make it 2 and leave no remainder.
    const int cpg = trial ? rng.uniform_int(1, 3) : 1, rest = trial ? rng.uniform_int(0, G - 1) : 2;
    const int S = trial ? rng.uniform_int(2, 9) : 5, Ch = G * cpg + rest;
    SCOPED_TRACE(::testing::Message() << "B " << B << " channels " << Ch << " groups " << G << " spatial " << S);
    const size_t n = size_t(B) * Ch * S;
    // The seed bases are 100 apart and there are 40 trials, so no two vectors share a seed. Keep
    // more trials than 100 from overlapping them.
    const auto x = RandomVec(n, 142 + trial), dy = RandomVec(n, 242 + trial), g = RandomVec(Ch, 342 + trial, 0.5f, 1.5f),
               be = RandomVec(Ch, 442 + trial);
    std::vector<float> dx(n, fill), dg(Ch, 50.0f), db(Ch, 50.0f);
    ML_group_norm_bwd(x.data(), dy.data(), B, Ch, S, G, g.data(), eps, dx.data(), dg.data(), db.data());
    for (int b = 0; b < B; ++b)
      for (int c = G * cpg; c < Ch; ++c)
        for (int k = 0; k < S; ++k) {
          const size_t i = (size_t(b) * Ch + c) * S + k;
          // The forward pass is the identity on these channels, so the gradient is a plain copy of
          // dy and can be compared by bits.
          ASSERT_TRUE(SameBits(dx[i], dy[i])) << "sample " << b << " channel " << c << ": " << dx[i];
        }
    // A leftover 50 or a NaN in either gradient fails this check.
    for (int c = G * cpg; c < Ch; ++c) EXPECT_EQ(dg[c] + db[c], 0.0f) << "channel " << c;
    // u also moves the remainder channels, so their dx entries count in this check as well.
    ExpectDirectional([&](const std::vector<float>& v) {
      auto t = v;
      ML_group_norm(t.data(), B, Ch, S, G, g.data(), be.data(), eps);
      return Weighted(t, dy);
    }, x, dx, 542 + trial, 1e-3);
    ExpectDirectional([&](const std::vector<float>& v) {
      auto t = x;
      ML_group_norm(t.data(), B, Ch, S, G, v.data(), be.data(), eps);
      return Weighted(t, dy);
    }, g, dg, 642 + trial, 1e-3);
    ExpectDirectional([&](const std::vector<float>& v) {
      auto t = x;
      ML_group_norm(t.data(), B, Ch, S, G, g.data(), v.data(), eps);
      return Weighted(t, dy);
    }, be, db, 742 + trial, 1e-3);
    // dx may be dy's own buffer: the same gradient, in place.
    auto inplace = dy;
    // Each dx in a group depends on every dy of that group, so this holds only if the pass takes
    // what it needs from dy before writing over it. The null parameter gradients must not change
    // dx either.
    ML_group_norm_bwd(x.data(), inplace.data(), B, Ch, S, G, g.data(), eps, inplace.data(), nullptr, nullptr);
    EXPECT_EQ(FirstBitDifference(inplace, dx), -1);
  }
}

TEST(MlNorms, WorkerCountDoesNotChangeTheBits) {
  const int R = 256, C = 96;
  const auto x = RandomVec(R * C, 128), g = RandomVec(C, 129), b = RandomVec(C, 130);
  std::vector<float> r[2][4];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    for (auto& v : o) v = x;
    ML_layer_norm(o[0].data(), R, C, g.data(), b.data(), 1e-5f);
    ML_rms_norm(o[1].data(), R, C, g.data(), 1e-5f);
    ML_l2_normalize(o[2].data(), R, C);
    // The same 256 * 96 = 24576 values are read here as 16 samples of 48 channels with 32 values
    // each, in 8 groups of 6 channels.
    ML_group_norm(o[3].data(), 16, 48, 32, 8, nullptr, nullptr, 1e-5f);
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(FirstBitDifference(r[0][k], r[1][k]), -1) << k;
}

TEST(MlLosses, LogSoftmaxAndItsGradient) {
  std::vector<float> eq(10, 0.7f);
  ML_log_softmax(eq.data(), 1, 10);
  // Equal logits give each of the ten classes probability 1 / 10, whatever their common value.
  for (float v : eq) EXPECT_NEAR(v, -std::log(10.0), 1e-6);
  const auto x = RandomVec(4 * 13, 131, -3, 3), w = RandomVec(4 * 13, 132);
  auto y = x;
  ML_log_softmax(y.data(), 4, 13);
  std::vector<float> dx(x.size());
  // The backward pass takes the output y, not x: exp(y) is the softmax it needs. Passing the
  // logits would give a wrong gradient.
  ML_log_softmax_bwd(y.data(), w.data(), dx.data(), 4, 13);
  ExpectDirectional([&](const std::vector<float>& v) {
    auto t = v;
    ML_log_softmax(t.data(), 4, 13);
    return Weighted(t, w);
  }, x, dx, 133, 1e-3);
}

TEST(MlLosses, CrossEntropyCountsIgnoredRowsInTheMean) {
  const std::vector<float> logits = {1.0f, 2.0f, 0.5f, 3.0f, -1.0f, 0.0f};
  const std::vector<int32_t> both = {1, 0}, one = {1, -1};
  const float l_both = ML_cross_entropy(logits.data(), both.data(), 2, 3);
  const float l_row0 = ML_cross_entropy(logits.data(), both.data(), 1, 3);
  // Row 0 alone loses about 0.464. The row with target -1 adds no loss but still counts in the
  // divisor, so the mean is about 0.232.
  EXPECT_NEAR(ML_cross_entropy(logits.data(), one.data(), 2, 3), l_row0 / 2, 1e-7);
  EXPECT_GT(l_both, 0.0f);
  const std::vector<float> uni(12, 0.25f);
  const std::vector<int32_t> t = {5};
  EXPECT_NEAR(ML_cross_entropy(uni.data(), t.data(), 1, 12), std::log(12.0), 1e-6);
  std::vector<float> d(6);
  ML_cross_entropy_bwd(logits.data(), one.data(), 2, 3, d.data());
  // Row 1 is ignored: softmax / rows, nothing subtracted.
  double z = std::exp(3.0) + std::exp(-1.0) + 1.0;
  // exp(3) / z is about 0.936, and halving it for the two rows gives about 0.468.
  EXPECT_NEAR(d[3], std::exp(3.0) / z / 2, 1e-6);
  // An ignored row's softmax / rows is not a derivative of the loss, so the
  // finite difference uses valid targets only.
  std::vector<float> d2(6);
  ML_cross_entropy_bwd(logits.data(), both.data(), 2, 3, d2.data());
  ExpectDirectional([&](const std::vector<float>& v) { return ML_cross_entropy(v.data(), both.data(), 2, 3); },
                    logits, d2, 134, 1e-3);
  EXPECT_EQ(ML_cross_entropy(nullptr, t.data(), 1, 3), 0.0f);
}

TEST(MlLosses, RegressionLossesAndGradients) {
  const int n = 19;
  const auto a = RandomVec(n, 135), b = RandomVec(n, 136);
  double se = 0, ae = 0;
  // The sums are kept in double, but each difference is formed in float from the same inputs the
  // kernels see.
  for (int i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]), ae += std::fabs(a[i] - b[i]);
  EXPECT_NEAR(ML_mse(a.data(), b.data(), n), se / n, 1e-6);
  EXPECT_NEAR(ML_l1(a.data(), b.data(), n), ae / n, 1e-6);
  std::vector<float> da(n);
  ML_mse_bwd(a.data(), b.data(), n, da.data());
  ExpectDirectional([&](const std::vector<float>& v) { return ML_mse(v.data(), b.data(), n); }, a, da, 137, 1e-3);
  ML_l1_bwd(a.data(), b.data(), n, da.data());
  // The absolute value has a kink at a = b. Each element moves by at most 1e-4, so only pairs
  // closer than that could cross it and spoil the difference.
  ExpectDirectional([&](const std::vector<float>& v) { return ML_l1(v.data(), b.data(), n); }, a, da, 138, 1e-4);
  ML_l1_bwd(a.data(), a.data(), n, da.data());
  // At the kink itself the gradient is defined as 0, not +1 or -1.
  EXPECT_EQ(da, std::vector<float>(n, 0.0f));
  // An empty input returns 0 instead of dividing by n = 0.
  EXPECT_EQ(ML_mse(a.data(), b.data(), 0), 0.0f);
  EXPECT_EQ(ML_l1(nullptr, b.data(), n), 0.0f);
}

TEST(MlLosses, ChamferValuesTiesAndGradient) {
  const std::vector<float> a = {0, 0, 0}, b = {1, 0, 0, 3, 0, 0};
  // Distances are squared and averaged for each direction: a to b gives 1, b to a gives (1 + 9) /
  // 2 = 5, together 6.
  EXPECT_FLOAT_EQ(ML_chamfer(a.data(), b.data(), 1, 1, 2), 6.0f);
  EXPECT_EQ(ML_chamfer(b.data(), b.data(), 1, 2, 2), 0.0f);
  // Two equally near points: the gradient goes to the lower index.
  const std::vector<float> p = {0, 0, 0}, q = {1, 0, 0, -1, 0, 0};
  std::vector<float> ga(3), gb(6);
  ML_chamfer_bwd(p.data(), q.data(), 1, 1, 2, ga.data(), gb.data());
  // a's nearest is b0 (2 * (b0 - a) from that pass), and each b point adds
  // (b - a) * 2 / 2 of its own; b1 gets nothing from a.
  EXPECT_EQ(gb[0], 3.0f);
  EXPECT_EQ(gb[3], -1.0f);
  const int B = 2, n = 6, m = 5;
  const auto pa = RandomVec(B * n * 3, 139), pb = RandomVec(B * m * 3, 140);
  std::vector<float> da(pa.size()), db(pb.size());
  ML_chamfer_bwd(pa.data(), pb.data(), B, n, m, da.data(), db.data());
  // The small step matters because the loss is smooth only while each point keeps its nearest
  // neighbour; a larger one is more likely to switch a pair.
  ExpectDirectional([&](const std::vector<float>& v) { return ML_chamfer(v.data(), pb.data(), B, n, m); }, pa, da,
                    141, 1e-4);
  ExpectDirectional([&](const std::vector<float>& v) { return ML_chamfer(pa.data(), v.data(), B, n, m); }, pb, db,
                    142, 1e-4);
}

TEST(MlOptim, AdamStepsAndWeightDecay) {
  const int n = 20;
  const auto g = RandomVec(n, 143);
  std::vector<float> p(n, 1.0f), m(n, 0.0f), v(n, 0.0f);
  ML_adam_step(p.data(), g.data(), m.data(), v.data(), n, 0.01f, 0.9f, 0.999f, 1e-8f, 1);
  // At step 1 the bias correction turns m = 0.1 * g and v = 0.001 * g * g back into g and g * g,
  // so the update is lr times the sign of g, whatever its size.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(p[i], 1.0f - 0.01f * (g[i] > 0 ? 1 : -1), 1e-5) << i;
  auto p0 = p;
  // Step counts start at 1: at 0 the correction 1 - beta^t would be 0, and the parameters are left
  // alone.
  ML_adam_step(p.data(), g.data(), m.data(), v.data(), n, 0.01f, 0.9f, 0.999f, 1e-8f, 0);
  EXPECT_EQ(p, p0);
  // Against a double-precision Adam over a few steps.
  std::vector<float> pf(n, 0.5f), mf(n, 0.0f), vf(n, 0.0f);
  std::vector<double> pd(n, 0.5), md(n, 0.0), vd(n, 0.0);
  for (int t = 1; t <= 5; ++t) {
    ML_adam_step(pf.data(), g.data(), mf.data(), vf.data(), n, 0.05f, 0.9f, 0.99f, 1e-6f, t);
    for (int i = 0; i < n; ++i) {
      // Both moments are updated before the parameter uses them, and eps is added after the square
      // root. Changing either gives a different optimiser.
      md[i] = 0.9 * md[i] + 0.1 * g[i];
      vd[i] = 0.99 * vd[i] + 0.01 * g[i] * g[i];
      pd[i] -= 0.05 / (1 - std::pow(0.9, t)) * md[i] / (std::sqrt(vd[i] / (1 - std::pow(0.99, t))) + 1e-6);
    }
  }
  for (int i = 0; i < n; ++i) EXPECT_NEAR(pf[i], pd[i], 1e-5);
  // AdamW: no decay equals Adam; lr 0 leaves parameters and still moves m, v;
  // a null gradient still decays.
  std::vector<float> a1(n, 1.0f), a2(n, 1.0f), m1(n, 0), v1(n, 0), m2(n, 0), v2(n, 0);
  ML_adam_step(a1.data(), g.data(), m1.data(), v1.data(), n, 0.1f, 0.9f, 0.999f, 1e-8f, 1);
  ML_adamw_step(a2.data(), g.data(), m2.data(), v2.data(), n, 0.1f, 0.9f, 0.999f, 1e-8f, 1, 0.0f);
  EXPECT_EQ(a1, a2);
  std::vector<float> a3(n, 1.0f), m3(n, 0), v3(n, 0);
  ML_adamw_step(a3.data(), g.data(), m3.data(), v3.data(), n, 0.0f, 0.9f, 0.999f, 1e-8f, 1, 0.5f);
  // The decay is scaled by lr, so a decay of 0.5 has no effect at lr 0.
  EXPECT_EQ(a3, std::vector<float>(n, 1.0f));
  EXPECT_NE(m3[0], 0.0f);
  std::vector<float> a4(n, 1.0f);
  // m3 and v3 are nonzero from the call above, yet the result is the decay alone, 1 - 0.1 * 0.5 =
  // 0.95: stored momentum is not applied without a gradient.
  ML_adamw_step(a4.data(), nullptr, m3.data(), v3.data(), n, 0.1f, 0.9f, 0.999f, 1e-8f, 1, 0.5f);
  EXPECT_EQ(a4[0], 1.0f - 0.1f * 0.5f);
}

TEST(MlOptim, ClipAndDiffusion) {
  std::vector<float> g = {6, 8};
  // A limit of 0 turns clipping off but still returns the norm, sqrt(36 + 64) = 10.
  EXPECT_EQ(ML_grad_clip_norm(g.data(), 2, 0.0f), 10.0f);
  EXPECT_EQ(g[0], 6.0f);
  // The returned value is the norm before clipping; the gradient is scaled by 5 / 10 = 0.5.
  EXPECT_EQ(ML_grad_clip_norm(g.data(), 2, 5.0f), 10.0f);
  EXPECT_EQ(g, (std::vector<float>{3, 4}));
  EXPECT_EQ(ML_grad_clip_norm(nullptr, 2, 5.0f), 0.0f);
  const auto x0 = RandomVec(9, 144), nz = RandomVec(9, 145);
  std::vector<float> out(9);
  // The mix is sqrt(a) * x0 + sqrt(1 - a) * noise, so 1 returns x0 exactly and 0 returns the noise
  // exactly.
  ML_diffusion_xt(x0.data(), nz.data(), 9, 1.0f, out.data());
  EXPECT_EQ(out, x0);
  ML_diffusion_xt(x0.data(), nz.data(), 9, 0.0f, out.data());
  EXPECT_EQ(out, nz);
  std::vector<float> dn(9, 0.0f), dx0(9, 7.0f);
  // x0 stands in as the upstream gradient. The noise share is sqrt(1 - 0.36) = 0.8, and the null
  // output is skipped.
  ML_diffusion_xt_bwd(x0.data(), 9, 0.36f, nullptr, dn.data());
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(dn[i], 0.8f * x0[i]);
  EXPECT_EQ(dx0, std::vector<float>(9, 7.0f));
}

TEST(MlOptim, WorkerCountDoesNotChangeTheBits) {
  const int n = 16384 + 3;
  const auto g = RandomVec(n, 146);
  std::vector<float> r[2][3];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    // Both runs must start from identical state, so the parameters are drawn again from the same
    // seed and the moments reset.
    o[0] = RandomVec(n, 147), o[1].assign(n, 0.1f), o[2].assign(n, 0.2f);
    // Each step builds on the moments of the one before, so a difference in an early step carries
    // into the later ones.
    for (int t = 1; t <= 3; ++t)
      ML_adamw_step(o[0].data(), g.data(), o[1].data(), o[2].data(), n, 0.01f, 0.9f, 0.999f, 1e-8f, t, 0.01f);
  });
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FirstBitDifference(r[0][k], r[1][k]), -1) << k;
}

}  // namespace
}  // namespace brim::test

// Element-wise kernels: the eight-lane form on whole groups and the C
// library form on the tail, bit for bit; the same bits on one thread and on
// the pool; gradients against finite differences; dropout's reproducible
// masks; and the vector exponential's error against expf.
#include <gtest/gtest.h>

#include <functional>

#include "ml/elementwise/elementwise.h"
#include "ml/ml_oracles.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

float RefSigmoid8(float x) { return 1.0f / (RefExp8(-x) + 1.0f); }
float RefSigmoid1(float x) {
  if (x >= 0.0f) return 1.0f / (std::exp(-x) + 1.0f);
  const float e = std::exp(x);
  return e / (e + 1.0f);
}
float RefTanh8(float x) {
  const float e = RefExp8(2.0f * std::fmin(9.0f, std::fmax(-9.0f, x)));
  return (e - 1.0f) / (e + 1.0f);
}
float GeluU(float x) { return (x * x * x * 0.044715f + x) * 0.7978846f; }

struct Activation {
  const char* name;
  void (*run)(float*, int32_t);
  float (*lanes)(float);
  float (*tail)(float);
};

const Activation kActivations[] = {
    {"sigmoid", ML_sigmoid, RefSigmoid8, RefSigmoid1},
    {"silu", ML_silu, [](float x) { return RefSigmoid8(x) * x; }, [](float x) { return RefSigmoid1(x) * x; }},
    {"tanh", ML_tanh, RefTanh8, [](float x) { return std::tanh(x); }},
    {"gelu", ML_gelu, [](float x) { return (RefTanh8(GeluU(x)) + 1.0f) * (0.5f * x); },
     [](float x) { return (std::tanh(GeluU(x)) + 1.0f) * (0.5f * x); }},
    {"relu", ML_relu, [](float x) { return x < 0.0f ? 0.0f : x; }, [](float x) { return x < 0.0f ? 0.0f : x; }},
};

TEST(MlActivations, NineValuesTakeEightLanesThenTheLibrary) {
  const auto x = RandomVec(9, 21, -6.0f, 6.0f);
  for (const auto& a : kActivations) {
    auto y = x;
    a.run(y.data(), 9);
    for (int i = 0; i < 9; ++i) {
      const float want = i < 8 ? a.lanes(x[i]) : a.tail(x[i]);
      EXPECT_TRUE(SameBits(y[i], want)) << a.name << " element " << i << ": " << y[i] << " vs " << want;
    }
  }
}

TEST(MlActivations, EdgeValues) {
  std::vector<float> t(8, 20.0f);
  ML_tanh(t.data(), 8);
  EXPECT_EQ(t[0], 1.0f);  // clamped to 9 first
  std::vector<float> s(8, -200.0f);
  ML_sigmoid(s.data(), 8);
  EXPECT_TRUE(std::isfinite(s[0]) && s[0] >= 0.0f);
  const std::vector<float> x = {0.0f, 1.0f, -1.0f};
  const std::vector<float> dy = {5.0f, 5.0f, 5.0f};
  std::vector<float> dx(3, 9.0f);
  ML_relu_bwd(x.data(), dy.data(), dx.data(), 3);
  EXPECT_EQ(dx, (std::vector<float>{0.0f, 5.0f, 0.0f}));
}

TEST(MlActivations, NothingMovesForAnEmptyOrNegativeCount) {
  std::vector<float> x(4, 3.0f);
  for (const auto& a : kActivations) {
    a.run(x.data(), 0);
    a.run(x.data(), -5);
  }
  ML_scale(x.data(), 0, 2.0f);
  ML_add(x.data(), x.data(), x.data(), -1);
  for (float v : x) EXPECT_EQ(v, 3.0f);
}

TEST(MlElementwise, WorkerCountDoesNotChangeTheBits) {
  const int n = 16384 + 5;
  const auto x = RandomVec(n, 22, -4.0f, 4.0f), y = RandomVec(n, 23);
  std::vector<std::vector<float>> out[2];
  SerialAndParallel([&](bool serial) {
    auto& r = out[serial ? 0 : 1];
    for (const auto& a : kActivations) {
      auto v = x;
      a.run(v.data(), n);
      r.push_back(v);
    }
    std::vector<float> v(n);
    ML_gelu_bwd(x.data(), y.data(), v.data(), n);
    r.push_back(v);
    std::vector<uint8_t> mask(n);
    auto d = x;
    ML_dropout(d.data(), mask.data(), n, 0.3f, 77);
    r.push_back(d);
  });
  ASSERT_EQ(out[0].size(), out[1].size());
  for (size_t k = 0; k < out[0].size(); ++k) EXPECT_EQ(FirstBitDifference(out[0][k], out[1][k]), -1) << k;
}

// Every gradient against a central difference of its forward pass, with
// dy as the weights of the summed output.
TEST(MlElementwise, GradientsMatchFiniteDifferences) {
  const int n = 21;
  const auto x0 = RandomVec(n, 24, -2.0f, 2.0f), w = RandomVec(n, 25), b = RandomVec(n, 26);
  struct Case {
    const char* name;
    void (*fwd)(float*, int32_t);
    void (*bwd)(const float*, const float*, float*, int32_t);
    bool takes_output;
  };
  const Case cases[] = {{"gelu", ML_gelu, ML_gelu_bwd, false},
                        {"silu", ML_silu, ML_silu_bwd, false},
                        {"sigmoid", ML_sigmoid, ML_sigmoid_bwd, true},
                        {"tanh", ML_tanh, ML_tanh_bwd, true},
                        {"relu", ML_relu, ML_relu_bwd, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto y = x0;
    c.fwd(y.data(), n);
    std::vector<float> dx(n);
    c.bwd(c.takes_output ? y.data() : x0.data(), w.data(), dx.data(), n);
    ExpectDirectional([&](const std::vector<float>& x) {
      auto v = x;
      c.fwd(v.data(), n);
      return Weighted(v, w);
    }, x0, dx, 27, 1e-3);
  }
  std::vector<float> da(n), db(n);
  ML_mul_bwd(x0.data(), b.data(), w.data(), da.data(), db.data(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(da[i], b[i] * w[i]);
    EXPECT_EQ(db[i], x0[i] * w[i]);
  }
  std::vector<float> a1(n, 0.0f);
  ML_add_bwd(w.data(), a1.data(), a1.data(), n);
  EXPECT_EQ(a1, w);
}

TEST(MlDropout, MasksRepeatAndFollowTheRules) {
  const int n = 1000;
  const auto x = RandomVec(n, 28);
  auto run = [&](float p, uint32_t seed, std::vector<float>* y) {
    *y = x;
    std::vector<uint8_t> mask(n, 7);
    ML_dropout(y->data(), mask.data(), n, p, seed);
    return mask;
  };
  std::vector<float> y0, y1, y2;
  EXPECT_EQ(run(0.5f, 0, &y0), run(0.5f, 1, &y1));  // seed 0 stands for 1
  const auto m = run(0.5f, 1, &y2);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(y2[i], m[i] ? x[i] * 2.0f : 0.0f);
    kept += m[i];
  }
  EXPECT_GT(kept, 400);
  EXPECT_LT(kept, 600);
  const auto all = run(0.0f, 5, &y0);
  EXPECT_EQ(y0, x);
  for (auto v : all) EXPECT_EQ(v, 1);
  const auto none = run(1.0f, 5, &y0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(y0[i] + none[i], 0.0f);
  std::vector<float> dx(n);
  ML_dropout_bwd(x.data(), m.data(), n, 0.5f, dx.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(dx[i], m[i] ? x[i] * 2.0f : 0.0f);
  ML_dropout_bwd(x.data(), m.data(), n, -1.0f, dx.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(dx[i], m[i] ? x[i] : 0.0f);
}

// The largest error of the vector exponential against the C library's expf
// over [-87, 88], in units in the last place. The one-constant argument
// reduction loses bits as |k| grows, so the worst case sits at the top of
// the range: 87 ulp with glibc's expf (one more allowed for a C library that
// rounds its own answer differently). A regression bound: it should only
// ever go down.
TEST(MlVecExp8, UlpErrorAgainstExpfStaysBounded) {
  uint32_t worst = 0;
  float worst_x = 0.0f;
  alignas(32) float in[8], out[8];
  const int steps = 1 << 20;
  for (int s = 0; s < steps; s += 8) {
    for (int k = 0; k < 8; ++k) in[k] = -87.0f + 175.0f * static_cast<float>(s + k) / static_cast<float>(steps - 1);
    _mm256_store_ps(out, MLVec_exp8(_mm256_load_ps(in)));
    for (int k = 0; k < 8; ++k) {
      const float ref = std::exp(in[k]);
      int32_t a, b;
      std::memcpy(&a, &out[k], 4);
      std::memcpy(&b, &ref, 4);
      const uint32_t d = static_cast<uint32_t>(a > b ? a - b : b - a);
      if (d > worst) worst = d, worst_x = in[k];
      EXPECT_TRUE(SameBits(out[k], RefExp8(in[k]))) << in[k];
    }
  }
  RecordProperty("max_ulp", static_cast<int>(worst));
  EXPECT_LE(worst, 88u) << "worst at x = " << worst_x;
}

}  // namespace
}  // namespace brim::test

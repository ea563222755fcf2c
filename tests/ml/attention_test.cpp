// Softmax, attention and rotary embedding: the causal rule without a shift
// for Tq != Tk, excluded rows, the two score paths, gradients against finite
// differences, and the rotary round trip.
#include <gtest/gtest.h>

#include "ml/attention/attention.h"
#include "ml/ml_oracles.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

// Attention in double for one slice.
std::vector<double> RefAttention(const float* Q, const float* K, const float* V, int Tq, int Tk, int D,
                                 const float* mask, bool causal) {
  // Rows start at zero, and a row skipped below stays that way, which is the result expected for a
  // query that may look at no key.
  std::vector<double> O(size_t(Tq) * D, 0.0);
  const double scale = 1.0 / std::sqrt(static_cast<double>(D));
  for (int i = 0; i < Tq; ++i) {
    std::vector<double> s(Tk);
    double m = -1e300;
    for (int j = 0; j < Tk; ++j) {
      double d = 0;
      for (int k = 0; k < D; ++k) d += double(Q[i * D + k]) * K[j * D + k];
      s[j] = d * scale;
      // The causal rule overwrites the score before the mask is added. A mask entry of ordinary
      // size therefore leaves a future key near -1e9, while -INFINITY still excludes a key the
      // causal rule lets through.
      if (causal && j > i) s[j] = -1e9;
      if (mask) s[j] += mask[i * Tk + j];
      m = std::max(m, s[j]);
    }
    // The cut lies halfway between ordinary scores and -1e9, so a row is dropped when its best key
    // is itself excluded. The causal rule alone cannot cause this, because key 0 is open to each
    // query.
    if (m <= -5e8) continue;
    double z = 0;
    // The scores become unnormalised probabilities in place while z sums them. Subtracting the row
    // maximum first makes the largest term exp(0) = 1, so nothing overflows and z is at least 1
    // when it divides.
    for (auto& v : s) z += (v = std::exp(v - m));
    for (int j = 0; j < Tk; ++j)
      for (int k = 0; k < D; ++k) O[size_t(i) * D + k] += s[j] / z * V[j * D + k];
  }
  return O;
}

TEST(MlSoftmax, RowsSumToOneAndEqualValuesSpreadEvenly) {
  std::vector<float> one = {3.0f};
  ML_softmax(one.data(), 1, 1);
  EXPECT_EQ(one[0], 1.0f);
  std::vector<float> nine(9, 2.5f);
  ML_softmax(nine.data(), 1, 9);
  for (float v : nine) EXPECT_NEAR(v, 1.0f / 9.0f, 1e-7);
  auto x = RandomVec(5 * 37, 71, -5.0f, 5.0f);
  // The softmax works in place, so the inputs are kept for the reference and as the point at which
  // the gradient is checked.
  const auto x0 = x;
  ML_softmax(x.data(), 5, 37);
  for (int r = 0; r < 5; ++r) {
    double z = 0;
    for (int j = 0; j < 37; ++j) z += std::exp(double(x0[r * 37 + j]));
    for (int j = 0; j < 37; ++j) EXPECT_NEAR(x[r * 37 + j], std::exp(double(x0[r * 37 + j])) / z, 1e-6);
  }
  const auto w = RandomVec(x.size(), 72);
  std::vector<float> dx(x.size());
  // By now x holds the probabilities, and the backward pass is given those rather than the
  // original scores. The weights w act as the incoming gradient, so dx must be the gradient of the
  // weighted output at x0.
  ML_softmax_bwd(x.data(), w.data(), dx.data(), 5, 37);
  ExpectDirectional([&](const std::vector<float>& v) {
    auto y = v;
    ML_softmax(y.data(), 5, 37);
    return Weighted(y, w);
  }, x0, dx, 73, 1e-3);
}

// Query i sees keys 0 to i, counted from the start even when the lengths differ. With 2 queries
// and 5 keys, row 0 sees key 0 and row 1 sees keys 0 and 1; aligning the ends instead would open
// keys 0 to 3 to row 0. With 5 queries and 2 keys, rows 1 to 4 see both.
TEST(MlAttention, CausalDoesNotShiftWhenQueriesAndKeysDiffer) {
  for (auto [Tq, Tk] : {std::pair{3, 3}, std::pair{2, 5}, std::pair{5, 2}, std::pair{20, 17}}) {
    const int B = 2, D = 6;
    const auto Q = RandomVec(size_t(B) * Tq * D, 74), K = RandomVec(size_t(B) * Tk * D, 75),
               V = RandomVec(size_t(B) * Tk * D, 76), mask = RandomVec(size_t(Tq) * Tk, 77);
    std::vector<float> O(size_t(B) * Tq * D);
    ML_sdpa_ex(Q.data(), K.data(), V.data(), B, Tq, Tk, D, mask.data(), 1, O.data());
    for (int b = 0; b < B; ++b) {
      // The same mask serves every slice.
      const auto ref = RefAttention(&Q[size_t(b) * Tq * D], &K[size_t(b) * Tk * D], &V[size_t(b) * Tk * D], Tq, Tk,
                                    D, mask.data(), true);
      for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(O[size_t(b) * Tq * D + i], ref[i], 1e-5) << Tq << "x" << Tk;
    }
  }
}

// Row 0 has key 0 alone. The other scores lie so far below it that their exponentials underflow to
// zero, the probability is exactly 1, and the value row must come back without rounding.
TEST(MlAttention, FirstCausalRowIsTheFirstValueRow) {
  const int T = 3, D = 4;
  const auto Q = RandomVec(T * D, 78), K = RandomVec(T * D, 79), V = RandomVec(T * D, 80);
  std::vector<float> O(T * D);
  ML_sdpa_ex(Q.data(), K.data(), V.data(), 1, T, T, D, nullptr, 1, O.data());
  for (int k = 0; k < D; ++k) EXPECT_EQ(O[k], V[k]);
}

TEST(MlAttention, ExcludedRowsGiveZerosForwardAndBackward) {
  const int Tq = 3, Tk = 4, D = 5;
  const auto Q = RandomVec(Tq * D, 81), K = RandomVec(Tk * D, 82), V = RandomVec(Tk * D, 83),
             dO = RandomVec(Tq * D, 84);
  std::vector<float> mask(Tq * Tk, 0.0f);
  for (int j = 0; j < Tk; ++j) mask[1 * Tk + j] = -INFINITY;
  // Both buffers start at nine, so a row that was merely skipped, not written as zeros, would
  // show.
  std::vector<float> O(Tq * D, 9.0f), dQ(Tq * D, 9.0f);
  ML_sdpa_ex(Q.data(), K.data(), V.data(), 1, Tq, Tk, D, mask.data(), 0, O.data());
  ML_sdpa_ex_bwd(Q.data(), K.data(), V.data(), dO.data(), 1, Tq, Tk, D, mask.data(), 0, dQ.data(), nullptr, nullptr);
  for (int k = 0; k < D; ++k) {
    EXPECT_EQ(O[D + k], 0.0f);
    EXPECT_EQ(dQ[D + k], 0.0f);
  }
  // Scratch refused: zeros forward, zero gradients backward.
  ml_scratch_fail_after(0);
  ML_sdpa(Q.data(), K.data(), V.data(), 1, 3, D, O.data());
  ML_sdpa_bwd(Q.data(), K.data(), V.data(), dO.data(), 1, 3, D, dQ.data(), nullptr, nullptr);
  // Lifted before the checks, because the setting outlives the calls and would also refuse scratch
  // to later tests.
  ml_scratch_fail_after(-1);
  for (int i = 0; i < Tq * D; ++i) EXPECT_EQ(O[i] + dQ[i], 0.0f);
}

TEST(MlAttention, ProductAndDotScoresAgreeBitForBit) {
  // Tq, Tk >= 16 takes the product path; a slice of 16 x 15 the dot path.
  // Rows of Q and K shared by both give identical outputs row by row when the
  // key set is the same, so compare 16 x 16 against 15 x 16 (the same keys).
  const int D = 19, Tk = 16;
  const auto Q = RandomVec(16 * D, 85), K = RandomVec(Tk * D, 86), V = RandomVec(Tk * D, 87);
  std::vector<float> big(16 * D), small(15 * D);
  ML_sdpa_ex(Q.data(), K.data(), V.data(), 1, 16, Tk, D, nullptr, 0, big.data());
  ML_sdpa_ex(Q.data(), K.data(), V.data(), 1, 15, Tk, D, nullptr, 0, small.data());
  // The last product (probabilities times V) goes through the eight-row block
  // for rows 0-7 in both, so compare those rows.
  for (int i = 0; i < 8 * D; ++i) EXPECT_TRUE(SameBits(big[i], small[i])) << i;
}

TEST(MlAttention, GradientsMatchFiniteDifferences) {
  const int B = 2, Tq = 5, Tk = 7, D = 9;
  const auto Q = RandomVec(size_t(B) * Tq * D, 88), K = RandomVec(size_t(B) * Tk * D, 89),
             V = RandomVec(size_t(B) * Tk * D, 90), dO = RandomVec(size_t(B) * Tq * D, 91),
             mask = RandomVec(size_t(Tq) * Tk, 92);
  for (int causal : {0, 1}) {
    SCOPED_TRACE(causal);
    std::vector<float> dQ(Q.size()), dK(K.size()), dV(V.size());
    ML_sdpa_ex_bwd(Q.data(), K.data(), V.data(), dO.data(), B, Tq, Tk, D, mask.data(), causal, dQ.data(), dK.data(),
                   dV.data());
    // The output has the size of Q, since both are B * Tq * D. Weighting it by dO makes a scalar
    // whose gradients are what the backward pass returns for that same dO. Each check below varies
    // one input and holds the other two.
    auto loss = [&](const std::vector<float>& q, const std::vector<float>& k, const std::vector<float>& v) {
      std::vector<float> O(Q.size());
      ML_sdpa_ex(q.data(), k.data(), v.data(), B, Tq, Tk, D, mask.data(), causal, O.data());
      return Weighted(O, dO);
    };
    ExpectDirectional([&](const std::vector<float>& q) { return loss(q, K, V); }, Q, dQ, 93, 1e-3);
    ExpectDirectional([&](const std::vector<float>& k) { return loss(Q, k, V); }, K, dK, 94, 1e-3);
    ExpectDirectional([&](const std::vector<float>& v) { return loss(Q, K, v); }, V, dV, 95, 1e-3);
  }
}

TEST(MlAttention, WorkerCountDoesNotChangeTheBits) {
  const int B = 4, T = 40, D = 32;
  const auto Q = RandomVec(size_t(B) * T * D, 96), K = RandomVec(size_t(B) * T * D, 97),
             V = RandomVec(size_t(B) * T * D, 98), dO = RandomVec(size_t(B) * T * D, 99);
  // First index: 0 for the serial run, 1 for the parallel one. Second index: the output, then the
  // gradients of Q, K and V. One size fits all four because queries and keys have the same length
  // here.
  std::vector<float> r[2][4];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    for (auto& v : o) v.assign(Q.size(), 0.0f);
    ML_sdpa_ex(Q.data(), K.data(), V.data(), B, T, T, D, nullptr, 1, o[0].data());
    ML_sdpa_ex_bwd(Q.data(), K.data(), V.data(), dO.data(), B, T, T, D, nullptr, 1, o[1].data(), o[2].data(),
                   o[3].data());
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(FirstBitDifference(r[0][k], r[1][k]), -1) << k;
}

TEST(MlRope, RotatesPairsKeepsTheOddTailAndRoundTrips) {
  const int B = 2, T = 3, D = 5;
  const auto x = RandomVec(size_t(B) * T * D, 100);
  auto y = x;
  ML_rope(y.data(), B, T, D, 0.0f);  // base 0 acts as 10000
  for (int r = 0; r < B * T; ++r) {
    // Positions restart with each batch item: rows 0 to 5 have positions 0, 1, 2, 0, 1, 2.
    const int pos = r % T;
    EXPECT_EQ(y[r * D + 4], x[r * D + 4]);
    for (int i = 0; i < 2; ++i) {
      // Five columns make two pairs and a tail. Pair 0 turns by the position itself, pair 1 by
      // 10000^-0.5 = 0.01 per step, so at position 2 its angle is 0.02.
      const double a = pos * std::pow(10000.0, -(i / 2.0));
      const double c = std::cos(a), s = std::sin(a), u = x[r * D + 2 * i], v = x[r * D + 2 * i + 1];
      EXPECT_NEAR(y[r * D + 2 * i], u * c - v * s, 1e-6);
      EXPECT_NEAR(y[r * D + 2 * i + 1], u * s + v * c, 1e-6);
    }
    if (pos == 0) {
      for (int k = 0; k < D; ++k) EXPECT_EQ(y[r * D + k], x[r * D + k]);
    }
  }
  // Wide rows take the eight-pair polynomial; huge positions the library.
  for (int T2 : {4, 5000}) {
    const int D2 = 2 * 600 + 3;  // frequency table past the stack
    const auto x2 = RandomVec(size_t(T2) * D2, 101);
    auto y2 = x2;
    ML_rope(y2.data(), 1, T2, D2, 10000.0f);
    std::vector<float> back(x2.size());
    // The rotated rows are passed as the incoming gradient. A rotation's transpose is its inverse,
    // so the backward pass must return the starting values.
    ML_rope_bwd(x2.data(), y2.data(), 1, T2, D2, 10000.0f, back.data());
    for (size_t i = 0; i < x2.size(); ++i) ASSERT_NEAR(back[i], x2[i], 2e-5) << i;
    // The gradient is the inverse rotation, so it is also the derivative.
    const auto w = RandomVec(x2.size(), 102);
    std::vector<float> dx(x2.size());
    ML_rope_bwd(x2.data(), w.data(), 1, T2, D2, 10000.0f, dx.data());
    // At 5000 positions the input holds about six million floats, so the finite differences run on
    // the short sequence alone.
    if (T2 == 4) {
      ExpectDirectional([&](const std::vector<float>& v) {
        auto t = v;
        ML_rope(t.data(), 1, T2, D2, 10000.0f);
        return Weighted(t, w);
      }, x2, dx, 103, 1e-2, 1e-3);
    }
  }
  // Polynomial sine and cosine against the library, eight pairs at a time.
  const int D3 = 16;
  // Each pair starts as (1, 0), so after the rotation it holds the cosine and sine of its angle
  // directly.
  std::vector<float> e(size_t(2000) * D3, 0.0f);
  for (int r = 0; r < 2000; ++r)
    for (int i = 0; i < 8; ++i) e[r * D3 + 2 * i] = 1.0f;
  ML_rope(e.data(), 1, 2000, D3, 10000.0f);
  for (int r = 0; r < 2000; ++r)
    for (int i = 0; i < 8; ++i) {
      // The angle is formed in float on purpose. In row 1999, pair 1 has an angle of about 632,
      // where neighbouring floats are 6e-5 apart, so an angle computed in double could miss the
      // 2e-6 tolerance through rounding alone.
      const float a = static_cast<float>(r) * std::pow(10000.0f, -(static_cast<float>(i) / 8.0f));
      ASSERT_NEAR(e[r * D3 + 2 * i], std::cos(a), 2e-6) << r << " " << i;
      ASSERT_NEAR(e[r * D3 + 2 * i + 1], std::sin(a), 2e-6) << r << " " << i;
    }
}

}  // namespace
}  // namespace brim::test

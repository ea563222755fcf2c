// Scaled dot-product attention, one batch slice per loop body, with the
// score matrices as per-slice scratch.
#include <cmath>
#include <cstring>

#include "ml/attention/attention.h"
#include "ml/gemm/gemm.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Computes softmax(scale * Q K^T + mask) V for each batch slice, and the gradients of that with
// respect to Q, K and V. The entry points cut the batch into Slice views, which own no memory, and
// hand each one to ForwardSlice or BackwardSlice. Both rebuild the Tq x Tk probabilities through
// Probabilities, so the backward pass needs no state kept from the forward one but must get the
// same inputs, mask and causal flag.
struct Slice {
  const float *Q, *K, *V, *mask;
  int64_t Tq, Tk, D;
  bool causal;
  float scale;
};

// Causal keys first (no shift when Tq != Tk), then the additive mask.
void ApplyMasks(float* S, const Slice& s) {
  // With Tq = 3 and Tk = 2, query 0 loses key 1 while queries 1 and 2 keep both. The causal rule
  // alone never removes key 0.
  for (int64_t i = 0; i < s.Tq; ++i) {
    float* row = S + i * s.Tk;
    if (s.causal)
      for (int64_t j = i + 1; j < s.Tk; ++j) row[j] = -1e9f;
    if (s.mask)
      for (int64_t j = 0; j < s.Tk; ++j) row[j] = row[j] + s.mask[i * s.Tk + j];
  }
}

// Softmax per row, or zeros for a row whose every key is excluded.
void RowSoftmax(float* S, const Slice& s) {
  for (int64_t i = 0; i < s.Tq; ++i) {
    float* row = S + i * s.Tk;
    const float m = MLVec_max(row, s.Tk);
    // The limit lies halfway to -1e9, so small mask values added to a causal entry still leave it
    // excluded. Without this test a row of equal -1e9 scores would spread its weight over excluded
    // keys, and a row of -inf would turn into NaN.
    if (m <= -5e8f) std::memset(row, 0, static_cast<size_t>(s.Tk) * sizeof(float));
    else MLVec_softmax(row, s.Tk);
  }
}

// Fills S row by row with scaled scores, then masks, then normalises. Scaling comes before the
// masks, so mask values count in full whatever D is. Small slices use plain dot products unless
// product_form asks for the matrix product.
void Probabilities(float* S, const Slice& s, bool product_form) {
  const int32_t tq = static_cast<int32_t>(s.Tq), tk = static_cast<int32_t>(s.Tk), d = static_cast<int32_t>(s.D);
  if (product_form || (s.Tq >= 16 && s.Tk >= 16)) {
    ML_gemm_nt(s.Q, tq, d, s.K, tk, S);
    MLVec_scale(S, s.Tq * s.Tk, s.scale);
  } else {
    for (int64_t i = 0; i < s.Tq; ++i)
      for (int64_t j = 0; j < s.Tk; ++j) S[i * s.Tk + j] = s.scale * MLVec_dot(s.Q + i * s.D, s.K + j * s.D, s.D);
  }
  ApplyMasks(S, s);
  RowSoftmax(S, s);
}

void ForwardSlice(const Slice& s, float* O) {
  MLScratch S(static_cast<size_t>(s.Tq * s.Tk) * sizeof(float));
  if (!S.p) {
    // Without scratch the slice's output is defined as zeros.
    std::memset(O, 0, static_cast<size_t>(s.Tq * s.D) * sizeof(float));
    return;
  }
  Probabilities(S.f(), s, false);
  ML_gemm(S.f(), static_cast<int32_t>(s.Tq), static_cast<int32_t>(s.Tk), s.V, static_cast<int32_t>(s.D), O);
}

void BackwardSlice(const Slice& s, const float* dO, float* dQ, float* dK, float* dV) {
  const size_t bytes = static_cast<size_t>(s.Tq * s.Tk) * sizeof(float);
  MLScratch P(bytes), G(bytes);
  // The caller has already zeroed the gradients, so a slice that stops here contributes zeros.
  if (!P.p || !G.p) return;
  const int32_t tq = static_cast<int32_t>(s.Tq), tk = static_cast<int32_t>(s.Tk), d = static_cast<int32_t>(s.D);
  Probabilities(P.f(), s, true);
  if (dV) ML_gemm_tn(P.f(), tk, tq, dO, d, dV);
  // G starts as the gradient with respect to the probabilities, dO V^T.
  ML_gemm_nt(dO, tq, d, s.V, tk, G.f());
  const bool direct = s.Tq < 2 || s.Tq * s.Tk < 16384;
  ML_for_rows(s.Tq, direct, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const float* p = P.f() + static_cast<int64_t>(r) * s.Tk;
      float* g = G.f() + static_cast<int64_t>(r) * s.Tk;
      // Softmax gradient in place; dot must be taken before the row is overwritten. For p = (0.25,
      // 0.75) and g = (1, 0), dot is 0.25 and the row becomes (0.1875, -0.1875). A zeroed
      // probability row gives a zero gradient row.
      const float dot = MLVec_dot(p, g, s.Tk);
      for (int64_t j = 0; j < s.Tk; ++j) g[j] = (g[j] - dot) * p[j];
    }
  });
  // The scores were multiplied by scale, so their gradient is too, before dQ and dK are formed
  // from it. The mask is only added and brings no factor.
  MLVec_scale(G.f(), s.Tq * s.Tk, s.scale);
  if (dQ) ML_gemm(G.f(), tq, tk, s.K, d, dQ);
  if (dK) ML_gemm_tn(G.f(), tk, tq, s.Q, d, dK);
}

}  // namespace

void ML_sdpa_ex(const float* Q, const float* K, const float* V, int32_t B, int32_t Tq, int32_t Tk, int32_t D,
                const float* mask, int32_t causal, float* O) {
  if (!Q || !K || !V || !O || B <= 0 || Tq <= 0 || Tk <= 0 || D <= 0) return;
  const float scale = 1.0f / std::sqrt(static_cast<float>(D));
  const int64_t q_sz = static_cast<int64_t>(Tq) * D, k_sz = static_cast<int64_t>(Tk) * D;
  // Each body writes only the output of its own slices. The one Tq x Tk mask is shared by all of
  // them.
  ML_for_rows(B, B < 2, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const int64_t bi = static_cast<int64_t>(b);
      const Slice s{Q + bi * q_sz, K + bi * k_sz, V + bi * k_sz, mask, Tq, Tk, D, causal != 0, scale};
      ForwardSlice(s, O + bi * q_sz);
    }
  });
}

void ML_sdpa_ex_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t Tq,
                    int32_t Tk, int32_t D, const float* mask, int32_t causal, float* dQ, float* dK, float* dV) {
  if (!Q || !K || !V || !dO || B <= 0 || Tq <= 0 || Tk <= 0 || D <= 0) return;
  const int64_t q_sz = static_cast<int64_t>(Tq) * D, k_sz = static_cast<int64_t>(Tk) * D;
  // Any of the three gradients may be null and is then skipped.
  if (dQ) std::memset(dQ, 0, static_cast<size_t>(B * q_sz) * sizeof(float));
  if (dK) std::memset(dK, 0, static_cast<size_t>(B * k_sz) * sizeof(float));
  if (dV) std::memset(dV, 0, static_cast<size_t>(B * k_sz) * sizeof(float));
  const float scale = 1.0f / std::sqrt(static_cast<float>(D));
  ML_for_rows(B, B < 2, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const int64_t bi = static_cast<int64_t>(b);
      const Slice s{Q + bi * q_sz, K + bi * k_sz, V + bi * k_sz, mask, Tq, Tk, D, causal != 0, scale};
      BackwardSlice(s, dO + bi * q_sz, dQ ? dQ + bi * q_sz : nullptr, dK ? dK + bi * k_sz : nullptr,
                    dV ? dV + bi * k_sz : nullptr);
    }
  });
}

void ML_sdpa(const float* Q, const float* K, const float* V, int32_t B, int32_t T, int32_t D, float* O) {
  ML_sdpa_ex(Q, K, V, B, T, T, D, nullptr, 0, O);
}

void ML_sdpa_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t T, int32_t D,
                 float* dQ, float* dK, float* dV) {
  ML_sdpa_ex_bwd(Q, K, V, dO, B, T, T, D, nullptr, 0, dQ, dK, dV);
}

}  // namespace brim

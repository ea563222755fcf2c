// Row softmax, scaled dot-product attention over independent batch slices
// (heads folded into the batch by the caller) with an optional additive mask
// and causal rule, and rotary position embedding; each with its gradient.
#pragma once

#include <cstdint>

namespace brim {

void ML_softmax(float* x, int32_t rows, int32_t cols);
// dx may be dy.
void ML_softmax_bwd(const float* y, const float* dy, float* dx, int32_t rows, int32_t cols);
void ML_sdpa(const float* Q, const float* K, const float* V, int32_t B, int32_t T, int32_t D, float* O);
void ML_sdpa_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t T, int32_t D,
                 float* dQ, float* dK, float* dV);
// Query i sees keys 0..i when causal is non-zero, whatever Tq and Tk are.
// A query whose every key is excluded gets a zero row.
void ML_sdpa_ex(const float* Q, const float* K, const float* V, int32_t B, int32_t Tq, int32_t Tk, int32_t D,
                const float* mask, int32_t causal, float* O);
void ML_sdpa_ex_bwd(const float* Q, const float* K, const float* V, const float* dO, int32_t B, int32_t Tq,
                    int32_t Tk, int32_t D, const float* mask, int32_t causal, float* dQ, float* dK, float* dV);
void ML_rope(float* x, int32_t B, int32_t T, int32_t D, float base);
void ML_rope_bwd(const float* x, const float* dy, int32_t B, int32_t T, int32_t D, float base, float* dx);

// In-place softmax of one row (eight-lane exponential on whole groups).
void MLVec_softmax(float* row, int64_t n);

}  // namespace brim

// Element-wise kernels: activations and their gradients, two-operand sums and
// products, scaling and dropout, over caller-owned float32 buffers of n
// values. A null required pointer or n <= 0 writes nothing. The first
// 8*floor(n/8) elements take the eight-lane form (with the vector
// exponential), the last n mod 8 the scalar form (the C library's expf,
// tanhf), whatever the thread count. Outputs may alias inputs element for
// element.
#pragma once

#include <cstdint>

namespace brim {

void ML_add(const float* a, const float* b, float* out, int32_t n);
// da and db become copies of dy; db is skipped when it is da.
void ML_add_bwd(const float* dy, float* da, float* db, int32_t n);
void ML_mul(const float* a, const float* b, float* out, int32_t n);
// da = b * dy, db = a * dy, on the caller's thread.
void ML_mul_bwd(const float* a, const float* b, const float* dy, float* da, float* db, int32_t n);
void ML_scale(float* x, int32_t n, float s);
void ML_relu(float* x, int32_t n);
void ML_relu_bwd(const float* x, const float* dy, float* dx, int32_t n);
// GELU in its tanh form.
void ML_gelu(float* x, int32_t n);
void ML_gelu_bwd(const float* x, const float* dy, float* dx, int32_t n);
void ML_silu(float* x, int32_t n);
void ML_silu_bwd(const float* x, const float* dy, float* dx, int32_t n);
void ML_sigmoid(float* x, int32_t n);
// Takes the forward output y.
void ML_sigmoid_bwd(const float* y, const float* dy, float* dx, int32_t n);
void ML_tanh(float* x, int32_t n);
void ML_tanh_bwd(const float* y, const float* dy, float* dx, int32_t n);
// Inverted dropout in place; each element's fate depends on seed, its index
// and p only. mask (optional) gets 1 for kept and 0 for dropped elements.
void ML_dropout(float* x, uint8_t* mask, int32_t n, float p, uint32_t seed);
void ML_dropout_bwd(const float* dy, const uint8_t* mask, int32_t n, float p, float* dx);

// Loop bodies over [lo, hi) shared with the operation-list runner.
void MLAct_silu_range(float* x, uint64_t lo, uint64_t hi);
void MLAct_sigmoid_range(float* x, uint64_t lo, uint64_t hi);
void MLAct_add_range(const float* a, const float* b, float* out, uint64_t lo, uint64_t hi);

}  // namespace brim

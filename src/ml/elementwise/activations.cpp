// Activations and their gradients: an eight-lane form with the vector
// exponential and a scalar form on the C library's functions.
#include <cmath>

#include "ml/elementwise/elementwise.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

inline __m256 V(float v) { return _mm256_set1_ps(v); }

inline __m256 Clamp9(__m256 x) { return _mm256_min_ps(V(9.0f), _mm256_max_ps(V(-9.0f), x)); }

// (e - 1) / (e + 1) with e = e^(2x), x clamped to +-9.
inline __m256 Tanh8(__m256 x) {
  const __m256 e = MLVec_exp8(_mm256_mul_ps(V(2.0f), Clamp9(x)));
  return _mm256_div_ps(_mm256_sub_ps(e, V(1.0f)), _mm256_add_ps(e, V(1.0f)));
}

inline __m256 Sigmoid8(__m256 x) {
  return _mm256_div_ps(V(1.0f), _mm256_add_ps(MLVec_exp8(_mm256_sub_ps(_mm256_setzero_ps(), x)), V(1.0f)));
}

inline float Sigmoid1(float x) {
  if (x >= 0.0f) return 1.0f / (std::exp(-x) + 1.0f);
  const float e = std::exp(x);
  return e / (e + 1.0f);
}

// u = (x^3 * 0.044715 + x) * sqrt(2/pi)
inline __m256 GeluU8(__m256 x) {
  const __m256 x3 = _mm256_mul_ps(_mm256_mul_ps(x, x), x);
  return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(x3, V(0.044715f)), x), V(0.7978846f));
}
inline float GeluU1(float x) { return (x * x * x * 0.044715f + x) * 0.7978846f; }

// One elementwise loop: f8 on whole groups of eight, f1 on the rest.
template <class F8, class F1>
void Unary(float* x, int32_t n, F8 f8, F1 f1) {
  if (!x || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(x + i, f8(_mm256_loadu_ps(x + i)));
    for (; i < hi; ++i) x[i] = f1(x[i]);
  });
}

// Gradient loop: dx = g(first, dy).
template <class F8, class F1>
void Grad(const float* a, const float* dy, float* dx, int32_t n, F8 f8, F1 f1) {
  if (!a || !dy || !dx || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(dx + i, f8(_mm256_loadu_ps(a + i), _mm256_loadu_ps(dy + i)));
    for (; i < hi; ++i) dx[i] = f1(a[i], dy[i]);
  });
}

}  // namespace

void MLAct_silu_range(float* x, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    _mm256_storeu_ps(x + i, _mm256_mul_ps(Sigmoid8(v), v));
  }
  for (; i < hi; ++i) x[i] = Sigmoid1(x[i]) * x[i];
}

void MLAct_sigmoid_range(float* x, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(x + i, Sigmoid8(_mm256_loadu_ps(x + i)));
  for (; i < hi; ++i) x[i] = Sigmoid1(x[i]);
}

void ML_relu(float* x, int32_t n) {
  if (!x || n <= 0) return;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(x + i, _mm256_max_ps(_mm256_loadu_ps(x + i), _mm256_setzero_ps()));
    for (; i < hi; ++i) x[i] = x[i] < 0.0f ? 0.0f : x[i];
  };
  if (n < kMLInlineElems) {
    body(0, 0, static_cast<uint64_t>(n));
    return;
  }
  const uint64_t n8 = static_cast<uint64_t>(n) & ~uint64_t{7};
  Parallel_for(0, n8, kMLElemGrain, body);
  body(0, n8, static_cast<uint64_t>(n));
}

void ML_relu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  Grad(
      x, dy, dx, n,
      [](__m256 v, __m256 g) { return _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ), g); },
      [](float v, float g) { return v > 0.0f ? g : 0.0f; });
}

void ML_gelu(float* x, int32_t n) {
  Unary(
      x, n,
      [](__m256 v) {
        const __m256 t = Tanh8(GeluU8(v));
        return _mm256_mul_ps(_mm256_add_ps(t, V(1.0f)), _mm256_mul_ps(V(0.5f), v));
      },
      [](float v) { return (std::tanh(GeluU1(v)) + 1.0f) * (0.5f * v); });
}

void ML_gelu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  Grad(
      x, dy, dx, n,
      [](__m256 v, __m256 g) {
        const __m256 t = Tanh8(GeluU8(v));
        const __m256 a = _mm256_sub_ps(V(1.0f), _mm256_mul_ps(t, t));
        const __m256 b = _mm256_mul_ps(V(0.5f), v);
        const __m256 c =
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(v, v), V(0.13414499f)), V(1.0f)), V(0.7978846f));
        const __m256 d = _mm256_mul_ps(_mm256_mul_ps(a, b), c);
        const __m256 e = _mm256_mul_ps(V(0.5f), _mm256_add_ps(t, V(1.0f)));
        return _mm256_mul_ps(g, _mm256_add_ps(d, e));
      },
      [](float v, float g) {
        const float t = std::tanh(GeluU1(v));
        const float d = (1.0f - t * t) * (0.5f * v) * ((v * v * 0.13414499f + 1.0f) * 0.7978846f);
        return g * (d + 0.5f * (t + 1.0f));
      });
}

void ML_silu(float* x, int32_t n) {
  if (!x || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) { MLAct_silu_range(x, lo, hi); });
}

void ML_silu_bwd(const float* x, const float* dy, float* dx, int32_t n) {
  Grad(
      x, dy, dx, n,
      [](__m256 v, __m256 g) {
        const __m256 s = Sigmoid8(v);
        const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(V(1.0f), s), v), V(1.0f));
        return _mm256_mul_ps(_mm256_mul_ps(a, s), g);
      },
      [](float v, float g) {
        const float s = Sigmoid1(v);
        return ((1.0f - s) * v + 1.0f) * s * g;
      });
}

void ML_sigmoid(float* x, int32_t n) {
  if (!x || n <= 0) return;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) { MLAct_sigmoid_range(x, lo, hi); });
}

void ML_sigmoid_bwd(const float* y, const float* dy, float* dx, int32_t n) {
  Grad(
      y, dy, dx, n,
      [](__m256 v, __m256 g) { return _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(V(1.0f), v), v), g); },
      [](float v, float g) { return (1.0f - v) * v * g; });
}

void ML_tanh(float* x, int32_t n) { Unary(x, n, [](__m256 v) { return Tanh8(v); }, [](float v) { return std::tanh(v); }); }

void ML_tanh_bwd(const float* y, const float* dy, float* dx, int32_t n) {
  Grad(
      y, dy, dx, n, [](__m256 v, __m256 g) { return _mm256_mul_ps(_mm256_sub_ps(V(1.0f), _mm256_mul_ps(v, v)), g); },
      [](float v, float g) { return (1.0f - v * v) * g; });
}

}  // namespace brim

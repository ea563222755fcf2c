// Gradient clipping by global norm and diffusion noising.
#include <cmath>

#include "ml/optim/optim.h"
#include "ml/vec/vec.h"

namespace brim {

// Treats the whole buffer as one vector, so clipping changes its length but not its direction. For
// {3, 4} and max_norm 1 the factor is 0.2, the buffer becomes {0.6, 0.8} and 5 is returned.
float ML_grad_clip_norm(float* grad, int32_t n, float max_norm) {
  if (!grad || n < 1) return 0.0f;
  const float norm = std::sqrt(MLVec_dot(grad, grad, n));
  // A max_norm of 0 or less turns clipping off and the call only measures.
  if (max_norm > 0.0f && norm > max_norm) MLVec_scale(grad, n, max_norm / norm);
  return norm;
}

void ML_diffusion_xt(const float* x0, const float* noise, int32_t n, float alpha_bar, float* out) {
  if (!x0 || !noise || !out || n <= 0) return;
  // alpha_bar must lie in [0, 1] for both roots to be real. The squares of the two weights add up
  // to 1: 0.64 gives 0.8 for the sample and 0.6 for the noise.
  const float s0 = std::sqrt(alpha_bar), s1 = std::sqrt(1.0f - alpha_bar);
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    const __m256 a = _mm256_set1_ps(s0), b = _mm256_set1_ps(s1);
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8)
      _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(a, _mm256_loadu_ps(x0 + i)),
                                              _mm256_mul_ps(b, _mm256_loadu_ps(noise + i))));
    for (; i < hi; ++i) out[i] = s0 * x0[i] + s1 * noise[i];
  });
}

void ML_diffusion_xt_bwd(const float* dout, int32_t n, float alpha_bar, float* dx0, float* dnoise) {
  if (!dout || n <= 0) return;
  const float s0 = std::sqrt(alpha_bar), s1 = std::sqrt(1.0f - alpha_bar);
  // The output is linear in both inputs, so each gradient is dout times that input's weight, and
  // neither x0 nor noise is needed. Either destination may be null.
  auto scaled = [&](float* dst, float s) {
    ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
      const __m256 vs = _mm256_set1_ps(s);
      uint64_t i = lo;
      for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(dst + i, _mm256_mul_ps(vs, _mm256_loadu_ps(dout + i)));
      for (; i < hi; ++i) dst[i] = s * dout[i];
    });
  };
  if (dx0) scaled(dx0, s0);
  if (dnoise) scaled(dnoise, s1);
}

}  // namespace brim

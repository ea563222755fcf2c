// Adam and AdamW parameter updates.
#include <algorithm>
#include <cmath>

#include "ml/optim/optim.h"
#include "ml/vec/vec.h"

namespace brim {

// Updates both running moments in place and then moves param against the corrected first moment. m
// and v must carry over unchanged between calls, and step must grow with them, since the bias
// correction depends on it.
void ML_adam_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1, float beta2,
                  float eps, int32_t step) {
  if (!param || !grad || !m || !v || n <= 0 || step < 1) return;
  const float t = static_cast<float>(step);
  // Moments that start at zero are too small at first, and these divisors make up for it. At step
  // 1 with beta1 = 0.9 the new m is 0.1 g and bc1 is 0.1, so the corrected moment is g. The floor
  // avoids a division by zero when a beta is 1.
  const float bc1 = std::max(1e-20f, 1.0f - std::pow(beta1, t));
  const float bc2 = std::max(1e-20f, 1.0f - std::pow(beta2, t));
  const float a = lr / bc1;
  const float c1 = 1.0f - beta1, c2 = 1.0f - beta2;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    const __m256 vb1 = _mm256_set1_ps(beta1), vb2 = _mm256_set1_ps(beta2), vc1 = _mm256_set1_ps(c1),
                 vc2 = _mm256_set1_ps(c2), va = _mm256_set1_ps(a), vbc2 = _mm256_set1_ps(bc2),
                 veps = _mm256_set1_ps(eps);
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8) {
      const __m256 g = _mm256_loadu_ps(grad + i);
      const __m256 mm = _mm256_fmadd_ps(vc1, g, _mm256_mul_ps(vb1, _mm256_loadu_ps(m + i)));
      const __m256 vv = _mm256_fmadd_ps(_mm256_mul_ps(vc2, g), g, _mm256_mul_ps(vb2, _mm256_loadu_ps(v + i)));
      _mm256_storeu_ps(m + i, mm);
      _mm256_storeu_ps(v + i, vv);
      // The correction of v goes inside the root and eps is added outside it; the scalar tail
      // below keeps the same form.
      const __m256 den = _mm256_add_ps(_mm256_sqrt_ps(_mm256_div_ps(vv, vbc2)), veps);
      const __m256 step8 = _mm256_div_ps(_mm256_mul_ps(va, mm), den);
      _mm256_storeu_ps(param + i, _mm256_sub_ps(_mm256_loadu_ps(param + i), step8));
    }
    for (; i < hi; ++i) {
      const float g = grad[i];
      const float mm = beta1 * m[i] + c1 * g;
      const float vv = beta2 * v[i] + c2 * g * g;
      m[i] = mm;
      v[i] = vv;
      param[i] = param[i] - a * mm / (std::sqrt(vv / bc2) + eps);
    }
  });
}

// Decay shrinks the weights directly and never enters grad, m or v. With lr 0.1 and weight_decay
// 0.01 each weight is first multiplied by 0.999.
void ML_adamw_step(float* param, const float* grad, float* m, float* v, int32_t n, float lr, float beta1,
                   float beta2, float eps, int32_t step, float weight_decay) {
  if (!param || n <= 0) return;
  // A NaN counts as non-zero here, as != does.
  if (weight_decay != 0.0f && lr != 0.0f) MLVec_scale(param, n, 1.0f - lr * weight_decay);
  ML_adam_step(param, grad, m, v, n, lr, beta1, beta2, eps, step);
}

}  // namespace brim

#include "runtime/math/sincos.h"

#include <immintrin.h>

#include <cmath>

namespace brim {

uint32_t MeshOps_sincos8(const float* x, float* s, float* c) {
  const __m256 v = _mm256_loadu_ps(x);
  const __m256 mag = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
  // NLE_UQ is true for NaN as well as for magnitudes above the limit.
  const uint32_t mask =
      static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(mag, _mm256_set1_ps(8192.0f), _CMP_NLE_UQ)));
  if (mask) {
    for (int i = 0; i < 8; ++i) {
      if (s) s[i] = std::sin(x[i]);
      if (c) c[i] = std::cos(x[i]);
    }
    return mask;
  }
  if (!s && !c) return 0;

  // Cody-Waite reduction with a two-part pi/2; both steps fused so that the
  // first product is exact.
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(0.63661975f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(1.5707963f), v);
  r = _mm256_fnmadd_ps(k, _mm256_set1_ps(7.5497894e-8f), r);
  const __m256 z = _mm256_mul_ps(r, r);

  __m256 ps = _mm256_mul_ps(z, _mm256_set1_ps(-0.00019515296f));
  ps = _mm256_add_ps(_mm256_set1_ps(0.008332161f), ps);
  ps = _mm256_mul_ps(z, ps);
  ps = _mm256_add_ps(_mm256_set1_ps(-0.16666655f), ps);
  ps = _mm256_add_ps(r, _mm256_mul_ps(_mm256_mul_ps(r, z), ps));

  __m256 pc = _mm256_mul_ps(z, _mm256_set1_ps(2.4433157e-5f));
  pc = _mm256_add_ps(_mm256_set1_ps(-0.0013887316f), pc);
  pc = _mm256_mul_ps(z, pc);
  pc = _mm256_add_ps(_mm256_set1_ps(0.041666646f), pc);
  pc = _mm256_mul_ps(z, pc);
  pc = _mm256_add_ps(_mm256_set1_ps(-0.5f), pc);
  pc = _mm256_mul_ps(z, pc);
  pc = _mm256_add_ps(_mm256_set1_ps(1.0f), pc);

  // Quadrant q = k mod 4: q bit 0 swaps sine and cosine; the sine is
  // negated for q 2, 3 and the cosine for q 1, 2.
  const __m256i q = _mm256_cvtps_epi32(k);
  const __m256 swap = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(q, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  if (s) {
    const __m256 base = _mm256_blendv_ps(ps, pc, swap);
    const __m256 neg = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(q, _mm256_set1_epi32(2)), 30));
    _mm256_storeu_ps(s, _mm256_xor_ps(base, _mm256_and_ps(neg, sign_bit)));
  }
  if (c) {
    const __m256 base = _mm256_blendv_ps(pc, ps, swap);
    // Negated for q 1 and 2: bit 1 of (q + 1).
    const __m256i q1 = _mm256_add_epi32(q, _mm256_set1_epi32(1));
    const __m256 neg = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(q1, _mm256_set1_epi32(2)), 30));
    _mm256_storeu_ps(c, _mm256_xor_ps(base, _mm256_and_ps(neg, sign_bit)));
  }
  return 0;
}

}  // namespace brim

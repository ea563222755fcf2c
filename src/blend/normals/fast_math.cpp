// Polynomial arc cosine, arc tangent and sine/cosine. Every operation is a
// single-precision step in the order written (the build never contracts to
// fused multiply-adds), so vector and scalar forms give the same bits.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "blend/normals/normals.h"

namespace brim_blend {
namespace {

constexpr float kPi = 3.1415927f;

inline float Acos_poly(float b) {
  float p = 0.00667009f - 0.0012624911f * b;
  p = p * b - 0.017088126f;
  p = p * b + 0.03089188f;
  p = p * b - 0.050174303f;
  p = p * b + 0.08897899f;
  p = p * b - 0.2145988f;
  p = p * b + 1.5707963f;
  return p;
}

inline bool Sign_bit(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return (u >> 31) != 0;
}

}  // namespace

float Fast_acos(float x) {
  // NaN compares false both ways and stays NaN through the polynomial.
  const float a = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  const float b = std::fabs(a);
  const float c = std::sqrt(1.0f - b) * Acos_poly(b);
  return a >= 0.0f ? c : kPi - c;
}

void Fast_acos_array(float* values, uint64_t count) {
  uint64_t i = 0;
  const __m256 one = _mm256_set1_ps(1.0f), minus_one = _mm256_set1_ps(-1.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 zero = _mm256_setzero_ps(), pi = _mm256_set1_ps(kPi);
  for (; i + 8 <= count; i += 8) {
    __m256 x = _mm256_loadu_ps(values + i);
    // max/min with the input second keep a NaN input as the scalar does.
    __m256 a = _mm256_min_ps(one, _mm256_max_ps(minus_one, x));
    a = _mm256_blendv_ps(a, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    const __m256 b = _mm256_and_ps(a, abs_mask);
    __m256 p = _mm256_sub_ps(_mm256_set1_ps(0.00667009f), _mm256_mul_ps(_mm256_set1_ps(0.0012624911f), b));
    p = _mm256_sub_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(0.017088126f));
    p = _mm256_add_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(0.03089188f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(0.050174303f));
    p = _mm256_add_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(0.08897899f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(0.2145988f));
    p = _mm256_add_ps(_mm256_mul_ps(p, b), _mm256_set1_ps(1.5707963f));
    const __m256 c = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_sub_ps(one, b)), p);
    const __m256 non_negative = _mm256_cmp_ps(a, zero, _CMP_GE_OQ);
    _mm256_storeu_ps(values + i, _mm256_blendv_ps(_mm256_sub_ps(pi, c), c, non_negative));
  }
  for (; i < count; ++i) values[i] = Fast_acos(values[i]);
}

float Fast_atan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  if (ax == 0.0f && ay == 0.0f) {
    if (!Sign_bit(x)) return y;  // +0 or -0 with the sign of y
    return Sign_bit(y) ? -kPi : kPi;
  }
  const float hi = ax > ay ? ax : ay;
  const float lo = ax > ay ? ay : ax;
  float r = lo / hi;
  float offset = 0.0f;
  if (r > 0.41421357f) {
    r = (r - 1.0f) / (r + 1.0f);
    offset = 0.7853982f;
  }
  const float r2 = r * r;
  float p = 0.080537446f * r2 - 0.13877685f;
  p = p * r2 + 0.19977711f;
  p = p * r2 - 0.3333295f;
  float t = r + r * r2 * p;
  t = t + offset;
  if (ay > ax) t = 1.5707964f - t;
  if (Sign_bit(x)) t = kPi - t;
  if (Sign_bit(y)) t = -t;
  return t;
}

void Fast_sincos(float x, float* sine, float* cosine) {
  const float qf = std::round(x * 0.63661975f);  // half away from zero
  const int32_t q = static_cast<int32_t>(qf);
  const float r = (x - qf * 1.5707964f) - qf * 6.0771006e-11f;
  const float s = r * r;
  const float ps = r * (1.0f + s * (-0.16666667f + s * (0.008333334f + s * (-0.0001984127f + s * 2.7557319e-6f))));
  const float pc = 1.0f + s * (-0.5f + s * (0.041666668f + s * (-0.0013888889f + s * 2.4801588e-5f)));
  const bool odd = (q & 1) != 0;
  float sn = odd ? pc : ps;
  float cs = odd ? ps : pc;
  if ((q & 2) != 0) sn = -sn;
  if (((q - 1) & 2) == 0) cs = -cs;
  if (sine) *sine = sn;
  if (cosine) *cosine = cs;
}

}  // namespace brim_blend

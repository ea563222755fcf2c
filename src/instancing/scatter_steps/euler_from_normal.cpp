// The rotation that stands an instance on a surface normal, as Euler
// angles: the scalar definition and its eight-lane form.
#include <immintrin.h>

#include <cmath>

#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

constexpr float kTinySq = 1e-12f;         // squared lengths at or below this are zero
constexpr float kHugeSq = 1e30f;          // squared normal lengths the lanes refuse
constexpr float kParallel = 0.999f;       // |n . up| past this: up is no reference
constexpr float kGimbal = 1e-6f;          // |b| in the XZ plane at or below this: gimbal lock
constexpr float kToDegrees = 57.295776f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// Vec3_length_sq, Vec3_dot, Vec3_cross and Vec3_normalize, the same
// operations in the same order, here where they inline: the scalar step is
// called once per instance, and the calls cost more than the arithmetic.
inline float Length_sq(Vec3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
inline float Dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross3(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec3 Unit(Vec3 a) {
  const float len_sq = Length_sq(a);
  if (len_sq < 1e-12f) return {0.0f, 0.0f, 0.0f};
  const float s = 1.0f / std::sqrt(len_sq);
  return {a.x * s, a.y * s, a.z * s};
}

Vec3 UpOrY(Vec3 up) {
  const Vec3 u = Unit(up);
  return Length_sq(u) <= kTinySq ? Vec3{0.0f, 1.0f, 0.0f} : u;
}

// ------------------------------------------------------------ lanes
struct V3 {
  __m256 x, y, z;
};

inline __m256 Dot(const V3& a, const V3& b) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a.x, b.x), _mm256_mul_ps(a.y, b.y)), _mm256_mul_ps(a.z, b.z));
}
inline V3 Cross(const V3& a, const V3& b) {
  return {_mm256_sub_ps(_mm256_mul_ps(a.y, b.z), _mm256_mul_ps(a.z, b.y)),
          _mm256_sub_ps(_mm256_mul_ps(a.z, b.x), _mm256_mul_ps(a.x, b.z)),
          _mm256_sub_ps(_mm256_mul_ps(a.x, b.y), _mm256_mul_ps(a.y, b.x))};
}
inline __m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
// v scaled by 1 / sqrt(len_sq), as Vec3_normalize does it.
inline V3 Scale(const V3& v, __m256 len_sq) {
  const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(len_sq));
  return {_mm256_mul_ps(v.x, inv), _mm256_mul_ps(v.y, inv), _mm256_mul_ps(v.z, inv)};
}
// Lanes whose squared length is below the zero threshold.
inline int Collapsed(__m256 len_sq) {
  return _mm256_movemask_ps(_mm256_cmp_ps(len_sq, _mm256_set1_ps(kTinySq), _CMP_LT_OQ));
}

// The odd polynomial of atan on [0, 1].
inline __m256 AtanUnit(__m256 t) {
  const __m256 s = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(0.0028662258f);
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(-0.016165737f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(0.042909615f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(-0.07528964f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(0.10656264f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(-0.142089f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(0.19993551f));
  p = _mm256_add_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(-0.33333173f));
  return _mm256_add_ps(t, _mm256_mul_ps(_mm256_mul_ps(t, s), p));
}

inline __m256 CopySign(__m256 magnitude, __m256 sign) {
  const __m256 bit = _mm256_set1_ps(-0.0f);
  return _mm256_or_ps(_mm256_andnot_ps(bit, magnitude), _mm256_and_ps(bit, sign));
}

// atan2(y, x) of finite lanes that are never both zero.
inline __m256 Atan2(__m256 y, __m256 x) {
  const __m256 ay = Abs(y), ax = Abs(x);
  const __m256 hi = _mm256_max_ps(ay, ax), lo = _mm256_min_ps(ay, ax);
  __m256 a = AtanUnit(_mm256_div_ps(lo, hi));
  a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(kHalfPi), a), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
  a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(kPi), a), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
  return CopySign(a, y);
}

// Lanes where both arguments of an arctangent are zero.
inline int BothZero(__m256 y, __m256 x) {
  const __m256 z = _mm256_setzero_ps();
  return _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(y, z, _CMP_EQ_OQ), _mm256_cmp_ps(x, z, _CMP_EQ_OQ)));
}

void ScalarBlock(const float nx[8], const float ny[8], const float nz[8], Vec3 up, float ex[8], float ey[8],
                 float ez[8]) {
  for (int k = 0; k < 8; ++k) {
    const Vec3 e = Euler_from_normal(Vec3{nx[k], ny[k], nz[k]}, up);
    ex[k] = e.x;
    ey[k] = e.y;
    ez[k] = e.z;
  }
}

}  // namespace

Vec3 Euler_from_normal(Vec3 normal, Vec3 up) { return Euler_from_normal_up(normal, Euler_up_or_y(up)); }

Vec3 Euler_up_or_y(Vec3 up) { return UpOrY(up); }

Vec3 Euler_from_normal_up(Vec3 normal, Vec3 u) {
  const Vec3 n = Unit(normal);
  if (Length_sq(n) <= kTinySq) return {0.0f, 0.0f, 0.0f};
  Vec3 r = u;
  if (std::fabs(Dot3(n, u)) > kParallel) r = std::fabs(n.z) > kParallel ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
  Vec3 t = Unit(Cross3(n, r));
  if (Length_sq(t) <= kTinySq) t = {1.0f, 0.0f, 0.0f};
  Vec3 b = Unit(Cross3(t, n));
  if (Length_sq(b) <= kTinySq) b = {0.0f, 0.0f, 1.0f};
  const Vec3 c = Unit(Cross3(n, b));
  const float m = std::sqrt(b.x * b.x + b.z * b.z);
  const float x = std::atan2(-b.y, m);
  float y = 0.0f, z = 0.0f;
  if (std::fabs(m) > kGimbal) {
    y = std::atan2(b.x, b.z);
    z = std::atan2(c.y, n.y);
  } else {
    y = std::atan2(-c.z, c.x);
  }
  return {x * kToDegrees, y * kToDegrees, z * kToDegrees};
}

void Atan_x8(const float x[8], float out[8]) {
  const __m256 v = _mm256_loadu_ps(x);
  const __m256 a = Abs(v);
  // NaN compares unordered, infinity equal to the largest magnitude.
  if (_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(INFINITY), _CMP_NLT_UQ))) {
    for (int k = 0; k < 8; ++k) out[k] = std::atan(x[k]);
    return;
  }
  const __m256 big = _mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_GT_OQ);
  const __m256 t = _mm256_blendv_ps(a, _mm256_div_ps(_mm256_set1_ps(1.0f), a), big);
  __m256 p = AtanUnit(t);
  p = _mm256_blendv_ps(p, _mm256_sub_ps(_mm256_set1_ps(kHalfPi), p), big);
  _mm256_storeu_ps(out, CopySign(p, v));
}

int Euler_from_normal_x8(const float nx[8], const float ny[8], const float nz[8], Vec3 up, float ex[8],
                         float ey[8], float ez[8]) {
  const V3 raw{_mm256_loadu_ps(nx), _mm256_loadu_ps(ny), _mm256_loadu_ps(nz)};
  const __m256 len_sq = Dot(raw, raw);
  // Outside [1e-12, 1e30), NaN included.
  const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(len_sq, _mm256_set1_ps(kTinySq), _CMP_GE_OQ),
                                      _mm256_cmp_ps(len_sq, _mm256_set1_ps(kHugeSq), _CMP_LT_OQ));
  if (_mm256_movemask_ps(usable) != 0xFF) {
    ScalarBlock(nx, ny, nz, up, ex, ey, ez);
    return 0;
  }
  const V3 n = Scale(raw, len_sq);
  const Vec3 u = UpOrY(up);
  // The reference: up, or +Z / +X where the normal runs along up.
  const __m256 parallel =
      _mm256_cmp_ps(Abs(Dot(n, V3{_mm256_set1_ps(u.x), _mm256_set1_ps(u.y), _mm256_set1_ps(u.z)})),
                    _mm256_set1_ps(kParallel), _CMP_GT_OQ);
  const __m256 near_z = _mm256_cmp_ps(Abs(n.z), _mm256_set1_ps(kParallel), _CMP_GT_OQ);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const V3 r{_mm256_blendv_ps(_mm256_set1_ps(u.x), _mm256_and_ps(near_z, one), parallel),
             _mm256_blendv_ps(_mm256_set1_ps(u.y), zero, parallel),
             _mm256_blendv_ps(_mm256_set1_ps(u.z), _mm256_andnot_ps(near_z, one), parallel)};
  const V3 tc = Cross(n, r);
  const __m256 tl = Dot(tc, tc);
  const V3 t = Scale(tc, tl);
  const V3 bc = Cross(t, n);
  const __m256 bl = Dot(bc, bc);
  const V3 b = Scale(bc, bl);
  const V3 cc = Cross(n, b);
  const __m256 cl = Dot(cc, cc);
  const V3 c = Scale(cc, cl);
  const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(b.x, b.x), _mm256_mul_ps(b.z, b.z)));
  const int gimbal = _mm256_movemask_ps(_mm256_cmp_ps(m, _mm256_set1_ps(kGimbal), _CMP_LE_OQ));
  if (Collapsed(tl) | Collapsed(bl) | Collapsed(cl) | gimbal | BothZero(c.y, n.y)) {
    ScalarBlock(nx, ny, nz, up, ex, ey, ez);
    return 0;
  }
  const __m256 deg = _mm256_set1_ps(kToDegrees);
  _mm256_storeu_ps(ex, _mm256_mul_ps(Atan2(_mm256_xor_ps(b.y, _mm256_set1_ps(-0.0f)), m), deg));
  _mm256_storeu_ps(ey, _mm256_mul_ps(Atan2(b.x, b.z), deg));
  _mm256_storeu_ps(ez, _mm256_mul_ps(Atan2(c.y, n.y), deg));
  return 1;
}

}  // namespace brim

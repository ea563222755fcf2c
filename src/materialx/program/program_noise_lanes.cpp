// Gradient noise eight points at a time: the same unsigned lattice
// arithmetic and the same float operations in the same order as the scalar
// form, so a texel's value does not depend on its place in a span.
#include "materialx/program/program.h"
#include "materialx/program/program_internal.h"

namespace brim_mtlx {

namespace {

// Each lane must equal what Mtlx_hash32 returns for the same input, or the corners would pick
// other gradients than the scalar form. The shifts are logical and the multiply keeps the low 32
// bits, which matches unsigned arithmetic.
inline __m256i Hash8(__m256i v) {
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
  v = _mm256_mullo_epi32(v, _mm256_set1_epi32(0x7feb352d));
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 15));
  v = _mm256_mullo_epi32(v, _mm256_set1_epi32(static_cast<int32_t>(0x846ca68bu)));
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 16));
  return v;
}

// Mtlx_saturate_i32 of eight floors.
inline __m256i Saturate8(__m256 f) {
  // The conversion yields INT32_MIN for NaN and for every value outside the int32 range, so two of
  // these cases need repair below: values too large and NaN.
  const __m256i t = _mm256_cvttps_epi32(f);
  const __m256 hi = _mm256_cmp_ps(f, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  const __m256 nan = _mm256_cmp_ps(f, f, _CMP_UNORD_Q);
  // Lanes at or above 2^31 become INT32_MAX in place of INT32_MIN; the last step then clears NaN
  // lanes to 0.
  __m256i r = _mm256_blendv_epi8(t, _mm256_set1_epi32(0x7fffffff), _mm256_castps_si256(hi));
  // Values at or below -2^31 already convert to INT32_MIN.
  return _mm256_andnot_si256(_mm256_castps_si256(nan), r);
}

inline __m256 Fade8(__m256 t) {
  // Multiply and add stay separate, in the grouping of Fade. A fused multiply-add rounds once
  // instead of twice and could change the last bit.
  const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(6.0f), t), _mm256_set1_ps(15.0f)), t),
                                 _mm256_set1_ps(10.0f));
  return _mm256_mul_ps(a, _mm256_mul_ps(_mm256_mul_ps(t, t), t));
}

inline __m256 Lerp8(__m256 p, __m256 q, __m256 t) { return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(q, p), t), p); }

// Gives a lane mask, all ones where h equals k, typed as float for the blends and logical
// operations below.
inline __m256 Eq(__m256i h, int32_t k) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(h, _mm256_set1_epi32(k))); }

}  // namespace

__m256 Mtlx_noise_gradient8(__m256 x, __m256 y, __m256 z, int32_t channel) {
  const __m256 flx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 fly = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 flz = _mm256_round_ps(z, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256i ix = Saturate8(flx), iy = Saturate8(fly);
  // 131 is kChannelStep of the scalar form, and the addition wraps in the same way.
  const __m256i izc = _mm256_add_epi32(Saturate8(flz), _mm256_set1_epi32(static_cast<int32_t>(131u * static_cast<uint32_t>(channel))));
  const __m256 fx = _mm256_sub_ps(x, flx), fy = _mm256_sub_ps(y, fly), fz = _mm256_sub_ps(z, flz);
  const __m256 sign = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
  __m256 c[8];
  // One pass handles corner k for all eight points. Their hashes differ, so the switch of
  // Mtlx_noise_corner becomes masks that choose two components and their signs in each lane.
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1;
    __m256i h = Hash8(_mm256_mullo_epi32(_mm256_add_epi32(izc, _mm256_set1_epi32(dz)), _mm256_set1_epi32(83492791)));
    h = Hash8(_mm256_xor_si256(_mm256_mullo_epi32(_mm256_add_epi32(iy, _mm256_set1_epi32(dy)), _mm256_set1_epi32(19349663)), h));
    h = Hash8(_mm256_xor_si256(_mm256_mullo_epi32(_mm256_add_epi32(ix, _mm256_set1_epi32(dx)), _mm256_set1_epi32(73856093)), h));
    h = _mm256_and_si256(h, _mm256_set1_epi32(15));
    // Skipping the subtraction for dx = 0 changes nothing, because the scalar form subtracts 0.0f
    // there.
    const __m256 X = dx ? _mm256_sub_ps(fx, one) : fx;
    const __m256 Y = dy ? _mm256_sub_ps(fy, one) : fy;
    const __m256 Z = dz ? _mm256_sub_ps(fz, one) : fz;
    // Cases 0-3 and 12-13 read (X, Y), 4-7 (X, Z), 8-11 and 14-15 (Y, Z).
    const __m256 pair_xy = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(4), h));
    const __m256 twelve = _mm256_or_ps(Eq(h, 12), Eq(h, 13));
    const __m256 low8 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(8), h));
    // The first term is X for codes 0-7, 12 and 13, otherwise Y.
    const __m256 first_x = _mm256_or_ps(low8, twelve);
    // The second term is Y for codes 0-3, 12 and 13, otherwise Z.
    const __m256 second_y = _mm256_or_ps(pair_xy, twelve);
    const __m256 high = _mm256_or_ps(Eq(h, 14), Eq(h, 15));
    const __m256i bit0 = _mm256_cmpeq_epi32(_mm256_and_si256(h, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
    const __m256i bit1 = _mm256_cmpeq_epi32(_mm256_and_si256(h, _mm256_set1_epi32(2)), _mm256_set1_epi32(2));
    const __m256 neg_first = _mm256_or_ps(_mm256_castsi256_ps(bit0), high);
    // Bit 1 negates the second term, except for codes 14 and 15, where bit 0 does and the first
    // term is negated in both. Code 14 has bit 0 clear, which gives -Y + Z as in the scalar
    // switch; the general rule would give Y - Z.
    const __m256 neg_second = _mm256_blendv_ps(_mm256_castsi256_ps(bit1), _mm256_castsi256_ps(bit0), high);
    __m256 a = _mm256_blendv_ps(Y, X, first_x);
    __m256 b = _mm256_blendv_ps(Z, Y, second_y);
    // Flipping the sign bit negates exactly, so the sum below rounds as the scalar sum does.
    a = _mm256_xor_ps(a, _mm256_and_ps(neg_first, sign));
    b = _mm256_xor_ps(b, _mm256_and_ps(neg_second, sign));
    c[k] = _mm256_add_ps(a, b);
  }
  const __m256 ux = Fade8(fx), uy = Fade8(fy), uz = Fade8(fz);
  // Corners pair up by their index bits: neighbours differ in x, then the pairs in y, then the
  // halves in z, in the order of the scalar form.
  const __m256 x00 = Lerp8(c[0], c[1], ux), x10 = Lerp8(c[2], c[3], ux);
  const __m256 x01 = Lerp8(c[4], c[5], ux), x11 = Lerp8(c[6], c[7], ux);
  const __m256 y0 = Lerp8(x00, x10, uy), y1 = Lerp8(x01, x11, uy);
  return _mm256_mul_ps(Lerp8(y0, y1, uz), _mm256_set1_ps(0.97f));
}

}  // namespace brim_mtlx

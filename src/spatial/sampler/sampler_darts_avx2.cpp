// Weighted alias-table darts eight at a time with AVX2: the same operations
// in the same order as PoissonDart_draw, lane by lane.
#include <immintrin.h>

#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

// Low 64 bits of a 64 x 64-bit product per lane.
inline __m256i Mul64(__m256i a, __m256i b) {
  // Built from 32-bit halves, since AVX2 has no 64-bit low multiply. The product of the two high
  // halves is left out because it lies wholly above bit 63, and the final shift discards the
  // carries of the cross terms.
  const __m256i lo = _mm256_mul_epu32(a, b);
  const __m256i c1 = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), b);
  const __m256i c2 = _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32));
  return _mm256_add_epi64(lo, _mm256_slli_epi64(_mm256_add_epi64(c1, c2), 32));
}

// U_j of the eight states (four per half): SplitMix64_at(state, j) lane by
// lane. Its last xor-shift only touches bits the 23-bit result drops.
__m256 Uniform(__m256i s_lo, __m256i s_hi, uint64_t j) {
  // Adding `j` steps at once reaches the j-th output directly, so the four uniforms need no
  // running state.
  const __m256i add = _mm256_set1_epi64x(static_cast<long long>(j * kHashK2));
  // SplitMix64_mix's two multipliers.
  const __m256i m1 = _mm256_set1_epi64x(static_cast<long long>(0xbf58476d1ce4e5b9ull));
  const __m256i m2 = _mm256_set1_epi64x(static_cast<long long>(0x94d049bb133111ebull));
  auto mix = [&](__m256i z) {
    z = _mm256_add_epi64(z, add);
    z = Mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), m1);
    z = Mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), m2);
    // 23 bits remain per lane, so the later signed conversion to float sees no negative number and
    // is exact.
    return _mm256_srli_epi64(z, 41);
  };
  // Collects the low 32 bits of each 64-bit lane. The permute below then joins the two halves in
  // order, so lane k still belongs to key first + k.
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i a = _mm256_permutevar8x32_epi32(mix(s_lo), pick);
  const __m256i b = _mm256_permutevar8x32_epi32(mix(s_hi), pick);
  const __m256i v = _mm256_permute2x128_si256(a, b, 0x20);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1p-23f));
}

// Keeps weights above zero up to the largest finite float and turns the rest into zero. Ordered
// comparisons are false for NaN, so NaN, -1 and infinity all become 0. It must agree with
// Poisson_sanitize_weight, or the two paths would part.
inline __m256 Sanitize(__m256 w) {
  const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ),
                                  _mm256_cmp_ps(w, _mm256_set1_ps(3.40282347e38f), _CMP_LE_OQ));
  return _mm256_and_ps(w, ok);
}

inline __m256 Gather(const float* base, __m256i index) { return _mm256_i32gather_ps(base, index, 4); }

}  // namespace

// Fills `out[k]` with the dart of key first + k, the one the scalar draw gives when it picks the
// triangle itself. `weights` must be non-null with one entry per vertex.
void PoissonDart_draw_weighted8(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t first,
                                const float* weights, float normalisation, PoissonDart out[8]) {
  alignas(32) uint64_t state[8];
  alignas(32) float e1[8], e2[8];
  // State and extra uniforms are computed key by key with the scalar code's own formula and
  // function.
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t key = first + k;
    state[k] = static_cast<uint64_t>(seed) ^ (static_cast<uint64_t>(key) * kHashK2);
    float e[2];
    PoissonDart_extra(seed, key, e);
    e1[k] = e[0];
    e2[k] = e[1];
  }
  const __m256i s_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(state));
  const __m256i s_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(state + 4));
  const __m256 u1 = Uniform(s_lo, s_hi, 1);
  const __m256 u2 = Uniform(s_lo, s_hi, 2);
  const __m256 u3 = Uniform(s_lo, s_hi, 3);
  const __m256 u4 = Uniform(s_lo, s_hi, 4);

  // Triangle from the weighted table (a table of another length draws the
  // column uniformly).
  const uint32_t n = ctx->triangle_count;
  const __m256 column_f = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(n)), u1);
  __m256i column = _mm256_cvttps_epi32(column_f);
  // Above 2^24 the float form of `n` may round up past the true count, so the column is held to
  // the last triangle. For n = 5 and u1 = 0.5, 2.5 truncates to column 2.
  column = _mm256_min_epi32(column, _mm256_set1_epi32(static_cast<int32_t>(n) - 1));
  __m256i tri = column;
  if (ctx->weighted_alias_prob.data && ctx->weighted_alias_index.data && ctx->weighted_alias_prob.count == n &&
      ctx->weighted_alias_index.count == n) {
    const __m256 prob = Gather(ctx->weighted_alias_prob.data, column);
    const __m256i alias = _mm256_i32gather_epi32(ctx->weighted_alias_index.data, column, 4);
    // A column stays when its probability exceeds u2, otherwise its alias is used: with
    // probability 0.7, u2 = 0.6 keeps the column and 0.8 takes the alias.
    const __m256 keep = _mm256_cmp_ps(prob, u2, _CMP_GT_OQ);
    tri = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(alias), _mm256_castsi256_ps(column), keep));
  }
  const int* corners = reinterpret_cast<const int*>(ctx->triangle_indices);
  const __m256i base = _mm256_mullo_epi32(tri, _mm256_set1_epi32(3));
  const __m256i c0 = _mm256_i32gather_epi32(corners, base, 4);
  const __m256i c1 = _mm256_i32gather_epi32(corners, _mm256_add_epi32(base, _mm256_set1_epi32(1)), 4);
  const __m256i c2 = _mm256_i32gather_epi32(corners, _mm256_add_epi32(base, _mm256_set1_epi32(2)), 4);

  const __m256 w0 = Sanitize(Gather(weights, c0));
  const __m256 w1 = Sanitize(Gather(weights, c1));
  const __m256 w2 = Sanitize(Gather(weights, c2));
  // Float addition is not associative, so the weights are summed left to right as in the scalar
  // code.
  const __m256 h = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(w0, w1), w2), u3);
  const __m256 m0 = _mm256_cmp_ps(w0, h, _CMP_GT_OQ);
  const __m256 m01 = _mm256_cmp_ps(_mm256_add_ps(w0, w1), h, _CMP_GT_OQ);
  // Comparing w0 + w1 alone would also catch corner 0 lanes, so those are removed to leave exactly
  // corner 1. `not2` marks corners 0 and 1.
  const __m256 m1 = _mm256_andnot_ps(m0, m01);
  const __m256 not2 = _mm256_or_ps(m0, m01);

  __m256 lo = u4, mid = _mm256_load_ps(e1), hi = _mm256_load_ps(e2);
  // Each minimum waits in `t` because the maximum still needs both old values.
  __m256 t = _mm256_min_ps(lo, mid);
  mid = _mm256_max_ps(mid, lo);
  lo = t;
  t = _mm256_min_ps(mid, hi);
  hi = _mm256_max_ps(hi, mid);
  mid = t;
  t = _mm256_min_ps(lo, mid);
  mid = _mm256_max_ps(mid, lo);
  lo = t;
  const __m256 g1 = lo;
  const __m256 g2 = _mm256_sub_ps(mid, lo);
  const __m256 g3 = _mm256_sub_ps(hi, mid);
  const __m256 g4 = _mm256_sub_ps(_mm256_set1_ps(1.0f), hi);
  const __m256 b0 = _mm256_blendv_ps(g1, _mm256_add_ps(g1, g2), m0);
  // The outer blend wins: corner 0 lanes take g3, corner 1 lanes g2 + g3, and corner 2 lanes g2.
  // Sorted values 0.2, 0.5, 0.9 thus give b1 = 0.4, 0.7 or 0.3.
  const __m256 b1 = _mm256_blendv_ps(_mm256_blendv_ps(g2, _mm256_add_ps(g2, g3), m1), g3, m0);
  const __m256 b2 = _mm256_blendv_ps(_mm256_add_ps(g3, g4), g4, not2);

  __m256 density = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, w0), _mm256_mul_ps(b1, w1)), _mm256_mul_ps(b2, w2));
  density = _mm256_mul_ps(density, _mm256_set1_ps(normalisation));
  // Operand order matters: the maximum returns its second operand when the first is NaN, so NaN
  // becomes 2^-12 as in the scalar clamp.
  density = _mm256_min_ps(_mm256_max_ps(density, _mm256_set1_ps(0x1p-12f)), _mm256_set1_ps(4096.0f));
  const __m256 scale = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(density));

  // Multiplies and adds in the scalar order, so that rounding follows the same steps.
  auto interpolate = [&](const float* p) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, Gather(p, c0)), _mm256_mul_ps(b1, Gather(p, c1))),
                         _mm256_mul_ps(b2, Gather(p, c2)));
  };
  alignas(32) float x[8], y[8], z[8], sb0[8], sb1[8], ss[8];
  alignas(32) uint32_t st[8];
  _mm256_store_ps(x, interpolate(ctx->px));
  _mm256_store_ps(y, interpolate(ctx->py));
  _mm256_store_ps(z, interpolate(ctx->pz));
  _mm256_store_ps(sb0, b0);
  _mm256_store_ps(sb1, b1);
  _mm256_store_ps(ss, scale);
  _mm256_store_si256(reinterpret_cast<__m256i*>(st), tri);
  // The initialiser is positional, so its values must follow the field order of PoissonDart:
  // triangle, b0, b1, position, scale.
  for (int k = 0; k < 8; ++k) out[k] = PoissonDart{st[k], sb0[k], sb1[k], x[k], y[k], z[k], ss[k]};
}

}  // namespace brim

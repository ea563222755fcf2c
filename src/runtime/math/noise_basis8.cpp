// The noise basis eight points at a time. Each kernel repeats the one-point
// kernel's arithmetic operation for operation (no fused multiply-adds, the
// same association), so a lane equals the one-point value exactly.
#include <cmath>

#include "runtime/math/noise.h"
#include "runtime/math/noise_internal.h"

namespace brim {

namespace {

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256i SetI(uint32_t v) { return _mm256_set1_epi32(static_cast<int32_t>(v)); }
inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m256 Lerp(__m256 a, __m256 b, __m256 t) { return Add(a, Mul(Sub(b, a), t)); }
// Rises from 0 to 1 with zero slope at both ends, so neighbouring cells join without a crease. At
// t = 0.5 it gives (3 - 1) * 0.5 * 0.5 = 0.5.
inline __m256 Smooth(__m256 t) { return Mul(Mul(Sub(Set(3.0f), Mul(Set(2.0f), t)), t), t); }
inline __m256 Fade(__m256 t) {
  // ((6t - 15) t + 10) t t t
  const __m256 a = Add(Mul(Sub(Mul(Set(6.0f), t), Set(15.0f)), t), Set(10.0f));
  return Mul(Mul(Mul(a, t), t), t);
}
// v < 0 ? 0 : (v > 1 ? 1 : v), NaN passing through as in the one-point form.
inline __m256 Clamp01(__m256 v) { return _mm256_min_ps(Set(1.0f), _mm256_max_ps(Set(0.0f), v)); }
inline __m256 Abs(__m256 v) { return _mm256_andnot_ps(Set(-0.0f), v); }
// Maps the hash's unit value from [0, 1) to [-1, 1); low 24 bits of 0x800000 give 0.5 and then 0.
inline __m256 Signed(__m256i h) { return Sub(Mul(Set(2.0f), Noise_unit8(h)), Set(1.0f)); }

// Each axis adds its own constant before mixing. With a shared one, cells where i == j would
// cancel under the xor that joins the axes. The addition wraps, so negative indices need no
// special case.
inline __m256i Ax(__m256i i) { return Noise_mix8(_mm256_add_epi32(i, SetI(0x9E3779B9u))); }
inline __m256i Ay(__m256i j) { return Noise_mix8(_mm256_add_epi32(j, SetI(0x85EBCA6Bu))); }
inline __m256i Az(__m256i k) { return Noise_mix8(_mm256_add_epi32(k, SetI(0xC2B2AE35u))); }
inline __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// h mod 12 for unsigned h: the quotient by multiplication with the
// reciprocal 0xAAAAAAAB / 2^35, on even and odd lanes separately.
inline __m256i Mod12(__m256i h) {
  const __m256i m = SetI(0xAAAAAAABu);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(h, m), 35);
  // The 32-bit multiply reads only the low half of each 64-bit element, so odd lanes are shifted
  // down first and their quotients shifted back up for the blend. For h = 25 the quotient is 2 and
  // the result 25 - 24 = 1.
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(h, 32), m), 35);
  const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  return _mm256_sub_epi32(h, _mm256_mullo_epi32(q, SetI(12)));
}

// gradient[g] . (a, b, c) without the table: the gradients are the twelve
// edge midpoints of the cube, two unit components each.
inline __m256 GradDot(__m256i g, __m256 a, __m256 b, __m256 c) {
  // Needs g in 0..11, as Mod12 delivers; group is then 0, 1 or 2 and names the pair of components
  // in use.
  const __m256i group = _mm256_srli_epi32(g, 2);
  const __m256 g0 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(group, _mm256_setzero_si256()));
  const __m256 g2 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(group, SetI(2)));
  const __m256 sign = Set(-0.0f);
  // Bit 1 of the index negates the first term, bit 0 the second; the sign
  // bit is moved there from bits 1 and 0.
  const __m256 neg1 = _mm256_and_ps(_mm256_castsi256_ps(_mm256_slli_epi32(g, 30)), sign);
  const __m256 neg0 = _mm256_and_ps(_mm256_castsi256_ps(_mm256_slli_epi32(g, 31)), sign);
  // For g = 6 the group is 1, so the terms are c and a; bit 1 is set and bit 0 clear, which gives
  // a - c. Flipping sign bits negates without rounding.
  const __m256 first = _mm256_xor_ps(_mm256_blendv_ps(c, b, g0), neg1);
  const __m256 second = _mm256_xor_ps(_mm256_blendv_ps(a, b, g2), neg0);
  // Index 0..3 pairs (x, y), 4..7 (x, z), 8..11 (y, z): the one-point form
  // adds x, y, z in that order, so the x-or-y term comes first.
  return Add(second, first);
}

// Bit 0 of a corner index selects the x side, bit 1 the y side, bit 2 the z side. Interpolation
// runs along x, then y, then z; another order could round differently from the one-point kernel.
inline __m256 Trilinear(const __m256 c[8], __m256 wx, __m256 wy, __m256 wz) {
  const __m256 x00 = Lerp(c[0], c[1], wx);
  const __m256 x10 = Lerp(c[2], c[3], wx);
  const __m256 x01 = Lerp(c[4], c[5], wx);
  const __m256 x11 = Lerp(c[6], c[7], wx);
  return Lerp(Lerp(x00, x10, wy), Lerp(x01, x11, wy), wz);
}

// The 8 corner keys s ^ Ax ^ Ay ^ Az of the cell.
inline void CornerKeys(__m256i sv, const NoiseCell8& c, __m256i key[8]) {
  const __m256i one = SetI(1);
  const __m256i ax[2] = {Ax(c.i), Ax(_mm256_add_epi32(c.i, one))};
  const __m256i ay[2] = {Ay(c.j), Ay(_mm256_add_epi32(c.j, one))};
  const __m256i az[2] = {Az(c.k), Az(_mm256_add_epi32(c.k, one))};
  // Six axis hashes serve all eight corners. Corner n = 5 (binary 101) takes i + 1, j and k + 1,
  // the layout Trilinear expects.
  for (int n = 0; n < 8; ++n) key[n] = Xor(Xor(Xor(sv, ax[n & 1]), ay[(n >> 1) & 1]), az[n >> 2]);
}

__m256 Value8(__m256i s, __m256 x, __m256 y, __m256 z) {
  const NoiseCell8 c = Noise_cell8(x, y, z);
  __m256i key[8];
  CornerKeys(s, c, key);
  __m256 v[8];
  // The joined key has to be mixed again: plain xor leaves key[0] ^ key[1] equal to key[2] ^
  // key[3], a pattern that would show between corners.
  for (int n = 0; n < 8; ++n) v[n] = Signed(Noise_mix8(key[n]));
  return Noise_value_corners8(v, c);
}

__m256 Gradient8(__m256i s, __m256 x, __m256 y, __m256 z) {
  const NoiseCell8 c = Noise_cell8(x, y, z);
  __m256i key[8];
  CornerKeys(s, c, key);
  __m256i g[8];
  for (int n = 0; n < 8; ++n) g[n] = Mod12(Noise_mix8(key[n]));
  return Noise_gradient_corners8(g, c);
}

__m256 Cubic8(__m256i sv, __m256 x, __m256 y, __m256 z) {
  const NoiseCell8 c = Noise_cell8(x, y, z);
  __m256i ax[4], ay[4], az[4];
  for (int d = 0; d < 4; ++d) {
    // Offsets run from -1 to 2, the four samples a cubic needs around the cell. For d = 0 the cast
    // gives 0xFFFFFFFF, and the wrapping add turns that into minus one.
    const __m256i o = SetI(static_cast<uint32_t>(d - 1));
    ax[d] = Ax(_mm256_add_epi32(c.i, o));
    ay[d] = Ay(_mm256_add_epi32(c.j, o));
    az[d] = Az(_mm256_add_epi32(c.k, o));
  }
  __m256 v[64];
  for (int dz = 0; dz < 4; ++dz)
    for (int dy = 0; dy < 4; ++dy) {
      const __m256i yz = Xor(Xor(sv, ay[dy]), az[dz]);
      // x varies fastest, then y, then z. Noise_cubic_values8 walks the array with the same
      // strides of 4 and 16, so the two must change together.
      for (int dx = 0; dx < 4; ++dx) v[dx + 4 * dy + 16 * dz] = Signed(Noise_mix8(Xor(ax[dx], yz)));
    }
  return Noise_cubic_values8(v, c);
}

__m256 Cellular8(__m256i sv, __m256 x, __m256 y, __m256 z) {
  const NoiseCell8 c = Noise_cell8(x, y, z);
  __m256i ax[3], ay[3], az[3];
  for (int d = 0; d < 3; ++d) {
    const __m256i o = SetI(static_cast<uint32_t>(d - 1));
    ax[d] = Ax(_mm256_add_epi32(c.i, o));
    ay[d] = Ay(_mm256_add_epi32(c.j, o));
    az[d] = Az(_mm256_add_epi32(c.k, o));
  }
  __m256 ux[27], uy[27], uz[27];
  for (int d = 0; d < 3; ++d)
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a < 3; ++a) {
        const int n = a + 3 * b + 9 * d;
        const __m256i key = Xor(Xor(Xor(sv, ax[a]), ay[b]), az[d]);
        // One constant per coordinate gives the feature point three separate hashes. Reusing a
        // single hash would put every point on its cell's diagonal.
        ux[n] = Noise_unit8(Noise_mix8(Xor(key, SetI(0x68BC21EBu))));
        uy[n] = Noise_unit8(Noise_mix8(Xor(key, SetI(0x02E5BE93u))));
        uz[n] = Noise_unit8(Noise_mix8(Xor(key, SetI(0xA24BAED4u))));
      }
  return Noise_cellular_features8(ux, uy, uz, c);
}

__m256 Curl8(__m256i s, __m256 x, __m256 y, __m256 z) {
  // Central differences over a width of 2h = 0.2, so dividing by it is the multiplication by five.
  // One call costs 18 gradient evaluations.
  const __m256 h = Set(0.1f), five = Set(5.0f);
  const __m256i seeds[3] = {Xor(s, SetI(0x3456u)), Xor(s, SetI(0x2345u)), Xor(s, SetI(0x1234u))};
  __m256 d[3][3];
  for (int p = 0; p < 3; ++p) {
    d[p][0] = Mul(Sub(Gradient8(seeds[p], Add(x, h), y, z), Gradient8(seeds[p], Sub(x, h), y, z)), five);
    d[p][1] = Mul(Sub(Gradient8(seeds[p], x, Add(y, h), z), Gradient8(seeds[p], x, Sub(y, h), z)), five);
    d[p][2] = Mul(Sub(Gradient8(seeds[p], x, y, Add(z, h)), Gradient8(seeds[p], x, y, Sub(z, h))), five);
  }
  // Taking potentials 2, 1 and 0 as the x, y and z parts of a vector field, these are the y, x and
  // z components of its curl. Only the length is used, so the swapped names do not affect the
  // meaning.
  const __m256 cx = Sub(d[2][2], d[0][0]);
  const __m256 cy = Sub(d[0][1], d[1][2]);
  const __m256 cz = Sub(d[1][0], d[2][1]);
  const __m256 len = _mm256_sqrt_ps(Add(Add(Mul(cx, cx), Mul(cy, cy)), Mul(cz, cz)));
  // A zero length maps to -1, and lengths from about 1.732 upward saturate at 1.
  return Sub(Mul(Clamp01(Mul(Set(0.57735026f), len)), Set(2.0f)), Set(1.0f));
}

// Lanes that cannot be finite: |v| is not below infinity (NaN included).
inline __m256 Finite(__m256 v) { return _mm256_cmp_ps(Abs(v), Set(INFINITY), _CMP_LT_OQ); }

// The fractal sum with any lane basis; mirrors Noise_fractal's loop with
// its stopping rule applied per lane.
template <class Basis>
__m256 FractalWith(Basis basis, uint32_t seed, int32_t octaves, float f, __m256 x, __m256 y, __m256 z) {
  if (octaves < 1) octaves = 1;
  float amplitude = 1.0f;
  __m256 sum = _mm256_setzero_ps(), weights = _mm256_setzero_ps();
  // A lane's bit is only ever cleared, so a lane that drops out stays out, just as the one-point
  // loop does not resume after its break.
  __m256 alive = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int32_t k = 0; k < octaves; ++k) {
    // Bounds the work for huge octave counts: from f = 1 the doubling reaches infinity at k = 128,
    // and the loop ends there.
    if (amplitude == 0.0f || !std::isfinite(f)) break;
    const __m256 fv = Set(f);
    const __m256 sx = Mul(x, fv), sy = Mul(y, fv), sz = Mul(z, fv);
    alive = _mm256_and_ps(alive, _mm256_and_ps(Finite(sx), _mm256_and_ps(Finite(sy), Finite(sz))));
    if (_mm256_movemask_ps(alive) == 0) break;
    const uint32_t s = seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
    const __m256 a = Set(amplitude);
    // The basis still runs on dropped lanes, whose coordinates may be infinite or NaN. The blend
    // keeps their earlier sum, and the next line keeps the matching weight.
    sum = _mm256_blendv_ps(sum, Add(sum, Mul(a, basis(s, sx, sy, sz))), alive);
    weights = _mm256_blendv_ps(weights, Add(weights, a), alive);
    f *= 2.0f;
    amplitude *= 0.5f;
  }
  // A lane that was not finite from the start has weight 0 and would divide 0 by 0, so it is
  // replaced by 0.
  const __m256 none = _mm256_cmp_ps(weights, Set(1e-20f), _CMP_LE_OQ);
  return _mm256_blendv_ps(_mm256_div_ps(sum, weights), _mm256_setzero_ps(), none);
}

__m256 GradientFractal(uint32_t seed, int32_t octaves, __m256 x, __m256 y, __m256 z) {
  return FractalWith([](uint32_t s, __m256 a, __m256 b, __m256 c) { return Gradient8(SetI(s ^ 0x27182818u), a, b, c); },
                     seed, octaves, 1.0f, x, y, z);
}
__m256 CurlFractal(uint32_t seed, int32_t octaves, __m256 x, __m256 y, __m256 z) {
  return FractalWith([](uint32_t s, __m256 a, __m256 b, __m256 c) { return Curl8(SetI(s), a, b, c); }, seed, octaves, 1.0f,
                     x, y, z);
}

__m256 ScalarLanes(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z) {
  // The aligned loads and stores require 32-byte alignment of these arrays.
  alignas(32) float lx[8], ly[8], lz[8], out[8];
  _mm256_store_ps(lx, x);
  _mm256_store_ps(ly, y);
  _mm256_store_ps(lz, z);
  for (int i = 0; i < 8; ++i) out[i] = Noise_basis(kind, seed, lx[i], ly[i], lz[i]);
  return _mm256_load_ps(out);
}

}  // namespace

// Each xor-shift and each odd multiplication is reversible modulo 2^32, so different inputs give
// different outputs. Zero maps to zero, which the axis constants keep from happening at cell 0.
__m256i Noise_mix8(__m256i v) {
  v = Xor(v, _mm256_srli_epi32(v, 16));
  v = _mm256_mullo_epi32(v, SetI(0x7FEB352Du));
  v = Xor(v, _mm256_srli_epi32(v, 15));
  v = _mm256_mullo_epi32(v, SetI(0x846CA68Bu));
  return Xor(v, _mm256_srli_epi32(v, 16));
}

// Carries no seed and no final mix: xoring a seed into it gives the key that CornerKeys builds for
// corner 0.
__m256i Noise_lattice_hash8(__m256i i, __m256i j, __m256i k) { return Xor(Xor(Ax(i), Ay(j)), Az(k)); }

__m256 Noise_unit8(__m256i v) {
  // Twenty-four bits fit a float's significand exactly, so the conversion does not round and the
  // result stays below 1. Masking also clears the sign bit before the signed conversion.
  return Mul(_mm256_cvtepi32_ps(_mm256_and_si256(v, SetI(0xFFFFFFu))), Set(1.0f / 16777216.0f));
}

NoiseCell8 Noise_cell8(__m256 x, __m256 y, __m256 z) {
  NoiseCell8 c;
  // Flooring before the truncating conversion matters below zero: -1.25 gives cell -2 and fraction
  // 0.75, where truncation alone would give cell -1.
  const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y), fz = _mm256_floor_ps(z);
  // Out-of-range floors and NaN convert to INT32_MIN, as the one-point
  // conversion does.
  c.i = _mm256_cvttps_epi32(fx);
  c.j = _mm256_cvttps_epi32(fy);
  c.k = _mm256_cvttps_epi32(fz);
  // The fraction can round up to exactly 1 for a tiny negative x, and it is NaN for an infinite
  // one.
  c.fx = Sub(x, fx);
  c.fy = Sub(y, fy);
  c.fz = Sub(z, fz);
  return c;
}

__m256 Noise_value_corners8(const __m256 c[8], const NoiseCell8& cell) {
  return Trilinear(c, Smooth(cell.fx), Smooth(cell.fy), Smooth(cell.fz));
}

__m256 Noise_gradient_corners8(const __m256i g[8], const NoiseCell8& cell) {
  const __m256 one = Set(1.0f);
  // Offsets from the near and far corner to the point: a fraction of 0.25 gives 0.25 and -0.75. At
  // a lattice point the nearest corner's offset is zero, so the noise is 0 there.
  const __m256 ax[2] = {cell.fx, Sub(cell.fx, one)};
  const __m256 ay[2] = {cell.fy, Sub(cell.fy, one)};
  const __m256 az[2] = {cell.fz, Sub(cell.fz, one)};
  __m256 v[8];
  for (int n = 0; n < 8; ++n) v[n] = GradDot(g[n], ax[n & 1], ay[(n >> 1) & 1], az[n >> 2]);
  return Trilinear(v, Fade(cell.fx), Fade(cell.fy), Fade(cell.fz));
}

namespace {
// Passes through p1 at t = 0 and p2 at t = 1, but may overshoot between them: samples 0, 1, 1, 0
// give 1.125 at t = 0.5. Cubic results can therefore leave [-1, 1].
inline __m256 CatmullRom(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t) {
  const __m256 inner = Add(Mul(Set(1.5f), Sub(p1, p2)), Mul(Set(0.5f), Sub(p3, p0)));
  const __m256 mid =
      Add(Sub(Add(Sub(p0, Mul(Set(2.5f), p1)), Mul(Set(2.0f), p2)), Mul(Set(0.5f), p3)), Mul(t, inner));
  return Add(p1, Mul(t, Add(Mul(Set(0.5f), Sub(p2, p0)), Mul(t, mid))));
}
}  // namespace

__m256 Noise_cubic_values8(const __m256 v[64], const NoiseCell8& cell) {
  __m256 layers[4];
  for (int dz = 0; dz < 4; ++dz) {
    __m256 rows[4];
    for (int dy = 0; dy < 4; ++dy) {
      const __m256* p = v + 4 * dy + 16 * dz;
      rows[dy] = CatmullRom(p[0], p[1], p[2], p[3], cell.fx);
    }
    layers[dz] = CatmullRom(rows[0], rows[1], rows[2], rows[3], cell.fy);
  }
  return CatmullRom(layers[0], layers[1], layers[2], layers[3], cell.fz);
}

__m256 Noise_cellular_features8(const __m256 ux[27], const __m256 uy[27], const __m256 uz[27],
                                const NoiseCell8& cell) {
  __m256 best = Set(1e30f);
  for (int d = -1; d <= 1; ++d)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        const int n = (a + 1) + 3 * (b + 1) + 9 * (d + 1);
        // Neighbouring cells must be searched because their points can be nearer: a = -1, ux = 0.9
        // and a fraction of 0.1 lie only 0.2 apart on x.
        const __m256 dx = Sub(Add(Set(static_cast<float>(a)), ux[n]), cell.fx);
        const __m256 dy = Sub(Add(Set(static_cast<float>(b)), uy[n]), cell.fy);
        const __m256 dz = Sub(Add(Set(static_cast<float>(d)), uz[n]), cell.fz);
        const __m256 d2 = Add(Add(Mul(dx, dx), Mul(dy, dy)), Mul(dz, dz));
        // The operand order matters: this minimum returns its second operand when either is NaN,
        // so a NaN distance leaves best unchanged.
        best = _mm256_min_ps(d2, best);
      }
  // (1 - fmin(sqrt(best), 1)) * 2 - 1; fmin ignores a NaN operand.
  const __m256 r = _mm256_sqrt_ps(best);
  const __m256 m = _mm256_blendv_ps(_mm256_min_ps(r, Set(1.0f)), Set(1.0f), _mm256_cmp_ps(r, r, _CMP_UNORD_Q));
  // Distance 0 gives 1, 0.25 gives 0.5, and 1 or more gives -1.
  return Sub(Mul(Sub(Set(1.0f), m), Set(2.0f)), Set(1.0f));
}

namespace {

// The kinds with native lanes, each lane with its own seed (octaves of one
// point side by side). kinds 14..16 keep a uniform seed: their inner sums
// already run per octave.
__m256 BasisSeeds(int32_t kind, __m256i s, __m256 x, __m256 y, __m256 z) {
  switch (kind) {
    case 1:
      return Cubic8(Xor(s, SetI(kNoiseKindSeedXor[1])), x, y, z);
    case 2:
      return Gradient8(Xor(s, SetI(kNoiseKindSeedXor[2])), x, y, z);
    case 3: {
      const __m256 skew = Mul(Add(Add(x, y), z), Set(0.3333333f));
      return Gradient8(Xor(s, SetI(kNoiseKindSeedXor[3])), Add(x, skew), Add(y, skew), Add(z, skew));
    }
    case 4:
      return Cellular8(Xor(s, SetI(kNoiseKindSeedXor[4])), x, y, z);
    case 12: {
      const __m256 e = Set(8.0f);
      // The weights add up to 1, so two parts within [-1, 1] cannot sum beyond that range,
      // rounding aside.
      return Add(Mul(Set(0.35f), Curl8(Xor(s, SetI(0x9E3779B9u)), Mul(e, x), Mul(e, y), Mul(e, z))),
                 Mul(Set(0.65f), Gradient8(s, x, y, z)));
    }
    case 13:
      return Curl8(s, x, y, z);
    default:
      return Value8(Xor(s, SetI(kNoiseKindSeedXor[0])), x, y, z);
  }
}

}  // namespace

// Has to agree with the cases of BasisSeeds: a kind accepted here without a case there would
// silently become value noise. Kind 0 uses that default on purpose.
bool Noise_octave_lanes(int32_t kind) { return (kind >= 0 && kind <= 4) || kind == 12 || kind == 13; }

__m256 Noise_basis8_seeds(int32_t kind, __m256i seeds, __m256 x, __m256 y, __m256 z) {
  return BasisSeeds(kind, seeds, x, y, z);
}

__m256 Noise_basis8(int32_t kind, uint32_t s, __m256 x, __m256 y, __m256 z) {
  switch (kind) {
    case 14: {
      const __m256 n = CurlFractal(s, 6, x, y, z);
      // The fractal's magnitude lies in 0..1, so the output runs from -0.1 at n = 0 to 0.6 at a
      // magnitude of 1.
      return Sub(Mul(Clamp01(Add(Mul(Set(0.35f), Abs(n)), Set(0.45f))), Set(2.0f)), Set(1.0f));
    }
    case 15: {
      // Two separate fractals displace x and y by up to 0.4 before the final sum is sampled; z is
      // not displaced.
      const __m256 m = GradientFractal(s ^ 0x68BC21EBu, 4, x, y, z);
      const __m256 n = GradientFractal(s ^ 0x02E5BE93u, 4, Add(x, Set(17.0f)), y, z);
      return GradientFractal(s, 5, Add(x, Mul(Set(0.4f), m)), Add(y, Mul(Set(0.4f), n)), z);
    }
    case 16: {
      const __m256 a = Abs(CurlFractal(s ^ 0x68BC21EBu, 5, x, y, z));
      const __m256 b = Abs(CurlFractal(s ^ 0x02E5BE93u, 5, Add(x, Set(31.0f)), y, z));
      // fmax(a, b) of two non-NaN magnitudes.
      return Sub(Mul(Clamp01(_mm256_max_ps(a, b)), Set(2.0f)), Set(1.0f));
    }
    default:
      // Out-of-range kinds reach the default of BasisSeeds and act as kind 0; the remaining valid
      // kinds are evaluated lane by lane.
      if (kind < 0 || kind >= kNoiseKindCount || Noise_octave_lanes(kind)) return BasisSeeds(kind, SetI(s), x, y, z);
      return ScalarLanes(kind, s, x, y, z);
  }
}

__m256 Noise_fractal8(int32_t kind, uint32_t seed, int32_t octaves, float frequency, __m256 x, __m256 y, __m256 z) {
  // Here a kind above the range becomes the last kind, unlike in Noise_basis8, where it acts as
  // kind 0.
  if (kind < 0) kind = 0;
  if (kind > kNoiseKindCount - 1) kind = kNoiseKindCount - 1;
  return FractalWith([kind](uint32_t s, __m256 a, __m256 b, __m256 c) { return Noise_basis8(kind, s, a, b, c); },
                     seed, octaves, frequency < 0.0f ? 0.0f : frequency, x, y, z);
}

}  // namespace brim

// Evaluation of one instruction over a planar span. Element-wise ops run
// eight lanes at a time with a scalar tail doing the same IEEE operations,
// so a texel's value does not depend on where it falls in the span (folding
// runs the same code on one texel); transcendental ops call the
// single-precision maths functions per element.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "materialx/program/program.h"
#include "materialx/program/program_internal.h"

namespace brim_mtlx {

namespace {

// Computes one instruction for n texels, with channel c of a span starting c * stride floats after
// its beginning. Program_eval_instr picks the operation and hands simple ones to Lanes3,
// PerElement or the noise loops, while those that mix channels have loops of their own. Chan and
// At resolve narrow and absent operands, so most operations need no special case for them. Where
// an operation has both a vector and a scalar form, the two have to be changed together, or a
// texel's result would depend on its position.
constexpr float kNormalizeEpsilon = 1e-20f;
// OP_LN returns this for zero, negative and NaN input, where the logarithm would be minus infinity
// or NaN.
constexpr float kLnFloor = -88.0f;

// A null p marks an absent operand. Otherwise p must have max(ch, 1) planes.
struct Operand {
  const float* p;
  int32_t ch;
};

// Channel c of an operand under the broadcast rule.
inline const float* Chan(const Operand& o, int32_t c, int32_t stride) {
  if (!o.p) return nullptr;
  // One channel serves all outputs, and a wider operand repeats its last: channel 3 of a
  // two-channel operand reads channel 1.
  const int32_t k = o.ch > 1 ? std::min(c, o.ch - 1) : 0;
  // The product is formed in 64 bits so that a large stride can't overflow an int32_t.
  return o.p + static_cast<int64_t>(k) * stride;
}

// True for -0.0 as well, which matches the ordered equality test used in the vector forms.
inline bool IsZero(float b) { return b == 0.0f; }

// Applies vec to eight lanes at a time and sc to the remainder, per output
// channel, for ops of up to three operands.
template <class Vec, class Sc>
void Lanes3(int32_t n, int32_t channels, float* out, const Operand* o, int32_t stride, Vec vec, Sc sc) {
  // Stands in for an absent second or third operand, matching the 0.0f used in the scalar tail.
  // The first operand has no such fallback, so the caller has to make sure it exists.
  static const float zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t c = 0; c < channels; ++c) {
    const float* a = Chan(o[0], c, stride);
    const float* b = Chan(o[1], c, stride);
    const float* d = Chan(o[2], c, stride);
    float* w = out + static_cast<int64_t>(c) * stride;
    const bool has_b = b != nullptr, has_d = d != nullptr;
    int32_t i = 0;
    // With 19 texels, two rounds cover 0 to 15 and the scalar loop below does 16 to 18. No load or
    // store goes past n.
    for (; i + 8 <= n; i += 8) {
      const __m256 va = _mm256_loadu_ps(a + i);
      const __m256 vb = _mm256_loadu_ps(has_b ? b + i : zeros);
      const __m256 vd = _mm256_loadu_ps(has_d ? d + i : zeros);
      _mm256_storeu_ps(w + i, vec(va, vb, vd));
    }
    for (; i < n; ++i) w[i] = sc(a[i], has_b ? b[i] : 0.0f, has_d ? d[i] : 0.0f);
  }
}

template <class F>
void PerElement(int32_t n, int32_t channels, float* out, const Operand* o, int32_t stride, F f) {
  // The function receives 0 as its second argument when that operand is absent, which is also what
  // the one-argument operations get and ignore.
  for (int32_t c = 0; c < channels; ++c) {
    const float* a = Chan(o[0], c, stride);
    const float* b = Chan(o[1], c, stride);
    float* w = out + static_cast<int64_t>(c) * stride;
    for (int32_t i = 0; i < n; ++i) w[i] = f(a[i], b ? b[i] : 0.0f);
  }
}

// The constant -0.0f has just the sign bit set, so and-not clears that bit and leaves the
// magnitude.
inline __m256 VAbs(__m256 a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
inline __m256 VFloor(__m256 a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }

// Rounds halves away from zero. In the default mode nearbyint takes 2.5 to 2, the leftover of
// exactly 0.5 adds 1, and the result is 3. For 3.5 it already gives 4, so nothing is added. The
// sign is put back last, so -2.5 gives -3.
inline float Round(float a) {
  const float m = std::fabs(a);
  float r = std::nearbyint(m);
  if (m - r == 0.5f) r += 1.0f;
  return std::copysign(r, a);
}

inline float Smooth(float x, float lo, float hi) {
  // An empty or reversed range becomes a hard step at lo, which also avoids dividing by zero.
  if (hi <= lo) return x < lo ? 0.0f : 1.0f;
  float t = (x - lo) / (hi - lo);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  // With lo 0, hi 2 and x 0.5, t is 0.25 and the result is 0.0625 * 2.5 = 0.15625.
  return t * t * (3.0f - 2.0f * t);
}

// Keeps the argument of asin and acos inside their domain, since rounding can push a value
// slightly past 1 and the result would be NaN.
inline float ClampUnit(float a) {
  const float lo = a > -1.0f ? a : -1.0f;  // NaN reads -1
  return lo < 1.0f ? lo : 1.0f;
}

inline float Pow(float a, float b) {
  // A negative base with a fractional exponent has no real result, so 0 replaces the NaN. Whole
  // exponents pass through: -2 to the power 3 gives -8.
  if (a < 0.0f && !(std::floor(b) == b)) return 0.0f;
  return std::pow(a, b);
}

inline float SrgbToLinear(float x) {
  // Negative input falls on the linear part, so it stays negative and does not reach pow.
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
inline float LinearToSrgb(float x) {
  // Unlike the decoding direction, negative input is cut to 0 here.
  x = std::max(x, 0.0f);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

// Hue is a fraction of a full turn. For (1, 0, 0.5) red is largest, so h starts as -0.5, becomes
// about -0.083 after the division by 6 and wraps to about 0.917. Greys have no spread between the
// channels and keep hue 0.
void RgbToHsv(float r, float g, float b, float* hsv) {
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float dlt = mx - mn;
  float h = 0.0f;
  if (dlt > 0.0f) {
    if (r == mx) h = (g - b) / dlt;
    else if (g == mx) h = (b - r) / dlt + 2.0f;
    else h = (r - g) / dlt + 4.0f;
    h = h / 6.0f;
    if (h < 0.0f) h += 1.0f;
  }
  hsv[0] = h;
  // Black has a maximum of 0, so the test avoids 0 / 0 and gives saturation 0.
  hsv[1] = mx > 0.0f ? dlt / mx : 0.0f;
  hsv[2] = mx;
}

void HsvToRgb(float h, float s, float v, float* rgb) {
  // Only the fraction of the hue counts, so 1.25 equals 0.25. That gives hh 1.5, sector 1 and f
  // 0.5, and with s and v at 1 the colour is (0.5, 1, 0).
  const float hh = (h - std::floor(h)) * 6.0f;
  const float f = hh - std::floor(hh);
  const float p = (1.0f - s) * v, q = (1.0f - s * f) * v, t = (1.0f - (1.0f - f) * s) * v;
  // A tiny negative hue can round up to exactly 6 here, and the remainder takes it back to sector
  // 0. Together with the correction below it keeps the index inside the table.
  int32_t sector = Mtlx_saturate_i32(hh) % 6;
  if (sector < 0) sector += 6;
  const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  rgb[0] = table[sector][0];
  rgb[1] = table[sector][1];
  rgb[2] = table[sector][2];
}

// Reads channel c of an operand at texel i under the broadcast rule.
inline float At(const Operand& o, int32_t c, int32_t i, int32_t stride) {
  // Absent operands read as 0.
  const float* p = Chan(o, c, stride);
  return p ? p[i] : 0.0f;
}

template <class F>
void Noise(const ProgramInstr& in, int32_t n, float* out, const Operand& a, int32_t stride, bool three_d, F f) {
  // Coordinates do not follow the broadcast rule: a missing y or z is 0, not a copy of the last
  // channel. A one-channel input therefore samples along a line.
  const float* px = Chan(a, 0, stride);
  const float* py = a.ch >= 2 ? a.p + stride : nullptr;
  const float* pz = (three_d && a.ch >= 3) ? a.p + 2 * static_cast<int64_t>(stride) : nullptr;
  for (int32_t c = 0; c < in.channels; ++c) {
    float* w = out + static_cast<int64_t>(c) * stride;
    for (int32_t i = 0; i < n; ++i) w[i] = f(px[i], py ? py[i] : 0.0f, pz ? pz[i] : 0.0f, c);
  }
}

// Gradient noise over a span: eight lanes, then the scalar form for the
// tail. f(x, y, z, channel) sums octaves of either form alike.
template <class Vec, class Sc>
void Noise_lanes(const ProgramInstr& in, int32_t n, float* out, const Operand& a, int32_t stride, bool three_d,
                 Vec vec, Sc sc) {
  // The coordinates are set up as in Noise, so a missing axis is 0 in both the vector and scalar
  // loops.
  const float* px = Chan(a, 0, stride);
  const float* py = a.ch >= 2 ? a.p + stride : nullptr;
  const float* pz = (three_d && a.ch >= 3) ? a.p + 2 * static_cast<int64_t>(stride) : nullptr;
  const __m256 zero = _mm256_setzero_ps();
  for (int32_t c = 0; c < in.channels; ++c) {
    float* w = out + static_cast<int64_t>(c) * stride;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 x = _mm256_loadu_ps(px + i);
      const __m256 y = py ? _mm256_loadu_ps(py + i) : zero;
      const __m256 z = pz ? _mm256_loadu_ps(pz + i) : zero;
      // The channel number is handed on, so each output channel can have its own pattern.
      _mm256_storeu_ps(w + i, vec(x, y, z, c));
    }
    for (; i < n; ++i) w[i] = sc(px[i], py ? py[i] : 0.0f, pz ? pz[i] : 0.0f, c);
  }
}

}  // namespace

// Out needs a plane for each output channel. It should not overlap the operands, because several
// operations copy with memcpy or write one plane before reading the next. Program_compile meets
// this by choosing an output register before it releases the inputs.
void Program_eval_instr(const ProgramInstr& in, int32_t n, float* out, const float* src0, int32_t ch0,
                        const float* src1, int32_t ch1, const float* src2, int32_t ch2, const float* src3,
                        int32_t ch3, int32_t stride) {
  // An empty span or a null output leaves memory untouched.
  if (n <= 0 || !out) return;
  const Operand o[4] = {{src0, ch0}, {src1, ch1}, {src2, ch2}, {src3, ch3}};
  const int32_t chn = std::clamp<int32_t>(in.channels, 1, 4);
  const auto plane = [&](int32_t c) { return out + static_cast<int64_t>(c) * stride; };
  // Every op below reads a; a missing one has nothing to compute from.
  if (in.op != OP_CONST && in.op != OP_COMBINE && in.op != OP_TEXCOORD && in.op != OP_IMAGE && !src0) {
    // A missing first operand gives a zero result, which protects the loops below that read src0
    // directly.
    for (int32_t c = 0; c < chn; ++c) std::fill(plane(c), plane(c) + n, 0.0f);
    return;
  }
  switch (in.op) {
    case OP_CONST:
      for (int32_t c = 0; c < chn; ++c) std::fill(plane(c), plane(c) + n, in.params[c]);
      return;
    // Nothing is written here, so the registers of these values have to be filled by other means.
    case OP_TEXCOORD:
    case OP_IMAGE:
      return;
    case OP_ADD:
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256 b, __m256) { return _mm256_add_ps(a, b); },
                    [](float a, float b, float) { return a + b; });
    case OP_SUB:
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256 b, __m256) { return _mm256_sub_ps(a, b); },
                    [](float a, float b, float) { return a - b; });
    case OP_MUL:
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256 b, __m256) { return _mm256_mul_ps(a, b); },
                    [](float a, float b, float) { return a * b; });
    case OP_DIV:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256 b, __m256) {
            // Lanes with a zero divisor are masked to 0 after the division, which removes the
            // infinity or NaN. A NaN divisor is not equal to 0, so its NaN stays.
            const __m256 zero = _mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_EQ_OQ);
            return _mm256_andnot_ps(zero, _mm256_div_ps(a, b));
          },
          [](float a, float b, float) { return IsZero(b) ? 0.0f : a / b; });
    case OP_MOD:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256 b, __m256) {
            const __m256 zero = _mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_EQ_OQ);
            // The quotient is rounded down, so the result takes the sign of the divisor: -1 mod 3
            // is -1 - (-1 * 3) = 2. The C function fmod would give -1.
            const __m256 r = _mm256_sub_ps(a, _mm256_mul_ps(VFloor(_mm256_div_ps(a, b)), b));
            return _mm256_andnot_ps(zero, r);
          },
          [](float a, float b, float) { return IsZero(b) ? 0.0f : a - std::floor(a / b) * b; });
    case OP_POW:
      return PerElement(n, chn, out, o, stride, Pow);
    case OP_MIN:
      // The operands are swapped on purpose. The instruction returns its second argument when
      // either is NaN or both are zeros, so passing a second matches the scalar form, which also
      // falls back to a.
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256 b, __m256) { return _mm256_min_ps(b, a); },
                    [](float a, float b, float) { return b < a ? b : a; });
    case OP_MAX:
      // The argument order matters for the same reason as in OP_MIN: on NaN both forms return a.
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256 b, __m256) { return _mm256_max_ps(b, a); },
                    [](float a, float b, float) { return b > a ? b : a; });
    case OP_ATAN2:
      return PerElement(n, chn, out, o, stride, [](float a, float b) { return std::atan2(a, b); });
    case OP_ABS:
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256, __m256) { return VAbs(a); },
                    [](float a, float, float) { return std::fabs(a); });
    case OP_FLOOR:
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256, __m256) { return VFloor(a); },
                    [](float a, float, float) { return std::floor(a); });
    case OP_CEIL:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256, __m256) { return _mm256_round_ps(a, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); },
          [](float a, float, float) { return std::ceil(a); });
    case OP_ROUND:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256, __m256) {
            // Follows Round step by step: round the magnitude to even, add 1 where exactly 0.5 was
            // lost, then restore the sign.
            const __m256 sign = _mm256_set1_ps(-0.0f);
            const __m256 m = VAbs(a);
            __m256 r = _mm256_round_ps(m, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256 half = _mm256_cmp_ps(_mm256_sub_ps(m, r), _mm256_set1_ps(0.5f), _CMP_EQ_OQ);
            r = _mm256_add_ps(r, _mm256_and_ps(half, _mm256_set1_ps(1.0f)));
            // Taking the sign bit from the input keeps negative zero, so -0.2 gives -0.0 as
            // copysign does.
            return _mm256_or_ps(_mm256_andnot_ps(sign, r), _mm256_and_ps(sign, a));
          },
          [](float a, float, float) { return Round(a); });
    case OP_SIGN:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256, __m256) {
            const __m256 z = _mm256_setzero_ps();
            // Zero and NaN fail both comparisons, so neither mask is set and the result is 0.
            const __m256 pos = _mm256_and_ps(_mm256_cmp_ps(a, z, _CMP_GT_OQ), _mm256_set1_ps(1.0f));
            const __m256 neg = _mm256_and_ps(_mm256_cmp_ps(a, z, _CMP_LT_OQ), _mm256_set1_ps(-1.0f));
            return _mm256_or_ps(pos, neg);
          },
          [](float a, float, float) { return a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f); });
    case OP_SIN:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::sin(a); });
    case OP_COS:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::cos(a); });
    case OP_TAN:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::tan(a); });
    case OP_ASIN:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::asin(ClampUnit(a)); });
    case OP_ACOS:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::acos(ClampUnit(a)); });
    case OP_SQRT:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256, __m256) {
            const __m256 pos = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
            // The mask is applied before the root as well, so negative and NaN lanes compute the
            // root of 0 instead of producing a NaN.
            return _mm256_and_ps(pos, _mm256_sqrt_ps(_mm256_and_ps(pos, a)));
          },
          [](float a, float, float) { return a > 0.0f ? std::sqrt(a) : 0.0f; });
    case OP_EXP:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return std::exp(a); });
    case OP_LN:
      return PerElement(n, chn, out, o, stride, [](float a, float) { return a > 0.0f ? std::log(a) : kLnFloor; });
    case OP_FRACT:
      // Subtracting the floor keeps negative input on the same rising ramp: -0.25 gives 0.75.
      return Lanes3(n, chn, out, o, stride, [](__m256 a, __m256, __m256) { return _mm256_sub_ps(a, VFloor(a)); },
                    [](float a, float, float) { return a - std::floor(a); });
    case OP_CLAMP:
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 x, __m256 lo, __m256 hi) {
            // The lower bound is applied first, so the upper one wins when they cross: 5 clamped
            // to low 3 and high 1 gives 1. A NaN in x fails both comparisons and stays NaN.
            const __m256 t = _mm256_blendv_ps(x, lo, _mm256_cmp_ps(x, lo, _CMP_LT_OQ));
            return _mm256_blendv_ps(t, hi, _mm256_cmp_ps(hi, t, _CMP_LT_OQ));
          },
          [](float x, float lo, float hi) {
            const float t = x < lo ? lo : x;
            return hi < t ? hi : t;
          });
    case OP_MIX:
      // From 2 to 6 with weight 0.25 this gives 4 * 0.25 + 2 = 3. A one-channel weight is shared
      // by the channels through Chan.
      return Lanes3(
          n, chn, out, o, stride,
          [](__m256 a, __m256 b, __m256 c) { return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), c), a); },
          [](float a, float b, float c) { return (b - a) * c + a; });
    case OP_SMOOTHSTEP:
      for (int32_t c = 0; c < chn; ++c) {
        float* w = plane(c);
        // The operands are the value, the lower edge and the upper edge, in that order. Absent
        // edges read as 0.
        for (int32_t i = 0; i < n; ++i) w[i] = Smooth(At(o[0], c, i, stride), At(o[1], c, i, stride), At(o[2], c, i, stride));
      }
      return;
    case OP_DOT:
    case OP_LENGTH: {
      const bool dot = in.op == OP_DOT;
      // An absent second operand makes the dot product 0. This has to be settled before the loops,
      // which read src1 without a test.
      if (dot && !src1) {
        std::fill(plane(0), plane(0) + n, 0.0f);
        return;
      }
      // Operands are not broadcast here. The narrower one sets the number of products, so three
      // channels with two sum two products and no plane outside an operand is read.
      const int32_t k_count = dot ? std::min(std::max(ch0, 1), std::max(ch1, 1)) : std::max(ch0, 1);
      float* w = plane(0);
      int32_t i = 0;
      for (; i + 8 <= n; i += 8) {
        __m256 s = _mm256_setzero_ps();
        for (int32_t k = 0; k < k_count; ++k) {
          const __m256 va = _mm256_loadu_ps(src0 + static_cast<int64_t>(k) * stride + i);
          const __m256 vb = dot ? _mm256_loadu_ps(src1 + static_cast<int64_t>(k) * stride + i) : va;
          s = _mm256_add_ps(s, _mm256_mul_ps(va, vb));
        }
        _mm256_storeu_ps(w + i, dot ? s : _mm256_sqrt_ps(s));
      }
      for (; i < n; ++i) {
        // Products are added in the same channel order as in the vector loop, because float
        // addition gives different roundings in another order.
        float s = 0.0f;
        for (int32_t k = 0; k < k_count; ++k) {
          const float va = src0[static_cast<int64_t>(k) * stride + i];
          s += va * (dot ? src1[static_cast<int64_t>(k) * stride + i] : va);
        }
        w[i] = dot ? s : std::sqrt(s);
      }
      return;
    }
    case OP_NORMALIZE:
      for (int32_t i = 0; i < n; ++i) {
        float s = 0.0f;
        for (int32_t c = 0; c < chn; ++c) {
          const float v = At(o[0], c, i, stride);
          s += v * v;
        }
        // Compares the squared length, so vectors no longer than about 1e-10 become zero instead
        // of being blown up by a huge factor. A NaN sum fails the test too and also gives the
        // factor 0.
        const float f = s > kNormalizeEpsilon ? 1.0f / std::sqrt(s) : 0.0f;
        for (int32_t c = 0; c < chn; ++c) plane(c)[i] = At(o[0], c, i, stride) * f;
      }
      return;
    case OP_CROSS:
      for (int32_t i = 0; i < n; ++i) {
        // Narrow operands are extended by the broadcast rule, and an absent second operand counts
        // as the zero vector.
        float a[3], b[3];
        for (int32_t k = 0; k < 3; ++k) {
          a[k] = At(o[0], k, i, stride);
          b[k] = At(o[1], k, i, stride);
        }
        const float r[3] = {a[1] * b[2] - b[1] * a[2], b[0] * a[2] - a[0] * b[2], b[1] * a[0] - b[0] * a[1]};
        for (int32_t c = 0; c < std::min(chn, 3); ++c) plane(c)[i] = r[c];
        for (int32_t c = 3; c < chn; ++c) plane(c)[i] = 0.0f;
      }
      return;
    case OP_SWIZZLE:
      for (int32_t c = 0; c < chn; ++c) {
        float* w = plane(c);
        // Codes 0 to 3 pick a source channel and two special codes write a constant 0 or 1. Other
        // codes above 3 fall back to channel 0. Chan still limits the choice, so code 2 on a
        // two-channel source reads channel 1.
        const uint8_t code = in.swizzle[c];
        if (code == kSwizzleZero || code == kSwizzleOne) {
          std::fill(w, w + n, code == kSwizzleOne ? 1.0f : 0.0f);
        } else {
          std::memcpy(w, Chan(o[0], code > 3 ? 0 : code, stride), sizeof(float) * static_cast<size_t>(n));
        }
      }
      return;
    case OP_COMBINE:
      for (int32_t c = 0; c < chn; ++c) {
        float* w = plane(c);
        // Output channel c is the first plane of operand c, whatever that operand's width. An
        // absent one gives 0.
        if (o[c].p) std::memcpy(w, o[c].p, sizeof(float) * static_cast<size_t>(n));
        else std::fill(w, w + n, 0.0f);
      }
      return;
    case OP_IF_GREATER:
    case OP_IF_GREATER_EQ:
    case OP_IF_EQUAL:
      for (int32_t c = 0; c < chn; ++c) {
        float* w = plane(c);
        for (int32_t i = 0; i < n; ++i) {
          // The test reads the first channel of the two compared operands, so the output channels
          // of a texel take the same branch. A NaN fails each of the three comparisons and selects
          // the fourth operand.
          const float x = src0[i], y = src1 ? src1[i] : 0.0f;
          const bool take = in.op == OP_IF_GREATER ? x > y : (in.op == OP_IF_GREATER_EQ ? x >= y : x == y);
          w[i] = take ? At(o[2], c, i, stride) : At(o[3], c, i, stride);
        }
      }
      return;
    case OP_SRGB_TO_LINEAR:
    case OP_LINEAR_TO_SRGB: {
      const bool decode = in.op == OP_SRGB_TO_LINEAR;
      for (int32_t c = 0; c < chn; ++c) {
        float* w = plane(c);
        for (int32_t i = 0; i < n; ++i) {
          const float x = At(o[0], c, i, stride);
          // The fourth channel is copied unchanged, as the transfer curve applies to the first
          // three.
          w[i] = c == 3 ? x : (decode ? SrgbToLinear(x) : LinearToSrgb(x));
        }
      }
      return;
    }
    case OP_MATRIX3:
      for (int32_t i = 0; i < n; ++i) {
        const float x = At(o[0], 0, i, stride), y = At(o[0], 1, i, stride), z = At(o[0], 2, i, stride);
        const float* p = in.params;
        // Parameters are stored row by row: the first three multiply x, y and z to give the first
        // output. The inputs were read into locals before anything is written.
        const float r[3] = {p[0] * x + p[1] * y + p[2] * z, p[3] * x + p[4] * y + p[5] * z,
                            p[6] * x + p[7] * y + p[8] * z};
        for (int32_t c = 0; c < std::min(chn, 3); ++c) plane(c)[i] = r[c];
        if (chn == 4) plane(3)[i] = At(o[0], 3, i, stride);
      }
      return;
    case OP_RGB_TO_HSV:
    case OP_HSV_TO_RGB:
      for (int32_t i = 0; i < n; ++i) {
        // A one-channel input is spread over the three components, so in OP_RGB_TO_HSV it acts as
        // a grey and comes out with hue and saturation 0.
        const float r = At(o[0], 0, i, stride), g = At(o[0], 1, i, stride), b = At(o[0], 2, i, stride);
        float v[3];
        if (in.op == OP_RGB_TO_HSV) RgbToHsv(r, g, b, v);
        else HsvToRgb(r, g, b, v);
        for (int32_t c = 0; c < std::min(chn, 3); ++c) plane(c)[i] = v[c];
        if (chn == 4) plane(3)[i] = At(o[0], 3, i, stride);
      }
      return;
    case OP_NORMAL_MAP:
      for (int32_t i = 0; i < n; ++i) {
        // Maps stored values from 0..1 to -1..1, so (0.5, 0.5, 1) becomes (0, 0, 1). The second
        // operand scales x and y but not z, and if it is absent both become 0.
        const float nx = (src0[i] * 2.0f - 1.0f) * At(o[1], 0, i, stride);
        const float ny = (At(o[0], 1, i, stride) * 2.0f - 1.0f) * At(o[1], 1, i, stride);
        const float nz = At(o[0], 2, i, stride) * 2.0f - 1.0f;
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
        float r[3] = {0.0f, 0.0f, 1.0f};
        // A vector too short to divide by keeps the default (0, 0, 1), so the result still has
        // unit length. A NaN length also ends here.
        if (len > kNormalizeEpsilon) {
          r[0] = nx / len;
          r[1] = ny / len;
          r[2] = nz / len;
        }
        for (int32_t c = 0; c < std::min(chn, 3); ++c) plane(c)[i] = r[c];
        for (int32_t c = 3; c < chn; ++c) plane(c)[i] = 0.0f;
      }
      return;
    case OP_NOISE2D:
    case OP_NOISE3D:
      return Noise_lanes(
          in, n, out, o[0], stride, in.op == OP_NOISE3D,
          [](__m256 x, __m256 y, __m256 z, int32_t c) { return Mtlx_noise_gradient8(x, y, z, c); },
          [](float x, float y, float z, int32_t c) { return Mtlx_noise_gradient(x, y, z, c); });
    case OP_FRACTAL3D: {
      // Limits the loop to between 1 and 16 octaves, whatever the parameter holds.
      const int32_t octaves = std::clamp(Mtlx_saturate_i32(in.params[1]), 1, 16);
      const float lacunarity = in.params[2], diminish = in.params[3];
      return Noise_lanes(
          in, n, out, o[0], stride, true,
          [&](__m256 x, __m256 y, __m256 z, int32_t c) {
            __m256 sum = _mm256_setzero_ps();
            // The frequency f and weight g change after each octave. With lacunarity 2 and
            // diminish 0.5, three octaves sample at 1, 2 and 4 times the position with weights 1,
            // 0.5 and 0.25. The sum is not divided by the total weight, here 1.75.
            float f = 1.0f, g = 1.0f;
            for (int32_t k = 0; k < octaves; ++k) {
              const __m256 vf = _mm256_set1_ps(f);
              const __m256 t = Mtlx_noise_gradient8(_mm256_mul_ps(vf, x), _mm256_mul_ps(vf, y), _mm256_mul_ps(vf, z), c);
              sum = _mm256_add_ps(sum, _mm256_mul_ps(t, _mm256_set1_ps(g)));
              f *= lacunarity;
              g *= diminish;
            }
            return sum;
          },
          [&](float x, float y, float z, int32_t c) {
            // Must repeat the order of multiplications and additions in the vector form above, so
            // that the tail rounds alike.
            float sum = 0.0f, f = 1.0f, g = 1.0f;
            for (int32_t k = 0; k < octaves; ++k) {
              sum += Mtlx_noise_gradient(f * x, f * y, f * z, c) * g;
              f *= lacunarity;
              g *= diminish;
            }
            return sum;
          });
    }
    case OP_CELLNOISE2D:
    case OP_CELLNOISE3D: {
      // The flag is used twice: Noise leaves z at 0 for the 2D form, and the cell function is told
      // which form is wanted.
      const bool three_d = in.op == OP_CELLNOISE3D;
      return Noise(in, n, out, o[0], stride, three_d,
                   [&](float x, float y, float z, int32_t c) { return Mtlx_noise_cell(x, y, z, three_d, c); });
    }
    case OP_WORLEY2D: {
      const float jitter = in.params[0];
      // The channel number is ignored, so a wider output holds the same value in each channel.
      return Noise(in, n, out, o[0], stride, false,
                   [&](float x, float y, float, int32_t) { return Mtlx_noise_worley2d(x, y, jitter); });
    }
    default:
      // An unknown operation writes zeros, so later steps do not read leftover register contents.
      for (int32_t c = 0; c < chn; ++c) std::fill(plane(c), plane(c) + n, 0.0f);
      return;
  }
}

}  // namespace brim_mtlx

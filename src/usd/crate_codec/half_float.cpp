/*
 * Converts between 32-bit floats and 16-bit halfs by moving sign, exponent and mantissa bits.
 * Narrowing rounds to nearest with ties to even, so 65520 already becomes infinity; widening is
 * exact.
 */
#include <cstring>

#include "usd/crate_codec/crate_codec.h"

namespace brim {

uint16_t BrimUsdCrate_float_to_half(float value) {
  uint32_t f;
  std::memcpy(&f, &value, 4);
  const uint16_t sign = uint16_t((f >> 16) & 0x8000);
  const uint32_t a = f & 0x7FFFFFFFu;
  if (a > 0x7F800000u) return sign | 0x7E00;  // NaN, payload dropped
  if (a == 0x7F800000u) return sign | 0x7C00;
  // Zeros and subnormal floats get e = -127 here and leave through the signed zero below.
  const int32_t e = int32_t(a >> 23) - 127;
  if (e > 15) return sign | 0x7C00;
  if (e >= -14) {
    const uint32_t mantissa = a & 0x7FFFFF;
    uint32_t h = uint32_t(e + 15) << 10 | mantissa >> 13;
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;  // a carry may reach infinity
    return uint16_t(sign | h);
  }
  if (a <= 0x33000000u) return sign;  // up to 2^-25 (the tie goes to the even zero)
  // Subnormal: count in units of 2^-24.
  const uint32_t mantissa = (a & 0x7FFFFF) | 0x800000;
  const uint32_t shift = uint32_t(-(e + 1));  // 14 for 2^-15 .. 24 for 2^-25
  uint32_t h = mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t half = 1u << (shift - 1);
  // Rounding 0x3FF up gives 0x400, which is already the encoding of the smallest normal half,
  // 2^-14.
  if (rest > half || (rest == half && (h & 1))) ++h;
  return uint16_t(sign | h);
}

float BrimUsdCrate_half_to_float(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  int32_t e = (half >> 10) & 0x1F;
  uint32_t m = half & 0x3FF;
  uint32_t bits;
  if (e == 0x1F) {
    bits = sign | 0x7F800000u | m << 13;
  } else if (e == 0) {
    if (m == 0) {
      bits = sign;
    } else {
      e = 1;
      // Shifts the leading one up to bit 10, lowering e each time: m = 1 takes ten shifts and
      // leaves e = -9, so the biased exponent is 103, or 2^-24.
      while (!(m & 0x400)) {
        m <<= 1;
        --e;
      }
      bits = sign | uint32_t(e + 112) << 23 | (m & 0x3FF) << 13;
    }
  } else {
    bits = sign | uint32_t(e + 112) << 23 | m << 13;
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

}  // namespace brim

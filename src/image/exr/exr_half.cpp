// Half-precision conversions of the EXR codec.
#include <cstring>

#include "image/exr/exr.h"

namespace brim {

namespace {
// Takes sign, 5 exponent bits and 10 mantissa bits apart and puts them together again as float
// bits; used to fill the table below.
float Half_to_float(uint32_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, becomes 127
    // and gives 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the leading one into the implicit bit.
    uint32_t e = 113;
    // The smallest pattern, 1, takes ten shifts, so e falls from 113 to 103 and the result is
    // 2^-24. The zero mantissa was handled above, or this loop would not end.
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct HalfTable {
  float values[65536];
  HalfTable() {
    for (uint32_t h = 0; h < 65536; ++h) values[h] = Half_to_float(h);
  }
};
}  // namespace

// The static local is built on the first call, and C++ makes concurrent first calls wait for it.
const float* Exr_half_table() {
  static const HalfTable table;
  return table.values;
}

uint16_t Exr_float_to_half(float value) {
  uint32_t f;
  std::memcpy(&f, &value, sizeof f);
  const uint32_t sign = (f >> 16) & 0x8000u;
  // Without the sign, float bits order like their values, so the range tests can compare integers.
  const uint32_t a = f & 0x7FFFFFFFu;
  if (a > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u);
  if (a >= 0x47800000u) return static_cast<uint16_t>(sign | 0x7C00u);  // 65536 and up, infinity
  if (a < 0x33000000u) return static_cast<uint16_t>(sign);            // below 2^-25
  const uint32_t e = a >> 23;
  if (a < 0x38800000u) {
    // Half subnormals count units of 2^-24.
    const uint32_t m = (a & 0x7FFFFFu) | 0x800000u;
    // e runs from 102 to 112 here, so the shift lies between 24 and 14.
    const uint32_t shift = 126 - e;
    uint32_t h = m >> shift;
    const uint32_t rem = m & ((1u << shift) - 1), half = 1u << (shift - 1);
    // Rounding up from 0x3FF gives 0x400, which is the smallest normal half, so the carry needs no
    // special case.
    if (rem > half || (rem == half && (h & 1u))) ++h;
    return static_cast<uint16_t>(sign | h);
  }
  uint32_t h = ((e - 112) << 10) | ((a >> 13) & 0x3FFu);
  const uint32_t rem = a & 0x1FFFu;
  // 65520 gives h = 0x7BFF with a remainder of exactly 0x1000; h is odd, so it rounds to 0x7C00,
  // infinity.
  if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;  // a carry may reach infinity
  return static_cast<uint16_t>(sign | h);
}

}  // namespace brim

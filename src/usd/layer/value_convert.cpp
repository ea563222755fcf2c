/*
 * Reads inline field values as a number, a truth value or a token id. Each conversion checks the
 * kind and then the value type, and writes its output only when both fit. The truth test goes
 * through the numeric conversion, so it accepts exactly the same types.
 */
#include <cmath>
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/layer/layer.h"

namespace brim {

namespace {

// Crate value-type ids the conversions read.
enum : uint8_t {
  kBool = 1, kUChar = 2, kInt = 3, kUInt = 4, kInt64 = 5, kUInt64 = 6, kHalf = 7, kFloat = 8, kDouble = 9,
  kString = 10, kToken = 11, kAssetPath = 12, kTimeCode = 56,
};

}  // namespace

bool BrimUsdFieldValue_as_double(const BrimUsdFieldValue* value, double* out) {
  if (!value || !out || value->kind != kBrimUsdValueInline) return false;
  const uint64_t bits = value->payload.bits;
  switch (value->value_type) {
    case kBool:
    case kUChar:
    case kUInt: *out = double(uint32_t(bits)); return true;
    // Cutting to 32 bits before the signed cast restores the sign: zero-padded 0xFFFFFFFF gives
    // -1, not 4294967295.
    case kInt: *out = double(int32_t(uint32_t(bits))); return true;
    case kInt64: *out = double(int64_t(bits)); return true;
    // A double holds every integer only up to 2^53, so larger 64-bit values may be rounded.
    case kUInt64: *out = double(bits); return true;
    case kHalf: *out = double(BrimUsdCrate_half_to_float(uint16_t(bits))); return true;
    case kFloat: {
      float f;
      const uint32_t low = uint32_t(bits);
      std::memcpy(&f, &low, 4);
      *out = double(f);
      return true;
    }
    case kDouble:
    case kTimeCode: std::memcpy(out, &bits, 8); return true;
    default: return false;
  }
}

bool BrimUsdFieldValue_as_bool(const BrimUsdFieldValue* value, uint8_t* out) {
  double d;
  // A null value needs no test here because the numeric conversion rejects it.
  if (!out || !BrimUsdFieldValue_as_double(value, &d)) return false;
  *out = (d != 0.0 || std::isnan(d)) ? 1 : 0;
  return true;
}

bool BrimUsdFieldValue_as_token(const BrimUsdFieldValue* value, uint32_t* out) {
  if (!value || !out || value->kind != kBrimUsdValueInline) return false;
  if (value->value_type != kToken && value->value_type != kString && value->value_type != kAssetPath) return false;
  *out = uint32_t(value->payload.bits);
  return true;
}

}  // namespace brim

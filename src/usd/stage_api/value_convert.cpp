/*
 * Copies the numbers of a resolved value into a caller's float, int or double array, converting
 * from whatever scalar kind the value holds. The three converters count the plain elements first,
 * so a three-component type with 10 items gives 30, then copy matching memory in one block or go
 * through double element by element. They return the number written, which is less than the value
 * holds when capacity is short, and 0 for blocked, token or empty values.
 */
#include <cmath>
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

// The number of plain elements a value converts, or 0 when it has none.
uint64_t element_count(const BrimUsdValue* v, uint32_t* kind) {
  if (!v || (v->flags & kBrimUsdValueFlagBlocked) || !v->data) return 0;
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(v->value_type);
  *kind = row.scalar_kind;
  if (row.components == 0 || row.scalar_kind == kBrimUsdScalarToken || row.scalar_kind == kBrimUsdScalarNone) return 0;
  return uint64_t(row.components) * v->count;
}

template <class T>
T load(const void* data, uint64_t i) {
  // The memcpy allows for array data that is not aligned for T.
  T x;
  std::memcpy(&x, static_cast<const uint8_t*>(data) + i * sizeof(T), sizeof(T));
  return x;
}

}  // namespace

// Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. The range tests come first because
// casting NaN or an out-of-range double to an integer is undefined; 3e9 gives INT32_MAX.
int32_t BrimUsdValue_saturate_int(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

uint32_t BrimUsdValueType_components(uint32_t value_type) { return BrimUsdCrate_value_type(value_type).components; }

// Does no bounds check, so i must be below components times count. 64-bit integers beyond 2^53
// lose their low bits in the double.
double BrimUsdValue_element(uint32_t kind, const void* data, uint64_t i) {
  switch (kind) {
    case kBrimUsdScalarBool:
    case kBrimUsdScalarU8: return double(load<uint8_t>(data, i));
    case kBrimUsdScalarI32: return double(load<int32_t>(data, i));
    case kBrimUsdScalarU32: return double(load<uint32_t>(data, i));
    case kBrimUsdScalarI64: return double(load<int64_t>(data, i));
    case kBrimUsdScalarU64: return double(load<uint64_t>(data, i));
    case kBrimUsdScalarHalf: return double(BrimUsdCrate_half_to_float(load<uint16_t>(data, i)));
    case kBrimUsdScalarF32: return double(load<float>(data, i));
    default: return load<double>(data, i);
  }
}

uint64_t BrimUsdValue_to_floats(const BrimUsdValue* value, float* out, uint64_t capacity) {
  uint32_t kind = 0;
  const uint64_t n = element_count(value, &kind);
  if (n == 0 || !out) return 0;
  if (kind == kBrimUsdScalarF32 && capacity >= n) {
    std::memcpy(out, value->data, n * sizeof(float));
    return n;
  }
  // A short buffer receives the leading elements, even if that cuts through a vector.
  const uint64_t m = capacity < n ? capacity : n;
  for (uint64_t i = 0; i < m; ++i) out[i] = float(BrimUsdValue_element(kind, value->data, i));
  return m;
}

uint64_t BrimUsdValue_to_ints(const BrimUsdValue* value, int32_t* out, uint64_t capacity) {
  uint32_t kind = 0;
  const uint64_t n = element_count(value, &kind);
  if (n == 0 || !out) return 0;
  if ((kind == kBrimUsdScalarI32 || kind == kBrimUsdScalarU32) && capacity >= n) {
    std::memcpy(out, value->data, n * sizeof(int32_t));
    return n;
  }
  const uint64_t m = capacity < n ? capacity : n;
  for (uint64_t i = 0; i < m; ++i) out[i] = BrimUsdValue_saturate_int(BrimUsdValue_element(kind, value->data, i));
  return m;
}

uint64_t BrimUsdValue_to_doubles(const BrimUsdValue* value, double* out, uint64_t capacity) {
  uint32_t kind = 0;
  const uint64_t n = element_count(value, &kind);
  if (n == 0 || !out) return 0;
  // There is no block copy here: doubles take the same loop, and their conversion changes nothing.
  const uint64_t m = capacity < n ? capacity : n;
  for (uint64_t i = 0; i < m; ++i) out[i] = BrimUsdValue_element(kind, value->data, i);
  return m;
}

}  // namespace brim

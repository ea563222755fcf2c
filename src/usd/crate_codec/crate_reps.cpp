#include <cstring>

#include "usd/crate_codec/crate_codec.h"

namespace brim {

uint64_t BrimUsdCrate_inline_rep(uint32_t type_id, uint64_t payload) {
  return uint64_t(type_id & 0xff) << 48 | (payload & 0xffffffffffffULL) | 1ULL << 62;  // inlined bit
}

uint64_t BrimUsdCrate_pack_int8s(const int8_t* values, uint32_t count) {
  uint64_t payload = 0;
  for (uint32_t k = 0; k < count && k < 6; ++k) payload |= uint64_t(uint8_t(values[k])) << (8 * k);
  return payload;
}

uint64_t BrimUsdCrate_hash_bytes(const void* data, uint64_t n) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = n ^ 0x14650fb0739d0383ULL;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);  // little-endian targets
    h = (h ^ w) * kPrime;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * kPrime;
  return h;
}

uint64_t BrimUsdCrate_encode_int_array(const int32_t* values, uint64_t n, uint8_t* out) {
  std::memset(out, 0, 4);
  if (n == 0) return 4;
  // Only deltas inside [-1024, 1023] compete for the common value, so a
  // fixed table counts them without allocating.
  static constexpr int32_t kLow = -1024;
  static constexpr int32_t kSlots = 2048;
  uint64_t counts[kSlots] = {};
  uint32_t prev = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t d = int32_t(uint32_t(values[i]) - prev);
    prev = uint32_t(values[i]);
    if (d >= kLow && d < kLow + kSlots) ++counts[d - kLow];
  }
  int32_t common = 1023;
  uint64_t best = 0;
  // Upward scan with >=: ties go to the larger delta.
  for (int32_t s = 0; s < kSlots; ++s) {
    if (counts[s] != 0 && counts[s] >= best) {
      best = counts[s];
      common = s + kLow;
    }
  }
  std::memcpy(out, &common, 4);
  const uint64_t code_bytes = (2 * n + 7) / 8;
  uint8_t* codes = out + 4;
  std::memset(codes, 0, code_bytes);
  uint8_t* p = codes + code_bytes;
  prev = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t d = int32_t(uint32_t(values[i]) - prev);
    prev = uint32_t(values[i]);
    uint32_t code;
    if (d == common) {
      code = 0;
    } else if (d >= -128 && d <= 127) {
      code = 1;
      *p++ = uint8_t(int8_t(d));
    } else if (d >= -32768 && d <= 32767) {
      code = 2;
      const int16_t s = int16_t(d);
      std::memcpy(p, &s, 2);
      p += 2;
    } else {
      code = 3;
      std::memcpy(p, &d, 4);
      p += 4;
    }
    codes[i / 4] |= uint8_t(code << (2 * (i % 4)));
  }
  return uint64_t(p - out);
}

}  // namespace brim

/*
 * Turns a coded array of halfs, floats or doubles back into values, picking one of two layouts by
 * its first byte. With 'i' the elements are whole numbers stored as compressed 32-bit integers;
 * with 't' those integers are indices into a table of raw elements placed ahead of them. The three
 * entry points differ only in element type and share one template, which unpacks the integers into
 * a temporary heap buffer before writing out.
 */
#include <cstring>

#include "runtime/heap/heap.h"
#include "usd/crate_codec/crate_codec.h"

namespace brim {

namespace {

template <typename T>
T from_int(int32_t v) {
  // A 2-byte T carries half bits in an integer type, so a plain cast would store the number
  // itself; 1 has to become 0x3C00.
  if constexpr (sizeof(T) == 2) {
    return BrimUsdCrate_float_to_half(float(v));
  } else {
    return T(v);
  }
}

// n values decoded from compressed integers at p, S bytes behind a u64 size.
bool decompress_with_size(const uint8_t* p, const uint8_t* end, uint64_t n, int32_t* out) {
  if (uint64_t(end - p) < 8) return false;
  uint64_t s;
  std::memcpy(&s, p, 8);
  p += 8;
  if (s > uint64_t(end - p)) return false;
  return BrimUsdCrate_decompress_ints32(p, s, n, out, nullptr, 0) != 0;
}

template <typename T>
int decode_array(const uint8_t* code, const uint8_t* end, uint64_t n, T* out) {
  if (!code || !end || code >= end) return 0;
  // Compressed integers cannot hold more than about 1,024 values per byte.
  if (n / 1024 > uint64_t(end - code)) return 0;
  const uint8_t* p = code + 1;
  auto* values = static_cast<int32_t*>(Heap_alloc_array(n ? n : 1, sizeof(int32_t)));
  if (!values) return 0;
  int ok = 0;
  if (*code == 'i') {
    if (decompress_with_size(p, end, n, values)) {
      for (uint64_t i = 0; i < n; ++i) out[i] = from_int<T>(values[i]);
      ok = 1;
    }
  } else if (*code == 't') {
    uint32_t t = 0;
    if (uint64_t(end - p) >= 4) {
      std::memcpy(&t, p, 4);
      p += 4;
      const uint8_t* table = p;
      if (uint64_t(t) <= uint64_t(end - p) / sizeof(T)) {
        p += uint64_t(t) * sizeof(T);
        if (decompress_with_size(p, end, n, values)) {
          ok = 1;
          for (uint64_t i = 0; i < n && ok; ++i) {
            // A negative integer turns into a huge index here, so one comparison rejects it as
            // well: -1 reads as 4294967295.
            const uint32_t index = uint32_t(values[i]);
            if (index >= t) {
              ok = 0;
            } else {
              std::memcpy(out + i, table + uint64_t(index) * sizeof(T), sizeof(T));
            }
          }
        }
      }
    }
  }
  Heap_free(values);
  return ok;
}

}  // namespace

int BrimUsdCrate_decode_halfs(const uint8_t* code, const uint8_t* end, uint64_t n, uint16_t* out) {
  return decode_array(code, end, n, out);
}
int BrimUsdCrate_decode_floats(const uint8_t* code, const uint8_t* end, uint64_t n, float* out) {
  return decode_array(code, end, n, out);
}
int BrimUsdCrate_decode_doubles(const uint8_t* code, const uint8_t* end, uint64_t n, double* out) {
  return decode_array(code, end, n, out);
}

}  // namespace brim

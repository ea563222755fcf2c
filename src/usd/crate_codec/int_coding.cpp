/*
 * Codes integer arrays as differences between neighbours: a common delta first, then two code bits
 * per value, then the payloads of the deltas that differ from it. Compression runs this coding
 * through LZ4, and decompression undoes the two steps in reverse order. Both work in the caller's
 * scratch buffer or, without a usable one, on the heap. Sums and differences are taken in unsigned
 * arithmetic so that they may wrap. A return of 0 from decoding or compressing means failure.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "runtime/heap/heap.h"
#include "usd/crate_codec/crate_codec.h"

namespace brim {

namespace {

// The delta counter reserves room for this many distinct deltas up front.
constexpr uint64_t kDeltaReserve = 1024;
constexpr uint64_t kMaxExpansion = 256;

template <typename T>
T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));  // the engine's targets are little-endian
  return v;
}

// Code c's payload width for values of W bytes: 32-bit 0/1/2/4, 64-bit 0/2/4/8.
template <typename W>
constexpr uint32_t payload_width(uint32_t code) {
  return sizeof(W) == 4 ? (code == 3 ? 4u : code) : (code == 0 ? 0u : 1u << code);
}

// A narrow payload is sign-extended to W, so adding it wraps into a subtraction: byte 0xFF becomes
// 0xFFFFFFFF for 32-bit values and lowers the sum by 1. Code 0 never reads p, which may then be at
// the very end of the input.
template <typename W>
inline W read_delta(const uint8_t* p, uint32_t code, W common) {
  using S = std::make_signed_t<W>;
  if constexpr (sizeof(W) == 4) {
    switch (code) {
      case 0: return common;
      case 1: return W(int8_t(p[0]));
      case 2: return W(load_le<int16_t>(p));
      default: return W(load_le<int32_t>(p));
    }
  } else {
    switch (code) {
      case 0: return common;
      case 1: return W(S(load_le<int16_t>(p)));
      case 2: return W(S(load_le<int32_t>(p)));
      default: return W(load_le<int64_t>(p));
    }
  }
}

template <typename W, typename Out>
int decode_ints(const uint8_t* bytes, uint64_t size, uint64_t n, Out* out) {
  if (!bytes || n / 4 > size) return 0;  // every value takes two code bits
  const uint64_t code_bytes = (2 * n + 7) / 8;
  if (size < code_bytes + sizeof(W)) return 0;
  const W common = load_le<W>(bytes);
  const uint8_t* codes = bytes + sizeof(W);
  const uint8_t* p = codes + code_bytes;
  const uint8_t* end = bytes + size;
  W sum = 0;
  uint64_t i = 0;
  // Four values of one code byte take at most 4 * sizeof(W) payload bytes.
  while (n - i >= 4 && uint64_t(end - p) >= 4 * sizeof(W)) {
    const uint8_t c = codes[i / 4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t code = (c >> (2 * k)) & 3;
      sum += read_delta<W>(p, code, common);
      p += payload_width<W>(code);
      out[i++] = Out(sum);
    }
  }
  // The rest, and groups close to the end of the input, check each payload by itself. Value 5
  // takes its code from byte 1, bits 2 and 3.
  for (; i < n; ++i) {
    const uint32_t code = (codes[i / 4] >> (2 * (i % 4))) & 3;
    if (uint64_t(end - p) < payload_width<W>(code)) return 0;
    sum += read_delta<W>(p, code, common);
    p += payload_width<W>(code);
    out[i] = Out(sum);
  }
  return 1;
}

template <typename W, typename Out>
int decompress_ints(const uint8_t* bytes, uint64_t size, uint64_t n, Out* out, uint8_t* scratch,
                    uint64_t scratch_size) {
  // An LZ4 block expands at most 255 times, and every value takes two code
  // bits: a count the input cannot hold fails before anything is allocated.
  if (!bytes || n / 4 / kMaxExpansion > size) return 0;
  // The largest size the coding can reach: three 32-bit values need 1 + 12 + 4 = 17 bytes.
  const uint64_t need = (2 * n + 7) / 8 + sizeof(W) * n + sizeof(W);
  uint8_t* buffer = scratch && scratch_size >= need ? scratch : nullptr;
  uint8_t* owned = nullptr;
  if (!buffer) {
    owned = static_cast<uint8_t*>(Heap_alloc(need));
    if (!owned) return 0;
    buffer = owned;
  }
  const int64_t got = BrimUsdCrate_lz4_decompress(bytes, size, buffer, need);
  const int ok = got >= 0 && decode_ints<W>(buffer, uint64_t(got), n, out);
  // owned is null when scratch was used, so the caller's buffer is not released here.
  Heap_free(owned);
  return ok;
}

}  // namespace

uint64_t BrimUsdCrate_encoded_ints32_size(uint64_t n) { return (2 * n + 7) / 8 + 4 * n + 4; }
uint64_t BrimUsdCrate_encoded_ints64_size(uint64_t n) { return (2 * n + 7) / 8 + 8 * n + 8; }
uint64_t BrimUsdCrate_compressed_ints32_bound(uint64_t n) {
  return BrimUsdCrate_lz4_bound(BrimUsdCrate_encoded_ints32_size(n));
}

uint64_t BrimUsdCrate_encode_ints32_with(const int32_t* values, uint64_t n, int32_t common, uint8_t* out) {
  std::memcpy(out, &common, 4);
  const uint64_t code_bytes = (2 * n + 7) / 8;
  uint8_t* codes = out + 4;
  // Codes are ORed in two bits at a time, so the bytes must start at zero.
  std::memset(codes, 0, code_bytes);
  uint8_t* p = codes + code_bytes;
  uint32_t prev = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Unsigned subtraction keeps the step defined at the ends of the range: from 2147483647 to
    // -2147483648 the delta is 1.
    const int32_t d = int32_t(uint32_t(values[i]) - prev);
    prev = uint32_t(values[i]);
    uint32_t code;
    // Tested first, so the common delta takes no payload however wide it is.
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

// Counts every delta, then encodes with the most frequent one: 5, 6, 7, 8 has deltas 5, 1, 1, 1
// and takes 4 + 1 + 1 = 6 bytes. A return of 0 means the count ran out of memory; an empty array
// gives 4 bytes, since the decoder wants the common delta even then.
uint64_t BrimUsdCrate_encode_ints32(const int32_t* values, uint64_t n, uint8_t* out) {
  std::memset(out, 0, 4);
  if (n == 0) return 4;
  int32_t common = 0;
  try {
    std::unordered_map<int32_t, uint64_t> counts;
    counts.reserve(std::min(n, kDeltaReserve));
    uint32_t prev = 0;
    for (uint64_t i = 0; i < n; ++i) {
      ++counts[int32_t(uint32_t(values[i]) - prev)];
      prev = uint32_t(values[i]);
    }
    // Highest count, then the larger delta: independent of the visit order.
    uint64_t best = 0;
    for (const auto& [delta, count] : counts) {
      if (count > best || (count == best && delta > common)) {
        best = count;
        common = delta;
      }
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return BrimUsdCrate_encode_ints32_with(values, n, common, out);
}

int BrimUsdCrate_decode_ints32(const uint8_t* bytes, uint64_t size, uint64_t n, int32_t* out) {
  return decode_ints<uint32_t>(bytes, size, n, out);
}

int BrimUsdCrate_decode_ints64(const uint8_t* bytes, uint64_t size, uint64_t n, int64_t* out) {
  return decode_ints<uint64_t>(bytes, size, n, out);
}

// scratch, if given, must hold BrimUsdCrate_encoded_ints32_size(n) bytes, and capacity must reach
// the LZ4 bound of the coded size or the result is 0.
uint64_t BrimUsdCrate_compress_ints32(const int32_t* values, uint64_t n, uint8_t* out, uint64_t capacity,
                                      uint8_t* scratch) {
  uint8_t* owned = nullptr;
  if (!scratch) {
    owned = static_cast<uint8_t*>(Heap_alloc(BrimUsdCrate_encoded_ints32_size(n)));
    if (!owned) return 0;
    scratch = owned;
  }
  const uint64_t coded = BrimUsdCrate_encode_ints32(values, n, scratch);
  const uint64_t size = coded ? BrimUsdCrate_lz4_compress(scratch, coded, out, capacity) : 0;
  Heap_free(owned);
  return size;
}

int BrimUsdCrate_decompress_ints32(const uint8_t* bytes, uint64_t size, uint64_t n, int32_t* out, uint8_t* scratch,
                                   uint64_t scratch_size) {
  return decompress_ints<uint32_t>(bytes, size, n, out, scratch, scratch_size);
}

int BrimUsdCrate_decompress_ints64(const uint8_t* bytes, uint64_t size, uint64_t n, int64_t* out, uint8_t* scratch,
                                   uint64_t scratch_size) {
  return decompress_ints<uint64_t>(bytes, size, n, out, scratch, scratch_size);
}

}  // namespace brim

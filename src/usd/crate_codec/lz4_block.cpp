/*
 * Compresses and decompresses single LZ4 blocks, which are runs of sequences made of a token,
 * literals, a two-byte offset and a match. The compressor goes over the input once, looks up
 * earlier positions in a hash table of four-byte prefixes and takes the first match it can
 * confirm. It writes without checking room, so the entry point demands the worst-case capacity
 * first. The decompressor uses wide copies while both buffers have slack and falls back to exact
 * ones near the ends. Failure is 0 when compressing and -1 when decompressing.
 */
#include <cstring>

#include "runtime/heap/heap.h"
#include "usd/crate_codec/crate_codec.h"

namespace brim {

namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint64_t kLastLiterals = 5;    // a match never reaches into the last 5 bytes
constexpr uint64_t kMatchStartLimit = 12;  // nor starts within the last 12
constexpr uint32_t kMaxOffset = 65535;
constexpr uint32_t kHashMultiplier = 2654435761u;
constexpr uint32_t kStackHashBits = 12;
constexpr uint32_t kSkipStart = 64;  // misses step by attempts >> 6
// Slack that lets the decoder copy in whole steps past a run's end.
constexpr uint64_t kLiteralSlack = 32;
constexpr uint64_t kMatchSlack = 16;
constexpr uint64_t kShortMatch = 32;

inline uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t read64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The last byte is always below 255, as the reader stops there: 300 becomes 255, 45 and 255
// becomes 255, 0.
inline uint8_t* write_length(uint8_t* op, uint64_t extra) {
  while (extra >= 255) {
    *op++ = 255;
    extra -= 255;
  }
  *op++ = uint8_t(extra);
  return op;
}

inline uint8_t* emit_literals(uint8_t* op, const uint8_t* lit, uint64_t count, uint8_t match_nibble) {
  uint8_t* token = op++;
  if (count >= 15) {
    *token = uint8_t(0xF0 | match_nibble);
    op = write_length(op, count - 15);
  } else {
    *token = uint8_t(count << 4 | match_nibble);
  }
  if (count) std::memcpy(op, lit, count);
  return op + count;
}

// n must be above kMatchStartLimit, or the limits below would wrap, and dst must have room for the
// block bound.
uint64_t compress_block(const uint8_t* src, uint64_t n, uint8_t* dst, uint32_t* table, uint32_t bits) {
  const uint32_t shift = 32 - bits;
  auto hash_at = [&](uint64_t pos) { return (read32(src + pos) * kHashMultiplier) >> shift; };
  uint8_t* op = dst;
  uint64_t anchor = 0;
  // An unset table entry reads as position 0, so position 0 is a candidate without being entered
  // and the scan can begin at 1.
  uint64_t ip = 1;
  const uint64_t scan_end = n - kMatchStartLimit;
  const uint64_t match_end_limit = n - kLastLiterals;
  uint32_t attempts = kSkipStart;
  while (ip < scan_end) {
    const uint32_t h = hash_at(ip);
    const uint64_t candidate = table[h];
    table[h] = uint32_t(ip);
    // Different prefixes can share a hash, so the four bytes themselves are compared.
    if (!(candidate < ip && ip - candidate <= kMaxOffset && read32(src + candidate) == read32(src + ip))) {
      // The first 64 misses step by 1, the next 64 by 2, so data without repeats is crossed
      // quickly.
      ip += attempts++ >> 6;
      continue;
    }
    attempts = kSkipStart;
    uint64_t start = ip, ref = candidate;
    // Grows the match backwards over pending literals, which start at anchor; earlier bytes are
    // already written.
    while (start > anchor && ref > 0 && src[start - 1] == src[ref - 1]) {
      --start;
      --ref;
    }
    uint64_t end = ip + kMinMatch, from = candidate + kMinMatch;
    while (end + 8 <= match_end_limit) {
      const uint64_t diff = read64(src + end) ^ read64(src + from);
      if (diff) {
        // With the lowest differing bit at 19, 19 >> 3 = 2 more bytes match.
        end += uint64_t(__builtin_ctzll(diff)) >> 3;  // little-endian: the lowest byte is the first
        goto matched;
      }
      end += 8;
      from += 8;
    }
    while (end < match_end_limit && src[end] == src[from]) {
      ++end;
      ++from;
    }
  matched:
    const uint64_t match_length = end - start - kMinMatch;
    op = emit_literals(op, src + anchor, start - anchor, uint8_t(match_length >= 15 ? 15 : match_length));
    // start and ref moved back together, so this is still ip - candidate and fits two bytes.
    const uint32_t offset = uint32_t(start - ref);
    *op++ = uint8_t(offset);
    *op++ = uint8_t(offset >> 8);
    if (match_length >= 15) op = write_length(op, match_length - 15);
    anchor = ip = end;
    if (ip >= scan_end) break;
    table[hash_at(ip - 2)] = uint32_t(ip - 2);
  }
  op = emit_literals(op, src + anchor, n - anchor, 0);
  return uint64_t(op - dst);
}

// Reads a 255-run length extension; false when the input runs out.
inline bool read_length(const uint8_t*& ip, const uint8_t* iend, uint64_t* length) {
  uint8_t b;
  do {
    if (ip >= iend) return false;
    b = *ip++;
    *length += b;
  } while (b == 255);
  return true;
}

}  // namespace

uint64_t BrimUsdCrate_lz4_block_bound(uint64_t n) { return n + n / 255 + 16; }

uint64_t BrimUsdCrate_lz4_compress_block(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t capacity) {
  if (n > kBrimUsdLz4MaxBlock || !dst || (n && !src) || capacity < BrimUsdCrate_lz4_block_bound(n)) return 0;
  // Too short for a match. Empty input still gives one zero token, which leaves 0 free to mean
  // failure.
  if (n <= kMatchStartLimit) return uint64_t(emit_literals(dst, src ? src : dst, n, 0) - dst);
  const uint32_t bits = n <= 4096 ? 12 : n <= 8192 ? 13 : n <= 16384 ? 14 : n <= 32768 ? 15 : 16;
  if (bits == kStackHashBits) {
    uint32_t table[1u << kStackHashBits] = {};
    return compress_block(src, n, dst, table, bits);
  }
  auto* table = static_cast<uint32_t*>(Heap_calloc(size_t(1) << bits, sizeof(uint32_t)));
  if (!table) return 0;
  const uint64_t size = compress_block(src, n, dst, table, bits);
  Heap_free(table);
  return size;
}

int64_t BrimUsdCrate_lz4_decompress_block(const uint8_t* src, uint64_t size, uint8_t* dst, uint64_t capacity) {
  if (!src || (!dst && capacity)) return -1;
  const uint8_t* ip = src;
  const uint8_t* const iend = src + size;
  uint8_t* op = dst;
  uint8_t* const oend = dst + capacity;
  // For offsets below 8 these put match at a multiple of the offset at least 8 bytes behind op.
  // Offset 3: four bytes are copied, match moves up 1 for the next four, then up 1 more, which
  // ends 9 bytes behind the advanced op.
  static constexpr uint32_t kInc[8] = {0, 1, 2, 1, 0, 4, 4, 4};
  static constexpr int32_t kDec[8] = {0, 0, 0, -1, -4, 1, 2, 3};
  while (ip < iend) {
    const uint8_t token = *ip++;
    // The common sequence, short literals and a short match far enough
    // back, in three fixed-size copies: the slack checks cover every byte
    // they touch.
    if ((token >> 4) < 15 && (token & 15) < 15 && uint64_t(iend - ip) >= kLiteralSlack &&
        uint64_t(oend - op) >= kLiteralSlack) {
      const uint64_t literals = token >> 4;
      std::memcpy(op, ip, 16);
      ip += literals;
      op += literals;
      const uint64_t offset = uint64_t(ip[0]) | uint64_t(ip[1]) << 8;
      // The two copies write 18 bytes, the longest match with a token nibble below 15 (14 + 4). An
      // offset of 16 or more keeps source and destination of each copy apart.
      if (offset >= 16 && offset <= uint64_t(op - dst)) {
        ip += 2;
        const uint8_t* match = op - offset;
        std::memcpy(op, match, 16);
        std::memcpy(op + 16, match + 16, 2);
        op += (token & 15) + kMinMatch;
        continue;
      }
      // Rewind to the general path with the literals already copied.
      ip -= literals;
      op -= literals;
    }
    uint64_t literals = token >> 4;
    if (literals == 15 && !read_length(ip, iend, &literals)) return -1;
    const uint64_t in_left = uint64_t(iend - ip), out_left = uint64_t(oend - op);
    // Whole steps can run up to 15 bytes past the literals, which the slack covers in both
    // buffers.
    if (literals + kLiteralSlack <= in_left && literals + kLiteralSlack <= out_left) {
      for (uint64_t k = 0; k < literals; k += 16) std::memcpy(op + k, ip + k, 16);
    } else {
      if (literals > in_left || literals > out_left) return -1;
      if (literals) std::memcpy(op, ip, literals);  // an empty output may have no buffer
      // The only successful exit: a block has to end in literals that use up the input exactly.
      if (literals == in_left) return int64_t(op + literals - dst);
    }
    ip += literals;
    op += literals;

    if (iend - ip < 2) return -1;
    const uint64_t offset = uint64_t(ip[0]) | uint64_t(ip[1]) << 8;
    ip += 2;
    if (offset == 0 || offset > uint64_t(op - dst)) return -1;
    uint64_t length = token & 15;
    if (length == 15 && !read_length(ip, iend, &length)) return -1;
    length += kMinMatch;
    const uint64_t room = uint64_t(oend - op);
    if (length > room) return -1;
    const uint8_t* match = op - offset;
    uint8_t* const stop = op + length;
    if (length + kMatchSlack <= room) {
      if (offset < 8) {
        // Spread a short period to 8 bytes so that 8-byte steps never read
        // bytes they have not written yet.
        op[0] = match[0];
        op[1] = match[1];
        op[2] = match[2];
        op[3] = match[3];
        match += kInc[offset];
        std::memcpy(op + 4, match, 4);
        match -= kDec[offset];
        op += 8;
        while (op < stop) {
          std::memcpy(op, match, 8);
          op += 8;
          match += 8;
        }
      } else if (offset < 16) {
        do {
          std::memcpy(op, match, 8);
          op += 8;
          match += 8;
        } while (op < stop);
      } else {
        do {
          std::memcpy(op, match, 16);
          op += 16;
          match += 16;
        } while (op < stop);
      }
      // The steps may have passed the end of the match, so op is set back to it.
      op = stop;
    } else if (length < kShortMatch || offset < length) {
      while (op < stop) *op++ = *match++;
    } else {
      // The ranges cannot overlap here, since offset is at least length.
      std::memcpy(op, match, length);
      op = stop;
    }
  }
  return -1;
}

}  // namespace brim

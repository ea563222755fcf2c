// DEFLATE for the fast PNG path: canonical codes into two-level tables, a
// fast loop over word refills and word copies while room is left, and a
// bounds-checked loop near the ends.
#include <cstring>
#include <mutex>

#include "image/png_fast/png_fast.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kLitLenSymbols = 288;
constexpr uint32_t kDistSymbols = 32;
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr uint32_t kCodeLengthBits = 7;
constexpr uint32_t kMaxLitLenCodes = 286;
constexpr uint32_t kMaxDistCodes = 30;

struct StaticTables {
  uint32_t litlen[kLitLenSymbols];
  uint32_t dist[kDistSymbols];
  uint32_t code_length[kCodeLengthSymbols];
};
StaticTables g_templates;
std::once_flag g_templates_once;

void Build_templates() {
  static const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  StaticTables& t = g_templates;
  for (uint32_t s = 0; s < 256; ++s) t.litlen[s] = kPngFastLiteral | (s << 16);
  t.litlen[256] = kPngFastEndOfBlock;
  for (uint32_t s = 0; s < 29; ++s) t.litlen[257 + s] = kPngFastBase | (uint32_t{kLengthExtra[s]} << 12) | (uint32_t{kLengthBase[s]} << 16);
  t.litlen[286] = t.litlen[287] = 0;
  for (uint32_t s = 0; s < 30; ++s) t.dist[s] = kPngFastBase | (uint32_t{kDistExtra[s]} << 12) | (uint32_t{kDistBase[s]} << 16);
  t.dist[30] = t.dist[31] = 0;
  for (uint32_t s = 0; s < kCodeLengthSymbols; ++s) t.code_length[s] = kPngFastLiteral | (s << 16);
}

inline uint32_t Reverse_bits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// The bits of a whole input, least significant first; bytes past the end
// read as zero, and reading more than 8 of them counts as running out.
struct BitReader {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos = 0;
  uint64_t bits = 0;
  uint32_t count = 0;

  void refill() {
    if (pos + 8 <= size) {
      // A whole word: the bits above count that land in the buffer are the
      // next bytes' own, so the next refill ORs the same values in again.
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
      bits |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      const uint64_t byte = pos < size ? data[pos] : 0;
      ++pos;
      bits |= byte << count;
      count += 8;
    }
  }
  uint32_t take(uint32_t n) {
    if (count < n) refill();
    const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }
  // Bits consumed so far beyond the data.
  bool exhausted() const { return pos * 8 - count > size * 8; }
  // One symbol from a buffer holding at least 15 bits; 0 for an unused code.
  uint32_t lookup(const uint32_t* table, uint32_t first_bits) {
    uint32_t entry = table[bits & ((1u << first_bits) - 1)];
    if (entry & kPngFastLink) {
      const uint32_t consumed = entry & 0xFF;
      bits >>= consumed;
      count -= consumed;
      entry = table[(entry >> 16) + static_cast<uint32_t>(bits & ((1u << ((entry >> 12) & 15)) - 1))];
    }
    const uint32_t n = entry & 0xFF;
    bits >>= n;
    count -= n;
    return n ? entry : 0;
  }
  // n bits (n <= count) without refilling.
  uint32_t take_held(uint32_t n) {
    const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }
  // Decodes one symbol; 0 for an unused code.
  uint32_t decode(const uint32_t* table, uint32_t first_bits) {
    if (count < kMaxCodeBits) refill();
    return lookup(table, first_bits);
  }
};

// Output room under which the fast loop stops: two literals and the longest
// match with its word overrun (257 bytes copied as 33 words) fit in it.
constexpr uint64_t kFastOutputMargin = 266;
// Bits one length/distance pair can take after its length code: 5 extra,
// 15 of distance code and 13 extra.
constexpr uint32_t kMatchTailBits = 33;

// Copies a match of `length` bytes from `distance` back, in 8-byte words
// that may write up to 7 bytes past its end.
inline void Copy_match_words(uint8_t* to, uint32_t distance, uint32_t length) {
  const uint8_t* from = to - distance;
  if (distance == 1) {
    std::memset(to, from[0], length);
    return;
  }
  uint32_t i = 0;
  if (distance < 8) {
    // The first bytes one at a time, until a whole multiple of the distance
    // of at least 8 lies behind: from there words read only finished bytes.
    for (; i < 16 && i < length; ++i) to[i] = from[i];
    distance = distance * ((8 + distance - 1) / distance);
    from = to - distance;
  }
  for (; i < length; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    std::memcpy(to + i, &word, 8);
  }
}

// Process-wide totals of table building, kept while timing is on.
std::atomic<int64_t> g_timed_blocks{0};
std::atomic<uint64_t> g_table_ticks{0};

struct Tables {
  uint32_t* litlen = nullptr;
  uint32_t* dist = nullptr;
  ~Tables() {
    Heap_free(litlen);
    Heap_free(dist);
  }
};

bool Build_fixed(Tables& t) {
  uint8_t lengths[kLitLenSymbols];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  uint8_t dist[kDistSymbols];
  std::memset(dist, 5, sizeof dist);
  return PngFast_build_table(lengths, kLitLenSymbols, g_templates.litlen, kPngFastLitLenBits, t.litlen,
                             kPngFastLitLenEntries) &&
         PngFast_build_table(dist, kDistSymbols, g_templates.dist, kPngFastDistBits, t.dist, kPngFastDistEntries);
}

bool Build_dynamic(BitReader& in, Tables& t) {
  static const uint8_t kOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const uint32_t hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
  if (hlit > kMaxLitLenCodes || hdist > kMaxDistCodes) return false;
  uint8_t cl_lengths[kCodeLengthSymbols] = {0};
  for (uint32_t i = 0; i < hclen; ++i) cl_lengths[kOrder[i]] = static_cast<uint8_t>(in.take(3));
  uint32_t cl_table[1u << kCodeLengthBits];
  if (!PngFast_build_table(cl_lengths, kCodeLengthSymbols, g_templates.code_length, kCodeLengthBits, cl_table,
                           1u << kCodeLengthBits))
    return false;
  uint8_t lengths[kMaxLitLenCodes + kMaxDistCodes] = {0};
  const uint32_t total = hlit + hdist;
  for (uint32_t i = 0; i < total;) {
    const uint32_t entry = in.decode(cl_table, kCodeLengthBits);
    if (!entry) return false;
    const uint32_t symbol = entry >> 16;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (in.exhausted() || lengths[256] == 0) return false;
  return PngFast_build_table(lengths, hlit, g_templates.litlen, kPngFastLitLenBits, t.litlen, kPngFastLitLenEntries) &&
         PngFast_build_table(lengths + hlit, hdist, g_templates.dist, kPngFastDistBits, t.dist, kPngFastDistEntries);
}

}  // namespace

PngFastTotals PngFast_inflate_totals() {
  return {g_timed_blocks.load(std::memory_order_relaxed),
          static_cast<double>(g_table_ticks.load(std::memory_order_relaxed)) * 1000.0 /
              static_cast<double>(Os_perf_frequency())};
}

void PngFast_init_static_tables() { std::call_once(g_templates_once, Build_templates); }

int PngFast_build_table(const uint8_t* lengths, uint32_t count, const uint32_t* templates, uint32_t first_bits,
                        uint32_t* table, uint32_t capacity) {
  uint32_t per_length[kMaxCodeBits + 1] = {0};
  for (uint32_t s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeBits) return 0;
    ++per_length[lengths[s]];
  }
  int64_t left = 1;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - per_length[len];
    if (left < 0) return 0;
  }
  // Canonical codes: next[len] is the first code of that length.
  uint32_t next[kMaxCodeBits + 1] = {0};
  uint32_t code = 0;
  per_length[0] = 0;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next[len] = code;
  }
  const uint32_t first_size = 1u << first_bits;
  if (capacity < first_size) return 0;
  std::memset(table, 0, sizeof(uint32_t) * first_size);
  // Widths of the second-level tables under each first-level index.
  uint8_t width[1u << kPngFastLitLenBits] = {0};
  uint32_t codes[kLitLenSymbols];
  uint32_t assign[kMaxCodeBits + 1];
  std::memcpy(assign, next, sizeof assign);
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t len = lengths[s];
    if (!len) continue;
    codes[s] = Reverse_bits(assign[len]++, len);
    if (len > first_bits) {
      uint8_t& w = width[codes[s] & (first_size - 1)];
      if (len - first_bits > w) w = static_cast<uint8_t>(len - first_bits);
    }
  }
  uint32_t used = first_size;
  for (uint32_t i = 0; i < first_size; ++i) {
    if (!width[i]) continue;
    const uint32_t size = 1u << width[i];
    if (used + size > capacity) return 0;
    std::memset(table + used, 0, sizeof(uint32_t) * size);
    table[i] = kPngFastLink | (uint32_t{width[i]} << 12) | (used << 16) | first_bits;
    used += size;
  }
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t len = lengths[s];
    if (!len) continue;
    const uint32_t rev = codes[s];
    if (len <= first_bits) {
      for (uint32_t i = rev; i < first_size; i += 1u << len) table[i] = templates[s] | len;
      continue;
    }
    const uint32_t link = table[rev & (first_size - 1)];
    const uint32_t start = link >> 16, w = (link >> 12) & 15, rest = len - first_bits;
    for (uint32_t j = rev >> first_bits; j < (1u << w); j += 1u << rest) table[start + j] = templates[s] | rest;
  }
  return 1;
}

int PngFast_inflate(const uint8_t* input, uint64_t input_size, uint8_t* output, uint64_t output_size,
                    std::atomic<uint64_t>* progress) {
  PngFast_init_static_tables();
  Tables t;
  t.litlen = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * kPngFastLitLenEntries));
  t.dist = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * kPngFastDistEntries));
  if (!t.litlen || !t.dist || (!input && input_size) || (!output && output_size)) return 0;
  const bool timing = Os_env_is_set("BRIM_PNG_FAST_TIMING") != 0;
  BitReader in{input, input_size};
  uint64_t out = 0;
  for (bool last = false; !last;) {
    last = in.take(1) != 0;
    const uint32_t type = in.take(2);
    if (type == 0) {
      // Stored: the bits left in the current byte are dropped, then
      // LEN and NLEN, then the bytes themselves straight from the input.
      in.take(in.count & 7);
      const uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xFFFF) != nlen) return 0;
      const uint64_t at = in.pos - in.count / 8;
      if (at > input_size || len > input_size - at || len > output_size - out) return 0;
      std::memcpy(output + out, input + at, len);
      out += len;
      in.pos = at + len;
      in.bits = 0;
      in.count = 0;
    } else if (type == 3) {
      return 0;
    } else {
      if (type == 1) {
        if (!Build_fixed(t)) return 0;
      } else {
        const uint64_t start = timing ? Os_perf_counter() : 0;
        if (!Build_dynamic(in, t)) return 0;
        if (timing) {
          g_table_ticks.fetch_add(Os_perf_counter() - start, std::memory_order_relaxed);
          g_timed_blocks.fetch_add(1, std::memory_order_relaxed);
        }
      }
      for (;;) {
        if (output_size - out >= kFastOutputMargin && in.pos + 8 <= input_size) {
          // Fast: one refill serves up to three literals; matches copy in words.
          in.refill();
          uint32_t entry = in.lookup(t.litlen, kPngFastLitLenBits);
          if (entry & kPngFastLiteral) {
            output[out++] = static_cast<uint8_t>(entry >> 16);
            entry = in.lookup(t.litlen, kPngFastLitLenBits);
            if (entry & kPngFastLiteral) {
              output[out++] = static_cast<uint8_t>(entry >> 16);
              entry = in.lookup(t.litlen, kPngFastLitLenBits);
              if (entry & kPngFastLiteral) {
                output[out++] = static_cast<uint8_t>(entry >> 16);
                continue;
              }
            }
          }
          if (!entry) return 0;
          if (entry & kPngFastEndOfBlock) {
            if (in.exhausted()) return 0;
            break;
          }
          // Length symbols 286 and 287 exist only in the fixed code and carry no base.
          if (!(entry & kPngFastBase)) return 0;
          if (in.count < kMatchTailBits) in.refill();
          const uint32_t length = (entry >> 16) + in.take_held((entry >> 12) & 15);
          const uint32_t d = in.lookup(t.dist, kPngFastDistBits);
          // So do distance symbols 30 and 31: a distance of 0 is no match.
          if (!(d & kPngFastBase)) return 0;
          const uint32_t distance = (d >> 16) + in.take_held((d >> 12) & 15);
          if (in.exhausted() || distance > out || length > output_size - out) return 0;
          Copy_match_words(output + out, distance, length);
          out += length;
          continue;
        }
        const uint32_t entry = in.decode(t.litlen, kPngFastLitLenBits);
        if (!entry || in.exhausted()) return 0;
        if (entry & kPngFastLiteral) {
          if (out >= output_size) return 0;
          output[out++] = static_cast<uint8_t>(entry >> 16);
          continue;
        }
        if (entry & kPngFastEndOfBlock) break;
        if (!(entry & kPngFastBase)) return 0;
        const uint32_t length = (entry >> 16) + in.take((entry >> 12) & 15);
        const uint32_t d = in.decode(t.dist, kPngFastDistBits);
        if (!(d & kPngFastBase)) return 0;
        const uint32_t distance = (d >> 16) + in.take((d >> 12) & 15);
        if (in.exhausted() || distance > out || length > output_size - out) return 0;
        const uint8_t* from = output + out - distance;
        uint8_t* to = output + out;
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
        out += length;
      }
    }
    if (in.exhausted()) return 0;
    if (progress) progress->store(out, std::memory_order_release);
  }
  return out == output_size ? 1 : 0;
}

}  // namespace brim

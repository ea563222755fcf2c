// The fast path's DEFLATE decoder against zlib's encoder: every block type
// and strategy, exact output sizes, hand-made faulty streams, and the
// progress published at block ends.
#include <zlib.h>

#include <atomic>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/png_fast/png_fast.h"

namespace brim {
namespace {

// Raw DEFLATE (no zlib framing) of the bytes by zlib.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Runs and noise, like filtered image rows.
std::vector<uint8_t> Sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n;) {
    const size_t run = rng() % 300;
    const uint8_t value = static_cast<uint8_t>(rng());
    const bool noise = rng() % 3 == 0;
    for (size_t k = 0; k < run && i < n; ++k, ++i) v[i] = noise ? static_cast<uint8_t>(rng()) : value;
  }
  return v;
}

TEST(PngFastInflate, DecodesWhatZlibWrites) {
  const struct {
    int level, strategy;
  } modes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
               {6, Z_FIXED},            {6, Z_HUFFMAN_ONLY},      {6, Z_RLE},              {9, Z_FILTERED}};
  for (size_t n : {size_t{0}, size_t{1}, size_t{258}, size_t{70000}, size_t{1} << 20}) {
    const std::vector<uint8_t> raw = Sample(n, static_cast<uint32_t>(n));
    for (const auto& m : modes) {
      const std::vector<uint8_t> z = Deflate(raw, m.level, m.strategy);
      std::vector<uint8_t> out(n + 1, 0xEE);
      std::atomic<uint64_t> progress{0};
      ASSERT_EQ(PngFast_inflate(z.data(), z.size(), out.data(), n, &progress), 1) << n << " " << m.level << " " << m.strategy;
      EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin())) << n << " " << m.level;
      EXPECT_EQ(out[n], 0xEE);
      EXPECT_EQ(progress.load(), n);
      // One byte more or less room than the stream holds: refused.
      if (n > 0) {
        EXPECT_EQ(PngFast_inflate(z.data(), z.size(), out.data(), n - 1, nullptr), 0);
      }
      EXPECT_EQ(PngFast_inflate(z.data(), z.size(), out.data(), n + 1, nullptr), 0);
    }
  }
}

// DEFLATE bits by hand: fields least significant first, Huffman codes most
// significant first.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t used = 0;
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1u << (used % 8));
      ++used;
    }
  }
  void code(uint32_t code, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) put((code >> i) & 1, 1);
  }
  // Fixed-code literal (0..143: 8 bits from 0x30) and end of block (7 zero bits).
  void literal(uint8_t v) { code(0x30 + v, 8); }
  void end() { code(0, 7); }
};

TEST(PngFastInflate, RefusesFaultyStreams) {
  uint8_t out[16];
  {  // Block type 3.
    Bits b;
    b.put(1, 1), b.put(3, 2);
    EXPECT_EQ(PngFast_inflate(b.bytes.data(), b.bytes.size(), out, 1, nullptr), 0);
  }
  {  // A fixed block: 'a', then length 3 at distance 2 with one byte made.
    Bits b;
    b.put(1, 1), b.put(1, 2);
    b.literal('a');
    b.code(1, 7);  // length symbol 257: 3
    b.code(1, 5);  // distance symbol 1: 2
    b.end();
    EXPECT_EQ(PngFast_inflate(b.bytes.data(), b.bytes.size(), out, 4, nullptr), 0);
    // The same at distance 1 is fine: "aaaa".
    Bits g;
    g.put(1, 1), g.put(1, 2);
    g.literal('a');
    g.code(1, 7);
    g.code(0, 5);
    g.end();
    ASSERT_EQ(PngFast_inflate(g.bytes.data(), g.bytes.size(), out, 4, nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "aaaa");
    // Not final and then nothing: the input runs out.
    Bits open;
    open.put(0, 1), open.put(1, 2);
    open.literal('a');
    open.end();
    EXPECT_EQ(PngFast_inflate(open.bytes.data(), open.bytes.size(), out, 1, nullptr), 0);
  }
  {
    // Symbols the fixed code lists but DEFLATE leaves without meaning: length
    // 286 and 287, distance 30 and 31. Refused with little output room (the
    // careful loop) and with plenty of room and input ahead (the fast loop).
    const struct {
      const char* name;
      uint32_t length_code, distance_symbol;
    } cases[] = {
        {"length 286", 0xC6, 0},
        {"length 287", 0xC7, 0},
        {"distance 30", 1, 30},
        {"distance 31", 1, 31},
    };
    // The room is what taking the symbol as a match of its template (base
    // 0) would make, so only the refusal tells the fault.
    for (const auto& c : cases)
      for (int tail : {40, 700}) {
        const uint64_t room = 1 + (c.length_code == 1 ? 3 : 0) + static_cast<uint64_t>(tail);
        Bits b;
        b.put(1, 1), b.put(1, 2);
        b.literal('a');
        if (c.length_code == 1) {
          b.code(1, 7);  // length symbol 257: 3
          b.code(c.distance_symbol, 5);
        } else {
          b.code(c.length_code, 8);
          b.code(0, 5);
        }
        for (int i = 0; i < tail; ++i) b.literal('b');
        b.end();
        std::vector<uint8_t> big(room);
        EXPECT_EQ(PngFast_inflate(b.bytes.data(), b.bytes.size(), big.data(), room, nullptr), 0)
            << c.name << " room " << room;
      }
  }
  {  // A stored block whose NLEN is not LEN's complement.
    const uint8_t stored[] = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y'};
    EXPECT_EQ(PngFast_inflate(stored, sizeof stored, out, 2, nullptr), 1);
    const uint8_t bad[] = {0x01, 0x02, 0x00, 0xFC, 0xFF, 'x', 'y'};
    EXPECT_EQ(PngFast_inflate(bad, sizeof bad, out, 2, nullptr), 0);
    // LEN past the input.
    const uint8_t cut[] = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'x', 'y'};
    EXPECT_EQ(PngFast_inflate(cut, sizeof cut, out, 5, nullptr), 0);
  }
  {  // A truncated zlib stream.
    const std::vector<uint8_t> raw = Sample(5000, 3);
    std::vector<uint8_t> z = Deflate(raw, 6, Z_DEFAULT_STRATEGY);
    z.resize(z.size() / 2);
    std::vector<uint8_t> big(5000);
    EXPECT_EQ(PngFast_inflate(z.data(), z.size(), big.data(), big.size(), nullptr), 0);
  }
}

TEST(PngFastBuildTable, RejectsOverSubscribedAndAcceptsIncompleteCodes) {
  PngFast_init_static_tables();
  uint32_t templates[4] = {kPngFastLiteral | (0u << 16), kPngFastLiteral | (1u << 16), kPngFastLiteral | (2u << 16),
                           kPngFastLiteral | (3u << 16)};
  std::vector<uint32_t> table(kPngFastDistEntries);
  const uint8_t over[4] = {1, 1, 1, 0};
  EXPECT_EQ(PngFast_build_table(over, 4, templates, 8, table.data(), kPngFastDistEntries), 0);
  // One code of length 1: half the first level stays unused (0).
  const uint8_t single[4] = {0, 1, 0, 0};
  ASSERT_EQ(PngFast_build_table(single, 4, templates, 8, table.data(), kPngFastDistEntries), 1);
  EXPECT_EQ(table[0], kPngFastLiteral | (1u << 16) | 1u);
  EXPECT_EQ(table[1], 0u);
  // Codes longer than the first level go through a link: lengths 1, 2, 10, 10.
  const uint8_t deep[4] = {1, 2, 10, 10};
  ASSERT_EQ(PngFast_build_table(deep, 4, templates, 8, table.data(), kPngFastDistEntries), 1);
  // Codes: 0 -> "0", 1 -> "10", 2 -> "1100000000", 3 -> "1100000001"; the
  // first eight bits of the long ones, reversed, are index 0b00000011.
  EXPECT_TRUE(table[3] & kPngFastLink);
  EXPECT_EQ(table[3] & 0xFF, 8u);
  EXPECT_EQ((table[3] >> 12) & 15, 2u);
  const uint32_t start = table[3] >> 16;
  EXPECT_EQ(table[start + 0] >> 16, 2u);
  EXPECT_EQ(table[start + 2] >> 16, 3u);
}

}  // namespace
}  // namespace brim

/*
 * Checks the crate integer, LZ4, half and float codecs against bytes written by hand, by round
 * trips and, where the build enables it, against liblz4, Python and numpy. The codecs build on
 * each other: integer streams are packed into LZ4 frames, and the float forms carry compressed
 * integers, so a fault in an early group can also show up in the later ones. Random inputs use
 * fixed seeds, so a failure repeats. The comparisons with Python exchange data through temporary
 * files and a script's exit status or output.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/crate_codec/crate_codec.h"
#include "support/temp_path.h"

#ifdef BRIM_TEST_LIBLZ4
#include <lz4.h>
#endif

namespace brim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode32(const std::vector<int32_t>& v) {
  Bytes out(BrimUsdCrate_encoded_ints32_size(v.size()));
  out.resize(BrimUsdCrate_encode_ints32(v.data(), v.size(), out.data()));
  return out;
}

// Turns differences back into values; summing unsigned makes an overflow wrap, where a signed sum
// would be undefined. 5, -7, 5, -7 gives 5, -2, 3, -4.
std::vector<int32_t> from_deltas(const std::vector<int32_t>& deltas) {
  std::vector<int32_t> v;
  uint32_t sum = 0;
  for (int32_t d : deltas) v.push_back(int32_t(sum += uint32_t(d)));
  return v;
}

// The coded stream written out by hand from the format: common value,
// 2-bit codes (first value in the lowest bits), payloads.
struct IntCase {
  const char* what;
  std::vector<int32_t> deltas;
  Bytes coded;
};

TEST(UsdCrateInts, CodingTable) {
  // In the third case 0 is the common value and takes code 0, while codes 1, 2 and 3 mean a
  // payload of 1, 2 and 4 bytes. The fifth zero, -128, 127 and -129 share the second code byte,
  // 0x94, and 32768 alone gives 0x03. The payload of -129 is 7F FF, low byte first.
  const IntCase cases[] = {
      {"no values", {}, {0, 0, 0, 0}},
      {"1, 2, 3, ... share the common delta 1", {1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}},
      {"-128, 127, -129 and 32768 take one, one, two and four bytes",
       {0, 0, 0, 0, 0, -128, 127, -129, 32768},
       {0, 0, 0, 0, 0x00, 0x94, 0x03, 0x80, 0x7F, 0x7F, 0xFF, 0x00, 0x80, 0x00, 0x00}},
      {"the tie of 5 and -7 goes to 5", {5, -7, 5, -7}, {5, 0, 0, 0, 0b01'00'01'00, 0xF9, 0xF9}},
  };
  for (const IntCase& c : cases) {
    const std::vector<int32_t> values = from_deltas(c.deltas);
    EXPECT_EQ(encode32(values), c.coded) << c.what;
    std::vector<int32_t> back(values.size());
    // Decodes the hand-written bytes and not the encoder's, so a mistake shared by both sides
    // can't cancel out.
    ASSERT_TRUE(BrimUsdCrate_decode_ints32(c.coded.data(), c.coded.size(), values.size(), back.data())) << c.what;
    EXPECT_EQ(back, values) << c.what;
  }
}

TEST(UsdCrateInts, ShortStreamsFailAndTrailingBytesAreIgnored) {
  // Random values with every code, long enough for the unchecked groups of four.
  std::mt19937 rng(7);
  std::vector<int32_t> values(1001);
  for (auto& v : values) v = int32_t(rng()) >> (rng() % 32);
  Bytes coded = encode32(values);
  std::vector<int32_t> back(values.size());
  ASSERT_TRUE(BrimUsdCrate_decode_ints32(coded.data(), coded.size(), values.size(), back.data()));
  EXPECT_EQ(back, values);
  // One byte less cuts into the last payload. The next check leaves 104 bytes, while the common
  // value and the codes of 1001 values alone take 4 + 251.
  EXPECT_FALSE(BrimUsdCrate_decode_ints32(coded.data(), coded.size() - 1, values.size(), back.data()));
  // Short by the codes themselves, and a count no stream of this size can hold.
  EXPECT_FALSE(BrimUsdCrate_decode_ints32(coded.data(), 4 + 100, values.size(), back.data()));
  // 2^62 values of 4 bytes come to 2^64 bytes, which wraps to 0 in 64 bits, so a check on that
  // product alone would let the count through.
  EXPECT_FALSE(BrimUsdCrate_decode_ints32(coded.data(), coded.size(), uint64_t(1) << 62, back.data()));
  coded.resize(coded.size() + 9, 0xEE);
  EXPECT_TRUE(BrimUsdCrate_decode_ints32(coded.data(), coded.size(), values.size(), back.data()));
  EXPECT_EQ(back, values);
  // Decoding the 4 bytes of an empty stream succeeds.
  const Bytes empty = encode32({});
  EXPECT_TRUE(BrimUsdCrate_decode_ints32(empty.data(), empty.size(), 0, back.data()));
}

TEST(UsdCrateInts, SixtyFourBitStreamsUseTheirWidths) {
  // Common 3; deltas 3, -2 (i16), 70000 (i32), 2^40 (i64), 3; sums wrap at 64 bits.
  Bytes coded = {3, 0, 0, 0, 0, 0, 0, 0, 0b11'10'01'00, 0b00};
  // The 64-bit form has an 8-byte common value, and its codes 1, 2 and 3 mean 2, 4 and 8 bytes,
  // twice the widths of the 32-bit form. 0b11100100 is read from its low bits as common, i16, i32,
  // i64, and the fifth code opens the next byte.
  const int16_t a = -2;
  const int32_t b = 70000;
  const int64_t c = int64_t(1) << 40;
  coded.insert(coded.end(), reinterpret_cast<const uint8_t*>(&a), reinterpret_cast<const uint8_t*>(&a) + 2);
  coded.insert(coded.end(), reinterpret_cast<const uint8_t*>(&b), reinterpret_cast<const uint8_t*>(&b) + 4);
  coded.insert(coded.end(), reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + 8);
  int64_t out[5];
  ASSERT_TRUE(BrimUsdCrate_decode_ints64(coded.data(), coded.size(), 5, out));
  const int64_t want[5] = {3, 1, 70001, 70001 + c, 70004 + c};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]);
  EXPECT_FALSE(BrimUsdCrate_decode_ints64(coded.data(), coded.size() - 1, 5, out));
}

TEST(UsdCrateInts, CompressedRoundTripWithAndWithoutScratch) {
  std::mt19937 rng(11);
  for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(7), uint64_t(100000)}) {
    std::vector<int32_t> values(n);
    for (uint64_t i = 0; i < n; ++i) values[i] = int32_t(i * 3 + rng() % 5);
    Bytes out(BrimUsdCrate_compressed_ints32_bound(n));
    const uint64_t size = BrimUsdCrate_compress_ints32(values.data(), n, out.data(), out.size(), nullptr);
    ASSERT_GT(size, 0u) << n;
    Bytes scratch(BrimUsdCrate_encoded_ints32_size(n));
    EXPECT_EQ(BrimUsdCrate_compress_ints32(values.data(), n, out.data(), out.size(), scratch.data()), size);
    std::vector<int32_t> back(n);
    EXPECT_TRUE(BrimUsdCrate_decompress_ints32(out.data(), size, n, back.data(), nullptr, 0));
    EXPECT_EQ(back, values);
    EXPECT_TRUE(BrimUsdCrate_decompress_ints32(out.data(), size, n, back.data(), scratch.data(), scratch.size()));
    EXPECT_EQ(back, values);
    EXPECT_EQ(BrimUsdCrate_compress_ints32(values.data(), n, out.data(), 1, nullptr), 0u);  // no room for a frame
  }
}

// A block may grow by 1 byte in 255 plus 16, so 1000 gives 1019. Five integers take 2 bytes of
// codes, as 10 bits round up, 20 of payload at full width and 4 for the common value. That makes
// 26, which is then the input of the frame bound.
TEST(UsdCrateLz4, BoundsFollowTheirFormulas) {
  EXPECT_EQ(BrimUsdCrate_lz4_block_bound(1000), 1000u + 3 + 16);
  EXPECT_EQ(BrimUsdCrate_lz4_bound(0x7E000000ull * 2), 0x7E000000ull * 2 + 0x7E000000ull * 2 / 255 + 40 + 37);
  EXPECT_EQ(BrimUsdCrate_encoded_ints32_size(5), 2u + 20 + 4);
  EXPECT_EQ(BrimUsdCrate_compressed_ints32_bound(5), BrimUsdCrate_lz4_bound(26));
}

// LZ4 requires a match to start at least 12 bytes before the end of its block, so the repeats of
// 1, 2, 3, 4 can't be used here. The block is one token, with the literal count in its high half,
// and then the bytes themselves.
TEST(UsdCrateLz4, SmallInputsAreOneLiteralRun) {
  const uint8_t src[12] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  for (uint64_t n = 0; n <= 12; ++n) {
    uint8_t block[64];
    ASSERT_EQ(BrimUsdCrate_lz4_compress_block(src, n, block, sizeof block), 1 + n);
    EXPECT_EQ(block[0], n << 4);
    uint8_t back[12];
    EXPECT_EQ(BrimUsdCrate_lz4_decompress_block(block, 1 + n, back, 12), int64_t(n));
    EXPECT_EQ(std::memcmp(back, src, n), 0);
  }
  uint8_t frame[64];
  // An empty input still makes a frame of 2 bytes, as a size of 0 means failure. Decoding is
  // different: a lone 0 byte gives 0, an empty result, and failure is -1.
  EXPECT_EQ(BrimUsdCrate_lz4_compress(src, 0, frame, sizeof frame), 2u);
  const uint8_t lone_zero = 0;
  EXPECT_EQ(BrimUsdCrate_lz4_decompress(&lone_zero, 1, frame, 0), 0);
  // The output would need only 13 bytes, but a capacity of 27, one under the bound of 28, is
  // refused.
  EXPECT_EQ(BrimUsdCrate_lz4_compress_block(src, 12, frame, 12 + 16 - 1), 0u);  // below the bound
}

struct BadBlock {
  const char* what;
  Bytes bytes;
  uint64_t capacity;
};

TEST(UsdCrateLz4, MalformedBlocksAndFramesFail) {
  // A token holds the literal count in its high half and the match length less 4 in its low half;
  // 15 in either means that more length bytes follow. In the fourth case 0x1F with 0x40 asks for
  // 15 + 64 + 4 = 83 bytes against a capacity of 40. In the third, offset 2 reaches back past the
  // single byte written so far.
  const BadBlock blocks[] = {
      {"empty block", {}, 64},
      {"offset 0", {0x10, 'a', 0x00, 0x00, 0x00}, 64},
      {"offset before the output start", {0x10, 'a', 0x02, 0x00, 0x00}, 64},
      {"match past the capacity", {0x1F, 'a', 0x01, 0x00, 0x40, 0x00}, 40},
      {"no final literal run", {0x10, 'a', 0x01, 0x00}, 64},
      {"literal length extension cut off", {0xF0, 255, 255}, 1 << 20},
      {"literals beyond the input", {0x50, 'a', 'b'}, 64},
      {"literals beyond the capacity", {0x30, 'a', 'b', 'c'}, 2},
      {"match length extension cut off", {0x1F, 'a', 0x01, 0x00, 255}, 1 << 20},
      {"one offset byte", {0x10, 'a', 0x01}, 64},
  };
  for (const BadBlock& b : blocks) {
    // Exactly sized copies, so the sanitizer sees any read past the end.
    std::vector<uint8_t> in(b.bytes);
    std::vector<uint8_t> out(b.capacity);
    EXPECT_EQ(BrimUsdCrate_lz4_decompress_block(in.data(), in.size(), out.data(), out.size()), -1) << b.what;
  }
  // These frames start with the number of chunks, and each chunk with its size as a signed 32-bit
  // integer, low byte first. FF FF FF FF is therefore -1, and 9 asks for more than the 2 bytes
  // that follow.
  const BadBlock frames[] = {
      {"empty frame", {}, 64},
      {"two chunks promised, one present", {2, 2, 0, 0, 0, 0x10, 'a'}, 64},
      {"negative chunk size", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 'a'}, 64},
      {"chunk size beyond the buffer", {1, 9, 0, 0, 0, 0x10, 'a'}, 64},
      {"chunk header cut off", {1, 2, 0}, 64},
  };
  for (const BadBlock& f : frames) {
    std::vector<uint8_t> in(f.bytes);
    std::vector<uint8_t> out(f.capacity);
    EXPECT_EQ(BrimUsdCrate_lz4_decompress(in.data(), in.size(), out.data(), out.size()), -1) << f.what;
  }
  // Two chunks decode into one output; bytes after the last are ignored.
  Bytes two = {2, 2, 0, 0, 0, 0x10, 'a', 3, 0, 0, 0, 0x20, 'b', 'c', 0x77};
  uint8_t out[8];
  ASSERT_EQ(BrimUsdCrate_lz4_decompress(two.data(), two.size(), out, sizeof out), 3);
  EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
}

// Noise leaves the compressor next to nothing to match. It is filled 8 bytes at a time and the
// last n % 8 one by one: 12 bytes take one word, then the second loop starts at 8.
Bytes random_bytes(uint64_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937_64 rng(seed);
  for (uint64_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t r = rng();
    std::memcpy(b.data() + i, &r, 8);
  }
  for (uint64_t i = n / 8 * 8; i < n; ++i) b[i] = uint8_t(rng());
  return b;
}

// Runs of a few words and short repeated phrases, like the integer tables of a crate file.
Bytes repetitive_bytes(uint64_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  uint64_t i = 0;
  while (i < n) {
    const uint64_t run = 1 + rng() % 300;
    const uint8_t a = uint8_t(rng() % 4), c = uint8_t(rng());
    // Within a run the pattern has a period of 3, one c and two a, so a match can reach back 3
    // bytes and overlap what it is still writing.
    for (uint64_t k = 0; k < run && i < n; ++k, ++i) b[i] = (k % 3 == 0) ? c : a;
  }
  return b;
}

// 12 still ends as one literal run, and 64 KiB is one more than the largest offset LZ4 can hold.
// The liblz4 test casts these sizes to int, so new ones have to stay within what that library
// takes.
std::vector<uint64_t> cross_sizes() { return {0, 12, 64 * 1024, 300ull << 20}; }

TEST(UsdCrateLz4, FramesRoundTripAcrossSizes) {
  for (uint64_t n : cross_sizes()) {
    for (int kind = 0; kind < 2; ++kind) {
      const Bytes src = kind ? repetitive_bytes(n, 3) : random_bytes(n, 3);
      Bytes frame(BrimUsdCrate_lz4_bound(n));
      const uint64_t size = BrimUsdCrate_lz4_compress(src.data(), n, frame.data(), frame.size());
      ASSERT_GT(size, 0u);
      Bytes back(n);
      ASSERT_EQ(BrimUsdCrate_lz4_decompress(frame.data(), size, back.data(), back.size()), int64_t(n));
      EXPECT_TRUE(back == src) << n << " kind " << kind;
      if (kind == 1 && n > 1000) {
        EXPECT_LT(size, n / 3);  // repetitive data does shrink
      }
    }
  }
}

#ifdef BRIM_TEST_LIBLZ4
// Works on bare blocks, because the chunk count in front of a frame belongs to the crate format
// and liblz4 doesn't read it.
TEST(UsdCrateLz4, BlocksCrossDecodeWithLibLz4) {
  for (uint64_t n : cross_sizes()) {
    for (int kind = 0; kind < 2; ++kind) {
      const Bytes src = kind ? repetitive_bytes(n, 5) : random_bytes(n, 5);
      Bytes ours(BrimUsdCrate_lz4_block_bound(n));
      const uint64_t size = BrimUsdCrate_lz4_compress_block(src.data(), n, ours.data(), ours.size());
      ASSERT_GT(size, 0u);
      // The spare byte makes data() point at storage even when n is 0; it is cut off before the
      // comparison.
      Bytes back(n + 1);
      EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(ours.data()), reinterpret_cast<char*>(back.data()),
                                    int(size), int(n)),
                int(n));
      back.resize(n);
      EXPECT_TRUE(back == src) << "ours to liblz4, " << n << " kind " << kind;
      Bytes theirs(static_cast<size_t>(LZ4_compressBound(int(n))));
      const int tsize = LZ4_compress_default(reinterpret_cast<const char*>(src.data()),
                                             reinterpret_cast<char*>(theirs.data()), int(n), int(theirs.size()));
      ASSERT_GT(tsize, 0);
      Bytes mine(n);
      EXPECT_EQ(BrimUsdCrate_lz4_decompress_block(theirs.data(), uint64_t(tsize), mine.data(), mine.size()),
                int64_t(n));
      EXPECT_TRUE(mine == src) << "liblz4 to ours, " << n << " kind " << kind;
    }
  }
}

// The stream closes on return, so the file is complete before the script starts.
void write_file(const std::string& path, const uint8_t* data, uint64_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

TEST(UsdCrateLz4, BlocksCrossDecodeWithPythonLz4) {
  const std::string data = ::brim::test::Temp_path("usd_lz4_data.bin"), ours = ::brim::test::Temp_path("usd_lz4_ours.bin"),
                    theirs = ::brim::test::Temp_path("usd_lz4_theirs.bin");
  for (uint64_t n : cross_sizes()) {
    for (int kind = 0; kind < 2; ++kind) {
      const Bytes src = kind ? repetitive_bytes(n, 9) : random_bytes(n, 9);
      Bytes block(BrimUsdCrate_lz4_block_bound(n));
      const uint64_t size = BrimUsdCrate_lz4_compress_block(src.data(), n, block.data(), block.size());
      write_file(data, src.data(), n);
      write_file(ours, block.data(), size);
      const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/usd/oracle/lz4_cross.py " +
                              data + " " + ours + " " + theirs;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << n << " kind " << kind;
      std::ifstream f(theirs, std::ios::binary);
      const Bytes their_block((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      Bytes back(n);
      EXPECT_EQ(BrimUsdCrate_lz4_decompress_block(their_block.data(), their_block.size(), back.data(), n),
                int64_t(n));
      EXPECT_TRUE(back == src) << n << " kind " << kind;
    }
  }
  std::remove(data.c_str());
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
}
#endif

uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// 65504 is the largest finite half, and 65520 lies midway to 65536, so it rounds to infinity.
// 2^-24 is the smallest half above 0; 2^-25 is a tie that goes to the even 0, and a hair more goes
// to 1. 1 + 3 * 2^-11 lies midway between 0x3C01 and 0x3C02 and takes the even one.
TEST(UsdCrateHalf, KnownValues) {
  const struct {
    float f;
    uint16_t h;
  } to_half[] = {
      {65504.0f, 0x7BFF},        {65520.0f, 0x7C00},         {1.0f, 0x3C00},
      {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0000}, {-0.0f, 0x8000},
      {-std::nanf(""), 0xFE00},  {INFINITY, 0x7C00},         {1e10f, 0x7C00},
      {std::ldexp(1.0f, -25) * 1.0000001f, 0x0001}, {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie to even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
  };
  for (const auto& c : to_half) EXPECT_EQ(BrimUsdCrate_float_to_half(c.f), c.h) << c.f;
  EXPECT_EQ(BrimUsdCrate_half_to_float(0x0001), std::ldexp(1.0f, -24));
  const float nan = BrimUsdCrate_half_to_float(0x7C01);
  EXPECT_TRUE(std::isnan(nan));
  // A half has 10 mantissa bits and a float 23, so the lowest payload bit moves up 13 places.
  EXPECT_EQ(float_bits(nan) & (1u << 13), 1u << 13);
}

#ifdef BRIM_TEST_PYTHON_ORACLES
TEST(UsdCrateHalf, AllHalvesAndRandomFloatsAgreeWithNumpy) {
  std::mt19937 rng(16);
  std::vector<uint32_t> floats;
  for (int i = 0; i < 200000; ++i) {
    // Three draws in four keep their sign and mantissa but get an exponent field of 100 to 149,
    // that is 2^-27 to 2^22, which runs past both ends of the half range.
    uint32_t b = rng();
    // Most draws land near the half range, so rounding and subnormals are hit often.
    if (i % 4) b = (b & 0x807FFFFFu) | uint32_t(100 + rng() % 50) << 23;
    floats.push_back(b);
  }
  const std::string in = ::brim::test::Temp_path("usd_half_in.txt");
  {
    std::ofstream f(in);
    for (uint32_t b : floats) f << b << "\n";
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/usd/oracle/half_table.py < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The script's output has two parts that have to be read in this order: 65536 lines for the
  // halves, then one for each float in the file.
  for (uint32_t h = 0; h < 65536; ++h) {
    unsigned long want = 0;
    ASSERT_EQ(std::fscanf(p, "%lu", &want), 1);
    const float f = BrimUsdCrate_half_to_float(uint16_t(h));
    ASSERT_EQ(float_bits(f), uint32_t(want)) << h;
    const uint16_t back = BrimUsdCrate_float_to_half(f);
    if (std::isnan(f)) {
      EXPECT_EQ(back, (h & 0x8000) | 0x7E00);
    } else {
      EXPECT_EQ(back, h);
    }
  }
  for (uint32_t b : floats) {
    unsigned long want = 0;
    // The line is read even when the float turns out to be a NaN; leaving it in the pipe would
    // shift every later answer by one.
    ASSERT_EQ(std::fscanf(p, "%lu", &want), 1);
    float f;
    std::memcpy(&f, &b, 4);
    if (std::isnan(f)) continue;  // numpy keeps NaN payloads; ours are dropped on purpose
    ASSERT_EQ(BrimUsdCrate_float_to_half(f), uint16_t(want)) << b;
  }
  EXPECT_EQ(pclose(p), 0);
}
#endif

Bytes compressed_ints(const std::vector<int32_t>& v) {
  Bytes out(BrimUsdCrate_compressed_ints32_bound(v.size()));
  out.resize(BrimUsdCrate_compress_ints32(v.data(), v.size(), out.data(), out.size(), nullptr));
  return out;
}

void put_u64(Bytes* b, uint64_t v) { b->insert(b->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); }

TEST(UsdCrateFloats, IntegerAndTableForms) {
  const std::vector<int32_t> ints = {-3, 0, 7, 65504, 100000};
  // This form is the tag i, the compressed size in 8 bytes, then the compressed integers.
  Bytes i_form = {'i'};
  const Bytes c = compressed_ints(ints);
  put_u64(&i_form, c.size());
  i_form.insert(i_form.end(), c.begin(), c.end());
  double d[5];
  float f[5];
  uint16_t h[5];
  ASSERT_TRUE(BrimUsdCrate_decode_doubles(i_form.data(), i_form.data() + i_form.size(), 5, d));
  ASSERT_TRUE(BrimUsdCrate_decode_floats(i_form.data(), i_form.data() + i_form.size(), 5, f));
  ASSERT_TRUE(BrimUsdCrate_decode_halfs(i_form.data(), i_form.data() + i_form.size(), 5, h));
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(d[k], double(ints[k]));
    EXPECT_EQ(f[k], float(ints[k]));
  }
  EXPECT_EQ(h[0], 0xC200);  // -3
  EXPECT_EQ(h[3], 0x7BFF);
  EXPECT_EQ(h[4], 0x7C00);  // past the half range
  EXPECT_FALSE(BrimUsdCrate_decode_doubles(i_form.data(), i_form.data() + i_form.size() - 1, 5, d));

  // 't': a table of 3 floats and indexes into it; the index 3 is one too far.
  auto t_form = [](const std::vector<int32_t>& indexes) {
    // After the tag come the table length in 4 bytes, the values, and the indexes packed as in the
    // i form.
    Bytes b = {'t', 3, 0, 0, 0};
    for (float v : {0.5f, -2.0f, 8.25f}) b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    const Bytes ci = compressed_ints(indexes);
    put_u64(&b, ci.size());
    b.insert(b.end(), ci.begin(), ci.end());
    return b;
  };
  // Read again below as doubles, the table of 3 would span 24 bytes rather than 12 and swallow the
  // size prefix of the indexes.
  const Bytes good = t_form({2, 0, 1, 1});
  ASSERT_TRUE(BrimUsdCrate_decode_floats(good.data(), good.data() + good.size(), 4, f));
  EXPECT_EQ(f[0], 8.25f);
  EXPECT_EQ(f[1], 0.5f);
  EXPECT_EQ(f[3], -2.0f);
  const Bytes bad = t_form({2, 3});
  EXPECT_FALSE(BrimUsdCrate_decode_floats(bad.data(), bad.data() + bad.size(), 2, f));
  // The table size must fit what follows.
  EXPECT_FALSE(BrimUsdCrate_decode_doubles(good.data(), good.data() + good.size(), 4, d));

  Bytes empty = {'t', 0, 0, 0, 0};
  const Bytes none = compressed_ints({});
  put_u64(&empty, none.size());
  empty.insert(empty.end(), none.begin(), none.end());
  EXPECT_TRUE(BrimUsdCrate_decode_floats(empty.data(), empty.data() + empty.size(), 0, f));
  // With a count of 0 there is nothing to decode, yet an unknown tag and a missing one both fail.
  const uint8_t other = 'x';
  EXPECT_FALSE(BrimUsdCrate_decode_floats(&other, &other + 1, 0, f));
  EXPECT_FALSE(BrimUsdCrate_decode_floats(&other, &other, 0, f));
  // A hostile count fails before anything the size of it is allocated.
  EXPECT_FALSE(BrimUsdCrate_decode_floats(good.data(), good.data() + good.size(), uint64_t(1) << 62, f));
}

}  // namespace
}  // namespace brim

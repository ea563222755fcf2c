// The crate writer's integer-array coding and byte hash against an
// independent Python port, and the coding read back by the shared decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/crate_codec/crate_codec.h"

#if defined(BRIM_TEST_LIBLZ4)
#include <lz4.h>
#endif

namespace brim {
namespace {

inline ::testing::Environment* const kCrateScratchCleanup = brim::test::RemoveScratchAtExit(
    ::testing::TempDir(), "usdw_crate_" + std::to_string(Os_process_id()) + "_");

std::string CrateFolder(const std::string& name) {
  std::string dir = ::testing::TempDir() + "usdw_crate_" + std::to_string(Os_process_id()) + "_" + name;
  for (char& c : dir)
    if (c == '\\') c = '/';
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> Encode(const std::vector<int32_t>& v) {
  std::vector<uint8_t> out(BrimUsdCrate_encoded_ints32_size(v.size()));
  out.resize(BrimUsdCrate_encode_int_array(v.data(), v.size(), out.data()));
  return out;
}

int32_t CommonOf(const std::vector<uint8_t>& coded) {
  int32_t c;
  std::memcpy(&c, coded.data(), 4);
  return c;
}

// Arrays with a known common value: the window, ties to the larger delta,
// and the 1023 default when every delta lies outside [-1024, 1023].
TEST(UsdwCrateIntArray, CommonValueFromTheWindow) {
  struct Case {
    const char* name;
    std::vector<int32_t> values;
    int32_t common;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"constant step 3", {3, 6, 9, 12}, 3},
      {"most frequent", {1, 2, 4, 6, 7}, 1},  // deltas 1, 1, 2, 2, 1
      {"frequent beyond window", {1024, 2048, 2049}, 1},  // 1024 lies outside
      {"outside window", {5000, 10000, 15000}, 1023},
      {"window edge low", {-1024, -2048, -3072, 0}, -1024},
      {"window edge high", {1022, 2045, 3068, 3069}, 1023},  // 1023 counted, not defaulted
      {"wraps", {INT32_MAX, INT32_MIN, INT32_MIN + 1}, 1},  // deltas MAX, 1, 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> coded = Encode(c.values);
    EXPECT_EQ(CommonOf(coded), c.common);
    std::vector<int32_t> back(c.values.size());
    ASSERT_EQ(BrimUsdCrate_decode_ints32(coded.data(), coded.size(), back.size(), back.data()), 1);
    EXPECT_EQ(back, c.values);
  }
}

TEST(UsdwCrateIntArray, TiesTakeTheLargerDelta) {
  // Deltas 2, 2, 7, 7: counts tie, 7 wins; the payloads of the 2s are int8s.
  const std::vector<uint8_t> coded = Encode({2, 4, 11, 18});
  EXPECT_EQ(CommonOf(coded), 7);
  EXPECT_EQ(coded.size(), 4u + 1 + 2);
  EXPECT_EQ(coded[4], 0x05);  // codes 1, 1, 0, 0
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
std::vector<uint8_t> RunOracle(const std::string& dir, const std::string& mode, const void* data, size_t n) {
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  std::ofstream(in, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
  const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_USDW_CRATE_DIR + "/oracle/crate_oracle.py " +
                              mode + " " + in + " " + out + " > " + dir + "/log.txt 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(dir + "/log.txt");
  const std::string bytes = ReadAll(out);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(UsdwCrateIntArray, MatchesThePythonPortOnRandomAndSteppedArrays) {
  const std::string dir = CrateFolder("ints");
  std::mt19937 rng(1033);
  std::vector<std::vector<int32_t>> arrays;
  for (int k = 0; k < 6; ++k) {
    // Mixed widths: small, 16-bit and 32-bit deltas, some windows empty.
    std::vector<int32_t> v(1 + rng() % 5000);
    const uint32_t spread = std::vector<uint32_t>{8, 3000, 70000, 0xffffffffu, 2048, 40}[k];
    for (int32_t& x : v) x = int32_t(uint32_t(rng() % spread) - spread / 2);  // wraps for the full range
    arrays.push_back(v);
  }
  for (int32_t step : {1, -1, 1023, 1024, -1025, 40000}) {
    std::vector<int32_t> v(777);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(i) * step + (i % 50 == 0 ? 5 : 0);
    arrays.push_back(v);
  }
  for (const std::vector<int32_t>& v : arrays) {
    const std::vector<uint8_t> coded = Encode(v);
    EXPECT_EQ(coded, RunOracle(dir, "ints", v.data(), v.size() * 4)) << v.size();
    std::vector<int32_t> back(v.size());
    ASSERT_EQ(BrimUsdCrate_decode_ints32(coded.data(), coded.size(), back.size(), back.data()), 1);
    EXPECT_EQ(back, v);
    // The sections' codec picks its own common value; the decoder reads both.
    std::vector<uint8_t> shared(BrimUsdCrate_encoded_ints32_size(v.size()));
    shared.resize(BrimUsdCrate_encode_ints32(v.data(), v.size(), shared.data()));
    ASSERT_EQ(BrimUsdCrate_decode_ints32(shared.data(), shared.size(), back.size(), back.data()), 1);
    EXPECT_EQ(back, v);
  }
}

TEST(UsdwCrateHash, MatchesThePythonPort) {
  const std::string dir = CrateFolder("hash");
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 7, 8, 9, 16, 31, 1000}) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    const std::vector<uint8_t> want = RunOracle(dir, "hash", bytes.data(), n);
    ASSERT_EQ(want.size(), 8u);
    uint64_t h;
    std::memcpy(&h, want.data(), 8);
    EXPECT_EQ(BrimUsdCrate_hash_bytes(bytes.data(), n), h) << n;
  }
}
#endif

uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

TEST(UsdwCrateIntArray, SmallArraysFrameAsOneBlockThatTheReaderDecodes) {
  for (size_t n : {0, 1, 16, 5000}) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int32_t(i * i % 977) - 400;
    std::vector<uint8_t> framed;
    ASSERT_TRUE(BrimUsdCrate_compress_int_array(v.data(), n, true, &framed));
    ASSERT_GE(framed.size(), 17u);
    EXPECT_EQ(U64At(framed, 0), n);
    EXPECT_EQ(U64At(framed, 8), framed.size() - 16);
    EXPECT_EQ(framed[16], 0);  // one block
    std::vector<int32_t> back(n);
    ASSERT_EQ(BrimUsdCrate_decompress_ints32(framed.data() + 16, framed.size() - 16, n, back.data(), nullptr, 0), 1);
    EXPECT_EQ(back, v);
  }
}

// A coding past 4 MiB is cut into k equal chunks, each an LZ4 block of its
// own; the serial and parallel framings are the same bytes.
TEST(UsdwCrateIntArray, LargeArraysFrameInChunksWorkerCount) {
  const uint64_t n = 2000000;  // random deltas: about 8.5 MB of coding, k = 3
  std::vector<int32_t> v(n);
  std::mt19937 rng(5);
  for (int32_t& x : v) x = int32_t(rng());
  std::vector<uint8_t> coded(BrimUsdCrate_encoded_ints32_size(n));
  coded.resize(BrimUsdCrate_encode_int_array(v.data(), n, coded.data()));
  const uint64_t k = (coded.size() + 4194303) / 4194304;
  ASSERT_EQ(k, 3u);
  std::vector<uint8_t> serial, parallel;
  ASSERT_TRUE(BrimUsdCrate_compress_int_array(v.data(), n, true, &serial));
  ASSERT_TRUE(BrimUsdCrate_compress_int_array(v.data(), n, false, &parallel));
  EXPECT_EQ(serial, parallel);
  EXPECT_EQ(U64At(serial, 8), serial.size() - 16);
  ASSERT_EQ(serial[16], k);
  std::vector<int32_t> back(n);
  ASSERT_EQ(BrimUsdCrate_decompress_ints32(serial.data() + 16, serial.size() - 16, n, back.data(), nullptr, 0), 1);
  EXPECT_EQ(back, v);
#if defined(BRIM_TEST_LIBLZ4)
  const uint64_t f = (coded.size() + k - 1) / k;
  size_t at = 17;
  std::vector<uint8_t> joined;
  for (uint64_t j = 0; j < k; ++j) {
    int32_t length;
    std::memcpy(&length, serial.data() + at, 4);
    at += 4;
    const uint64_t want = std::min<uint64_t>(f, coded.size() - j * f);
    std::vector<char> chunk(want);
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(serial.data() + at), chunk.data(), length,
                                  int(want)),
              int(want))
        << j;
    joined.insert(joined.end(), chunk.begin(), chunk.end());
    at += size_t(length);
  }
  EXPECT_EQ(at, serial.size());
  EXPECT_EQ(joined, coded);
#endif
}

// Arrays of several million values are coded in blocks on the pool: the
// common value is counted over all blocks (a tie between two blocks'
// favourites still goes to the larger delta) and every block's payloads
// land where the serial coding puts them.
TEST(UsdwCrateIntArray, BlockCodingEqualsTheSerialCodingWorkerCount) {
  const uint64_t n = 3 * 1048576 + 13;  // a short last block, not a multiple of 4
  struct Case {
    const char* name;
    std::function<int32_t(uint64_t, std::mt19937&)> value;
  } cases[] = {
      {"random", [](uint64_t, std::mt19937& g) { return int32_t(g()); }},
      {"steps of 3 with a wide stretch",
       [](uint64_t i, std::mt19937& g) { return i % 1000000 < 999000 ? int32_t(3 * i) : int32_t(g() % 100000); }},
      // Deltas 7 in the first half, -2 in the second: equal totals, 7 wins.
      {"tie across blocks", [](uint64_t i, std::mt19937&) {
         const uint64_t h = n / 2;
         return i < h ? int32_t(7 * i) : int32_t(7 * h - 2 * (i - h));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 g(11);
    std::vector<int32_t> v(n);
    for (uint64_t i = 0; i < n; ++i) v[i] = c.value(i, g);
    std::vector<uint8_t> serial, parallel;
    ASSERT_TRUE(BrimUsdCrate_compress_int_array(v.data(), n, true, &serial));
    ASSERT_TRUE(BrimUsdCrate_compress_int_array(v.data(), n, false, &parallel));
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_TRUE(serial == parallel);
    std::vector<int32_t> back(n);
    ASSERT_EQ(BrimUsdCrate_decompress_ints32(parallel.data() + 16, parallel.size() - 16, n, back.data(), nullptr, 0), 1);
    EXPECT_TRUE(back == v);
  }
  // The tie case's common value, from the serial coding.
  std::vector<int32_t> v(n);
  for (uint64_t i = 0, h = n / 2; i < n; ++i) v[i] = i < h ? int32_t(7 * i) : int32_t(7 * h - 2 * (i - h));
  EXPECT_EQ(CommonOf(Encode(v)), 7);
}

TEST(UsdwCrateReps, InlineRepAndPackedBytes) {
  EXPECT_EQ(BrimUsdCrate_inline_rep(24, 0xffff123456789abcULL), 0x4018123456789abcULL);
  const int8_t v[4] = {-1, 0, 127, -128};
  EXPECT_EQ(BrimUsdCrate_pack_int8s(v, 4), 0x807f00ffULL);
  EXPECT_EQ(BrimUsdCrate_pack_int8s(v, 1), 0xffULL);
}

}  // namespace
}  // namespace brim

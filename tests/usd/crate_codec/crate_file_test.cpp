#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/crate_codec/crate_codec.h"
#include "usd/tables/tables.h"

namespace brim {
namespace {

#ifdef BRIM_TEST_PYTHON_ORACLES
template <typename T>
T at(const std::vector<uint8_t>& b, uint64_t off) {
  T v{};
  if (off + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

std::string hex(const std::string& s) {
  std::string out;
  char h[3];
  for (unsigned char c : s) {
    std::snprintf(h, 3, "%02x", c);
    out += h;
  }
  return out.empty() ? "-" : out;
}

// TOKENS and FIELDS of a crate 0.8.0 file decoded with our codecs and our
// token table, beside a decoder written with struct and python3-lz4.
TEST(UsdCrateFile, TokensAndFieldsOfARealFileAgreeWithPythonDecoder) {
  const std::string path = std::string(BRIM_USD_TESTDATA) + "/full_assets/OpenChessSet/assets/Rook/Rook_geom.usd";
  std::ifstream f(path, std::ios::binary);
  if (!f) GTEST_SKIP() << "no test data at " << path;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(std::memcmp(file.data(), "PXR-USDC", 8), 0);

  std::vector<std::string> lines;
  {
    const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/usd/oracle/crate_sections.py " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf, std::strcspn(buf, "\n"));
    ASSERT_EQ(pclose(p), 0);
  }
  std::vector<std::string> ours;
  ours.push_back("version " + std::to_string(file[8]) + "." + std::to_string(file[9]) + "." + std::to_string(file[10]));
  EXPECT_EQ(ours[0], "version 0.8.0");

  const uint64_t toc = at<uint64_t>(file, 16);
  auto section = [&](const char* name) {
    const uint64_t count = at<uint64_t>(file, toc);
    for (uint64_t i = 0; i < count; ++i) {
      char n[17] = {};
      std::memcpy(n, file.data() + toc + 8 + 32 * i, 16);
      if (std::strcmp(n, name) == 0) return at<uint64_t>(file, toc + 8 + 32 * i + 16);
    }
    return uint64_t(0);
  };

  auto tables = std::make_unique<BrimUsdTables>();
  BrimUsdTokens_init(&tables->tokens);
  const uint64_t tokens_at = section("TOKENS");
  const uint64_t count = at<uint64_t>(file, tokens_at), text_size = at<uint64_t>(file, tokens_at + 8),
                 z = at<uint64_t>(file, tokens_at + 16);
  std::vector<uint8_t> texts(text_size);
  ASSERT_EQ(BrimUsdCrate_lz4_decompress(file.data() + tokens_at + 24, z, texts.data(), texts.size()),
            int64_t(text_size));
  const char* t = reinterpret_cast<const char*>(texts.data());
  for (uint64_t i = 0; i < count; ++i) {
    const size_t n = std::strlen(t);
    const uint32_t id = BrimUsdTokens_intern(&tables->tokens, t, n);
    uint32_t length;
    const char* stored = BrimUsdTokens_text(&tables->tokens, id, &length);
    ours.push_back("token " + hex(std::string(stored, length)));
    t += n + 1;
  }

  const uint64_t fields_at = section("FIELDS");
  const uint64_t fields = at<uint64_t>(file, fields_at);
  const uint64_t names_size = at<uint64_t>(file, fields_at + 8);
  std::vector<int32_t> names(fields);
  ASSERT_TRUE(BrimUsdCrate_decompress_ints32(file.data() + fields_at + 16, names_size, fields, names.data(), nullptr, 0));
  const uint64_t reps_at = fields_at + 16 + names_size;
  std::vector<uint64_t> reps(fields);
  ASSERT_EQ(BrimUsdCrate_lz4_decompress(file.data() + reps_at + 8, at<uint64_t>(file, reps_at),
                                        reinterpret_cast<uint8_t*>(reps.data()), fields * 8),
            int64_t(fields * 8));
  for (uint64_t i = 0; i < fields; ++i) {
    ours.push_back("field " + std::to_string(uint32_t(names[i])) + " " + std::to_string(reps[i]));
  }
  EXPECT_EQ(ours, lines);
  EXPECT_GT(fields, 0u);
  BrimUsdTokens_free(&tables->tokens);
}
#endif

}  // namespace
}  // namespace brim

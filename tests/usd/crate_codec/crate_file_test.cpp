/*
 * Decodes a real crate file with the project's codecs and compares the result with what Python
 * scripts print for the same file. Both tests render their values as text in the scripts' format
 * and compare whole vectors, so order and count matter as well as content. CrateSections::read has
 * to run first: it supplies the value representations both tests walk and the token ids that the
 * second test installs as the layer's token map. The tests are compiled when
 * BRIM_TEST_PYTHON_ORACLES is defined, and they skip when the data file cannot be opened.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/tables/tables.h"

namespace brim {
namespace {

#ifdef BRIM_TEST_PYTHON_ORACLES
template <typename T>
T at(const std::vector<uint8_t>& b, uint64_t off) {
  // Copied with memcpy because file offsets need not be aligned for T. When the value does not fit
  // in the buffer, v stays zero.
  T v{};
  if (off + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

std::string hex_bytes(const std::string& s) {
  std::string out;
  char h[3];
  // The unsigned type matters: a signed 0xE9 would be widened and printed as ffffffe9, which the
  // three-byte buffer cuts to "ff".
  for (unsigned char c : s) {
    std::snprintf(h, 3, "%02x", c);
    out += h;
  }
  return out;
}

std::string hex(const std::string& s) {
  const std::string out = hex_bytes(s);
  // The dash keeps a second column on the line of an empty token.
  return out.empty() ? "-" : out;
}

std::string rook_path() {
  return std::string(BRIM_USD_TESTDATA) + "/full_assets/OpenChessSet/assets/Rook/Rook_geom.usd";
}

// The lines an oracle script of tests/usd/oracle prints for a file.
std::vector<std::string> oracle_lines(const char* script, const std::string& file) {
  std::vector<std::string> lines;
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/usd/oracle/" + script + " " + file;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  // fgets takes at most 65535 characters per call, so a printed line has to fit in that to stay
  // one entry. The newline is cut off by strcspn.
  char buf[1 << 16];
  while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf, std::strcspn(buf, "\n"));
  // A script that exits with an error adds a line our side does not produce, so the comparison
  // fails even if its output up to then was right.
  if (pclose(p) != 0) lines.push_back("<oracle failed>");
  return lines;
}

// A crate file's TOKENS interned in a token table and its FIELDS' name
// indexes and value representations, through our codecs.
struct CrateSections {
  std::unique_ptr<BrimUsdTables> tables = std::make_unique<BrimUsdTables>();
  // In file order, so a token index stored in the crate is translated by token_ids[index]. The ids
  // have meaning only with the table above.
  std::vector<uint32_t> token_ids;
  // Parallel to reps: names[i] and reps[i] belong to field i.
  std::vector<int32_t> names;
  std::vector<uint64_t> reps;

  CrateSections() { EXPECT_TRUE(BrimUsdTokens_init(&tables->tokens)); }
  ~CrateSections() { BrimUsdTokens_free(&tables->tokens); }
  std::string text(uint32_t id) const {
    uint32_t length;
    const char* t = BrimUsdTokens_text(&tables->tokens, id, &length);
    return std::string(t, length);
  }

  // Fills the members instead of returning a result, because ASSERT macros need a void function. A
  // failed one leaves this method but not the calling test.
  void read(const std::vector<uint8_t>& file) {
    // Byte 16 holds the offset of the table of contents: a u64 count, then 32-byte entries with a
    // 16-byte name and the section's u64 start. Entry 1 has its name at toc + 40 and its start at
    // toc + 56.
    const uint64_t toc = at<uint64_t>(file, 16);
    auto section = [&](const char* name) {
      const uint64_t count = at<uint64_t>(file, toc);
      for (uint64_t i = 0; i < count; ++i) {
        // One byte more than a name, so a name that fills all 16 bytes is still terminated for
        // strcmp.
        char n[17] = {};
        std::memcpy(n, file.data() + toc + 8 + 32 * i, 16);
        if (std::strcmp(n, name) == 0) return at<uint64_t>(file, toc + 8 + 32 * i + 16);
      }
      // The cast keeps both returns of the lambda at one type, which return type deduction
      // requires.
      return uint64_t(0);
    };
    // Three u64 values open the section: token count, decompressed size and compressed size. The
    // LZ4 data starts 24 bytes in.
    const uint64_t tokens_at = section("TOKENS");
    const uint64_t count = at<uint64_t>(file, tokens_at), text_size = at<uint64_t>(file, tokens_at + 8),
                   z = at<uint64_t>(file, tokens_at + 16);
    std::vector<uint8_t> texts(text_size);
    ASSERT_EQ(BrimUsdCrate_lz4_decompress(file.data() + tokens_at + 24, z, texts.data(), texts.size()),
              int64_t(text_size));
    const char* t = reinterpret_cast<const char*>(texts.data());
    for (uint64_t i = 0; i < count; ++i) {
      const size_t n = std::strlen(t);
      token_ids.push_back(BrimUsdTokens_intern(&tables->tokens, t, n));
      // Texts lie back to back, each ended by a zero byte. An empty token still takes that byte
      // and gets an entry, which keeps positions equal to crate indexes.
      t += n + 1;
    }

    const uint64_t fields_at = section("FIELDS");
    const uint64_t fields = at<uint64_t>(file, fields_at);
    const uint64_t names_size = at<uint64_t>(file, fields_at + 8);
    names.resize(fields);
    ASSERT_TRUE(
        BrimUsdCrate_decompress_ints32(file.data() + fields_at + 16, names_size, fields, names.data(), nullptr, 0));
    // The compressed representations follow the compressed names directly, behind a u64 size of
    // their own.
    const uint64_t reps_at = fields_at + 16 + names_size;
    reps.resize(fields);
    ASSERT_EQ(BrimUsdCrate_lz4_decompress(file.data() + reps_at + 8, at<uint64_t>(file, reps_at),
                                          reinterpret_cast<uint8_t*>(reps.data()), fields * 8),
              int64_t(fields * 8));
  }
};

uint64_t fnv1a(const uint8_t* p, uint64_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  // With n of 0 the pointer is not read and the start value comes back, so an empty array with
  // null data still has a hash to compare.
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// TOKENS and FIELDS of a crate 0.8.0 file decoded with our codecs and our
// token table, beside a decoder written with struct and python3-lz4.
TEST(UsdCrateFile, TokensAndFieldsOfARealFileAgreeWithPythonDecoder) {
  const std::string path = rook_path();
  std::ifstream f(path, std::ios::binary);
  if (!f) GTEST_SKIP() << "no test data at " << path;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(std::memcmp(file.data(), "PXR-USDC", 8), 0);
  const std::vector<std::string> lines = oracle_lines("crate_sections.py", path);

  std::vector<std::string> ours;
  ours.push_back("version " + std::to_string(file[8]) + "." + std::to_string(file[9]) + "." + std::to_string(file[10]));
  EXPECT_EQ(ours[0], "version 0.8.0");
  CrateSections crate;
  crate.read(file);
  for (uint32_t id : crate.token_ids) ours.push_back("token " + hex(crate.text(id)));
  for (size_t i = 0; i < crate.reps.size(); ++i) {
    ours.push_back("field " + std::to_string(uint32_t(crate.names[i])) + " " + std::to_string(crate.reps[i]));
  }
  EXPECT_EQ(ours, lines);
  // Keeps the test from passing on a file in which both decoders found no fields.
  EXPECT_GT(crate.reps.size(), 0u);
}

// Every field value of the same file through BrimUsdCrate_read_value, its
// arrays through the layer's array reading (compressed integer arrays and
// plain float vectors), beside a struct and python3-lz4 value decoder.
TEST(UsdCrateFile, FieldValuesOfARealFileAgreeWithPythonDecoder) {
  const std::string path = rook_path();
  std::ifstream f(path, std::ios::binary);
  if (!f) GTEST_SKIP() << "no test data at " << path;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<std::string> lines = oracle_lines("crate_field_values.py", path);
  CrateSections crate;
  crate.read(file);

  BrimUsdLayer layer;
  BrimUsdLayer_init(&layer);
  // The layer gets a pointer into the vector, so file has to outlive the layer.
  layer.crate_bytes = file.data();
  layer.crate_size = file.size();
  layer.crate_version = 0x800;
  // Decoded tokens come out as ids of crate.tables, which is why they are turned back into text
  // through crate.text below.
  layer.crate_token_map = crate.token_ids;
  const BrimUsdCrateReader reader = BrimUsdCrate_reader_of_layer(&layer);
  std::vector<std::string> ours;
  for (size_t i = 0; i < crate.reps.size(); ++i) {
    const uint32_t type = BrimUsdRep_type(crate.reps[i]);
    BrimUsdFieldValue v;
    // Stays as it is when the value or its array cannot be read, or when its kind has no branch
    // below.
    std::string line = "other " + std::to_string(type);
    if (BrimUsdCrate_read_value(&reader, crate.reps[i], &v, &layer.arena, 0)) {
      if (v.kind == kBrimUsdValueCrateArray) {
        BrimUsdArrayView view;
        if (BrimUsdLayer_read_crate_array(&layer, &v, &view)) {
          const uint64_t bytes = view.count * BrimUsdCrate_value_type(type).element_bytes;
          line = "array " + std::to_string(type) + " " + std::to_string(view.count) + " " +
                 std::to_string(fnv1a(static_cast<const uint8_t*>(view.data), bytes));
        }
      } else if (v.kind == kBrimUsdValueInline && (type == kBrimUsdTypeToken || type == kBrimUsdTypeAssetPath)) {
        // Compared as text, since our ids need not equal the script's numbering. hex_bytes gives
        // nothing for an empty text, unlike the dash of the token lines in the test above.
        line = "token " + hex_bytes(crate.text(uint32_t(v.payload.bits)));
      } else if (v.kind == kBrimUsdValueInline) {
        line = "inline " + std::to_string(type) + " " + std::to_string(v.payload.bits);
      } else if (v.kind == kBrimUsdValueBlock) {
        line = "block";
      } else if (v.kind == kBrimUsdValueArray && type == kBrimUsdTypeTokenVector) {
        line = "tokens ";
        const auto* ids = static_cast<const uint32_t*>(v.payload.pointer);
        for (uint32_t k = 0; k < v.count; ++k) line += (k ? "," : "") + hex_bytes(crate.text(ids[k]));
      }
    }
    ours.push_back("value " + std::to_string(i) + " " + line);
  }
  EXPECT_EQ(ours, lines);
  BrimUsdLayer_close(&layer);
}
#endif

}  // namespace
}  // namespace brim

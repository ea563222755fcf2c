// A crate file assembled section by section in a test: a valid two-path
// layer by default, with every count, version and section open to change so
// one case can break one thing. The LZ4 frames come from the crate codecs;
// what the cases check is the reader's answer, never those bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"

namespace brim {

// The lists work in groups that run in step: field_names with field_reps, the three path_ lists,
// the three rec_ lists. Each section stores one count, taken from one list of its group, so a case
// that lengthens one list has to lengthen the others too.
struct CrateImage {
  uint8_t version[3] = {0, 8, 0};
  // The length 4 is given because the text holds NULs; without it the string would end after the
  // a.
  std::string token_text = std::string("a\0b\0", 4);
  uint64_t token_count = 2;
  // An index into the tokens, so the one string is b.
  std::vector<uint32_t> strings = {1};
  std::vector<int32_t> field_names = {1, 1};
  // The type sits from bit 48 up, and the value itself is in the low bits: 5 for the root's field
  // and 7 for that of /a.
  std::vector<uint64_t> field_reps = {(uint64_t(kBrimUsdTypeInt) << 48) | kBrimUsdRepInlined | 5,
                                      (uint64_t(kBrimUsdTypeInt) << 48) | kBrimUsdRepInlined | 7};
  // Runs of field indexes, each closed by -1. A record names the position where its run starts, so
  // 0 leads to field 0 and 2 to field 1.
  std::vector<int32_t> field_sets = {0, -1, 1, -1};
  uint64_t path_count = 2;
  std::vector<int32_t> path_indexes = {0, 1};
  std::vector<int32_t> path_elements = {0, 0};  // the root's is not read; /a
  // -1 makes the next entry a child of this one; -2 ends the chain.
  std::vector<int32_t> path_jumps = {-1, -2};
  std::vector<int32_t> rec_paths = {0, 1};
  std::vector<int32_t> rec_field_sets = {0, 2};
  std::vector<int32_t> rec_types = {7, 6};
  // Sections left out by name.
  std::vector<std::string> omit;

  static void put64(std::vector<uint8_t>* b, uint64_t v) {
    const size_t at = b->size();
    b->resize(at + 8);
    std::memcpy(b->data() + at, &v, 8);
  }
  // Writes the compressed size in 8 bytes, then that many bytes of data. The number of integers
  // isn't stored here, so the caller writes it first.
  static void put_ints(std::vector<uint8_t>* b, const std::vector<int32_t>& v) {
    std::vector<uint8_t> out(BrimUsdCrate_compressed_ints32_bound(v.size()) + 64);
    const uint64_t n = BrimUsdCrate_compress_ints32(v.data(), v.size(), out.data(), out.size(), nullptr);
    put64(b, n);
    b->insert(b->end(), out.begin(), out.begin() + n);
  }
  static void put_lz4(std::vector<uint8_t>* b, const void* data, uint64_t size) {
    std::vector<uint8_t> out(BrimUsdCrate_lz4_bound(size) + 16);
    const uint64_t n = BrimUsdCrate_lz4_compress(static_cast<const uint8_t*>(data), size, out.data(), out.size());
    put64(b, n);
    b->insert(b->end(), out.begin(), out.begin() + n);
  }

  std::vector<std::pair<std::string, std::vector<uint8_t>>> sections() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> s;
    std::vector<uint8_t> b;
    put64(&b, token_count);
    put64(&b, token_text.size());
    put_lz4(&b, token_text.data(), token_text.size());  // Z, then the frame
    s.emplace_back("TOKENS", b);
    b.clear();
    put64(&b, strings.size());
    for (uint32_t v : strings) {
      const size_t at = b.size();
      b.resize(at + 4);
      std::memcpy(b.data() + at, &v, 4);
    }
    s.emplace_back("STRINGS", b);
    b.clear();
    put64(&b, field_reps.size());
    put_ints(&b, field_names);
    put_lz4(&b, field_reps.data(), field_reps.size() * 8);
    s.emplace_back("FIELDS", b);
    b.clear();
    put64(&b, field_sets.size());
    put_ints(&b, field_sets);
    s.emplace_back("FIELDSETS", b);
    b.clear();
    put64(&b, path_count);
    put64(&b, path_indexes.size());
    put_ints(&b, path_indexes);
    put_ints(&b, path_elements);
    put_ints(&b, path_jumps);
    s.emplace_back("PATHS", b);
    b.clear();
    put64(&b, rec_paths.size());
    put_ints(&b, rec_paths);
    put_ints(&b, rec_field_sets);
    put_ints(&b, rec_types);
    s.emplace_back("SPECS", b);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kept;
    // Dropping happens after all sections are built, so the rest keep their order and contents,
    // but records behind a dropped one move up in the table of contents.
    for (auto& [name, bytes] : s) {
      bool left_out = false;
      for (const std::string& o : omit) left_out |= o == name;
      if (!left_out) kept.emplace_back(name, bytes);
    }
    return kept;
  }

  // The file: bootstrap, sections, then the table of contents at the end.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> f(88, 0);
    std::memcpy(f.data(), "PXR-USDC", 8);
    f[8] = version[0];
    f[9] = version[1];
    f[10] = version[2];
    std::vector<std::pair<std::string, uint64_t>> where;
    const auto secs = sections();
    for (const auto& [name, data] : secs) {
      where.emplace_back(name, f.size());
      f.insert(f.end(), data.begin(), data.end());
    }
    const uint64_t toc = f.size();
    std::memcpy(f.data() + 16, &toc, 8);
    put64(&f, secs.size());
    for (size_t i = 0; i < secs.size(); ++i) {
      // A record is 32 bytes: the name padded with zeros to 16, then start and size in 8 each. The
      // byte patches in the reader tests step by these numbers.
      char name[16] = {};
      std::memcpy(name, secs[i].first.data(), secs[i].first.size());
      f.insert(f.end(), name, name + 16);
      put64(&f, where[i].second);
      put64(&f, secs[i].second.size());
    }
    return f;
  }
};

}  // namespace brim

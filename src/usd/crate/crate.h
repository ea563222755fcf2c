// Reads a crate file from its mapped bytes into a layer: the 88-byte header,
// the section table, then the tokens, strings, fields, field sets, path tree
// and path records. Tokens and paths are interned
// in the stage's tables; field values are decoded once, arrays stay in the
// file and are decoded on demand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "usd/layer/layer.h"

namespace brim {

inline constexpr uint64_t kBrimUsdCrateBootstrapBytes = 88;
inline constexpr uint64_t kBrimUsdCrateMaxSections = 64;
inline constexpr uint32_t kBrimUsdCrateOldestVersion = 0x000400;  // 0.4.0

struct BrimUsdCrateSection {
  char name[16];  // NUL-padded; the 16th byte counts as NUL
  int64_t start;
  int64_t size;
};

// The state of one read; the scratch arrays go when the read ends.
struct BrimUsdCrateFile {
  BrimUsdLayer* layer = nullptr;
  BrimUsdTables* tables = nullptr;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  std::string* error_text = nullptr;
  uint32_t version = 0;
  bool serial = false;
  std::vector<BrimUsdCrateSection> sections;
  // FIELDS: name token indexes and value representations.
  std::vector<int32_t> field_names;
  std::vector<uint64_t> field_reps;
  // FIELDSETS, handed to the layer at the end.
  std::vector<uint32_t> field_sets;
  // SPECS: path indexes, field-set indexes, path record types.
  std::vector<int32_t> rec_paths;
  std::vector<int32_t> rec_field_sets;
  std::vector<int32_t> rec_types;
};

// Reads a crate file into a fresh layer whose identifier and tables are set.
// The bytes stay the caller's and must outlive the layer. On failure one
// line, "identifier: message", is appended to error_text when given, and the
// layer is left partly filled for the caller to close.
bool BrimUsdCrate_read_layer(BrimUsdLayer* layer, const uint8_t* bytes, uint64_t size, std::string* error_text);

// The steps of a read, in order; each reports its own failure.
bool BrimUsdCrate_open(BrimUsdCrateFile* file);
bool BrimUsdCrate_read_toc(BrimUsdCrateFile* file);
bool BrimUsdCrate_read_tokens(BrimUsdCrateFile* file);
bool BrimUsdCrate_read_sections(BrimUsdCrateFile* file);
bool BrimUsdCrate_read_fields(BrimUsdCrateFile* file);
bool BrimUsdCrate_read_recs(BrimUsdCrateFile* file);
// A little-endian value at any alignment.
template <typename T>
T BrimUsdCrate_load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The first section of that name, or null.
const BrimUsdCrateSection* BrimUsdCrate_find_section(const BrimUsdCrateFile* file, const char* name);
// Appends "identifier: message\n" to the error text and returns false.
bool BrimUsdCrate_fail(BrimUsdCrateFile* file, const char* message);

}  // namespace brim

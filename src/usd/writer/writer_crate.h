// The crate output: the tables of one layer's crate file and the encoder
// built from them.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"

namespace brim_usdw {

// The out-of-line bytes of one value. Pool arrays carry no own bytes: their
// elements are written from the layer's pool when the file is laid out.
struct CrateBlob {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint32_t>> fixups;  // (position in bytes, target blob)
  int32_t pool_array = -1;
  uint8_t compress = 0;
  std::vector<uint8_t> compressed;
  uint64_t file_size = 0;
  uint64_t file_offset = 0;
};

struct CratePathEntry {
  int32_t parent = -1;  // -1 the root, -2 the detached empty path
  uint32_t token = 0;
  uint8_t property = 0;
  std::vector<uint32_t> children;  // in creation order
};

// The three lists of the path tree section.
struct CrateEncodedPaths {
  std::vector<int32_t> paths;
  std::vector<int32_t> tokens;  // negated for property entries
  std::vector<int32_t> jumps;
};

// Crate spec types.
inline constexpr uint32_t kCrateSpecAttribute = 1;
inline constexpr uint32_t kCrateSpecPrim = 6;
inline constexpr uint32_t kCrateSpecPseudoRoot = 7;
inline constexpr uint32_t kCrateSpecRelationship = 8;

// The tables of one layer's crate file. `build` walks the layer once and
// hands out every index in first-use order, so one layer always gives the
// same tables; equal values, fields and field sets are shared.
struct CrateTables {
  const Layer* layer = nullptr;
  uint8_t compress_ints = 0;
  uint8_t serial = 0;

  std::vector<std::string> tokens;
  std::unordered_map<std::string, uint32_t> token_map;
  std::vector<uint32_t> strings;  // token indexes
  std::unordered_map<uint32_t, uint32_t> string_map;
  std::vector<CratePathEntry> path_entries;
  std::unordered_map<uint64_t, uint32_t> path_child_map;
  std::unordered_map<std::string, uint32_t> path_text_map;
  int32_t empty_path = -1;
  std::vector<uint32_t> field_tokens;
  std::vector<uint64_t> field_reps;
  std::vector<int32_t> field_blobs;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> field_map;
  std::vector<int32_t> fieldsets;  // each set: field indexes, then -1
  std::unordered_multimap<uint64_t, uint32_t> fieldset_map;
  std::vector<uint32_t> spec_paths;
  std::vector<uint32_t> spec_fieldsets;
  std::vector<uint32_t> spec_types;
  std::deque<CrateBlob> blobs;
  std::unordered_multimap<uint64_t, uint32_t> blob_map;
  std::unordered_map<int32_t, uint32_t> pool_blobs;
  std::unordered_map<const char*, uint32_t> static_tokens;
  // Durations of the walk's steps, for the profile line.
  double ms_prim_paths = 0, ms_prim_fields = 0, ms_property_specs = 0;

  // Throws std::bad_alloc when memory runs out.
  void build();
  uint32_t intern_token(std::string_view text);
  uint32_t intern_static_token(const char* text);
  uint32_t intern_string(std::string_view text);
  uint32_t path_child(uint32_t parent, uint32_t token, uint8_t property);
  uint32_t intern_path(const std::string& text);
  void add_field(std::vector<uint32_t>& fields, const char* name, uint64_t rep, int32_t blob);
  void add_blob_field(std::vector<uint32_t>& fields, const char* name, uint32_t type_id, uint32_t blob, bool array,
                      bool compressed);
  void add_value_field(std::vector<uint32_t>& fields, const char* name, const Value& value);
  uint32_t intern_fieldset(const std::vector<uint32_t>& fields);
  void add_spec(uint32_t path, const std::vector<uint32_t>& fields, uint32_t spec_type);
  uint32_t intern_blob(std::vector<uint8_t> bytes);
  // The value's rep; *blob is the blob it refers to, or -1 when inline.
  uint64_t encode_value(const Value& value, int32_t* blob);
  void add_time_samples(std::vector<uint32_t>& fields, const std::vector<TimeSample>& samples);
  uint32_t token_vector_blob(const std::vector<std::string_view>& texts);
  uint32_t path_list_blob(const std::vector<std::string>& paths, bool explicit_list);
  CrateEncodedPaths encode_paths();
};

// The layer's crate encoder in out->crate; the layer must outlive it.
// Running out of memory throws std::bad_alloc.
bool BrimUsdWriter_encode_crate(const Layer& layer, bool integer_compression, bool serial, LayerOutput* out);
// The built encoder itself (the same as above without a LayerOutput).
std::unique_ptr<CrateEncoder> BrimUsdWriter_make_crate_encoder(const Layer& layer, bool integer_compression,
                                                               bool serial);

}  // namespace brim_usdw

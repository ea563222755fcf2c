// Layer records and field values: one opened layer reduced to flat arrays of
// path records and fields, the small value record every field holds, the payload
// records it points to, and the arenas they live in, so a layer is freed in
// one sweep. Names and paths are ids of the stage's shared tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fileio/fileio.h"
#include "usd/arena/arena.h"
#include "usd/tables/tables.h"

namespace brim {

// Field value kinds.
enum BrimUsdValueKind : uint8_t {
  kBrimUsdValueNone = 0,
  kBrimUsdValueBlock = 1,
  kBrimUsdValueInline = 2,      // at most 8 bytes in the payload
  kBrimUsdValueArenaScalar = 3,  // payload points to the bytes in an arena
  kBrimUsdValueArray = 4,
  kBrimUsdValueCrateArray = 5,  // payload is the crate value reference
  kBrimUsdValueDictionary = 6,
  kBrimUsdValueListOp = 7,
  kBrimUsdValueTimeSamples = 8,
  kBrimUsdValuePathVector = 9,
  kBrimUsdValueVariantSelections = 10,
  kBrimUsdValueLayerOffsets = 11,
  kBrimUsdValuePayload = 12,
  kBrimUsdValueRelocates = 13,
  kBrimUsdValueUnsupported = 14,
  kBrimUsdValueArrayEdits = 15,
};

struct BrimUsdFieldValue {
  uint8_t kind;        // BrimUsdValueKind
  uint8_t value_type;  // crate value-type id; the list item kind for list ops
  uint8_t array_flag;  // value blocks only: whether it blocks an array
  uint32_t count;
  union {
    uint64_t bits;  // inline scalars, zero-padded; crate value references
    const void* pointer;
  } payload;
};

// List item kinds.
enum BrimUsdListItemKind : uint8_t {
  kBrimUsdItemToken = 0,
  kBrimUsdItemString = 1,
  kBrimUsdItemPath = 2,
  kBrimUsdItemReference = 3,
  kBrimUsdItemPayload = 4,
  kBrimUsdItemInt = 5,
  kBrimUsdItemInt64 = 6,
  kBrimUsdItemUInt = 7,
  kBrimUsdItemUInt64 = 8,
};

// The six lists in order: explicit, added, prepended, appended, deleted, ordered.
inline constexpr int kBrimUsdListOpLists = 6;
struct BrimUsdListOp {
  uint8_t is_explicit;
  uint8_t item_kind;  // BrimUsdListItemKind
  uint32_t counts[kBrimUsdListOpLists];
  const void* items[kBrimUsdListOpLists];
};

struct BrimUsdReference {
  uint32_t asset_path;  // token; 0: inside the same layer stack
  uint32_t prim_path;   // path id; -1: the target layer's defaultPrim
  double layer_offset;  // 0 by default
  double layer_scale;   // 1 by default
  BrimUsdFieldValue custom_data;  // a dictionary or kind 0
};

struct BrimUsdTimeSample {
  double time;
  BrimUsdFieldValue value;
};

struct BrimUsdDictEntry {
  uint32_t key;  // token
  BrimUsdFieldValue value;
};

enum BrimUsdArrayEditOp : uint8_t {
  kBrimUsdEditWrite = 0,
  kBrimUsdEditInsert = 1,
  kBrimUsdEditErase = 2,
  kBrimUsdEditAppend = 3,
  kBrimUsdEditPrepend = 4,
  kBrimUsdEditMinSize = 5,
  kBrimUsdEditMaxSize = 6,
  kBrimUsdEditResize = 7,
};

struct BrimUsdArrayEdit {
  uint8_t op;  // BrimUsdArrayEditOp
  uint8_t value_is_index;
  uint8_t has_value;
  uint32_t literal_offset;  // bytes into the literal data
  int64_t argument;         // index or size
  int64_t source_index;     // when value_is_index
};

struct BrimUsdArrayEditList {
  uint32_t count;
  const BrimUsdArrayEdit* edits;
  const uint8_t* literals;
};

// Spec types, numbered as crate files store them.
enum BrimUsdSpecType : uint8_t {
  kBrimUsdSpecAttribute = 1,
  kBrimUsdSpecPrim = 6,
  kBrimUsdSpecPseudoRoot = 7,
  kBrimUsdSpecRelationship = 8,
  kBrimUsdSpecVariant = 10,
  kBrimUsdSpecVariantSet = 11,
};

struct BrimUsdSpec {
  uint32_t path;  // path id
  uint8_t type;   // BrimUsdSpecType
  uint32_t first_field;  // into the layer's field indexes
  uint32_t field_count;
  uint32_t first_child;  // into the layer's children
  uint32_t child_count;
};

struct BrimUsdField {
  uint32_t id;  // the token id of the field name
  BrimUsdFieldValue value;
};

// One decoded crate array a cache stripe owns: rep 0 marks a free slot (an
// array rep always has bit 63 set).
struct BrimUsdCachedArray {
  uint64_t rep;
  void* data;  // runtime heap, owned by the stripe
  uint64_t count;
};

// One of the 32 stripes of a layer's decoded-array cache: open addressing
// over runtime-heap slots, created on the first insertion.
struct BrimUsdArrayStripe {
  std::mutex mutex;
  BrimUsdCachedArray* slots = nullptr;
  uint32_t capacity = 0;  // a power of two once slots exist
  uint32_t count = 0;
};
inline constexpr uint32_t kBrimUsdArrayStripes = 32;
// The stripe of a crate array reference: a multiplicative hash's top 5 bits.
inline uint32_t BrimUsdLayer_stripe_of(uint64_t rep) {
  return uint32_t((rep * 0x9E3779B97F4A7C15ull) >> 59);
}

// One opened layer. Filled by exactly one reader, then read by many threads
// without locks; only the decoded-array cache changes after that, each stripe
// under its own mutex. Not movable (it holds mutexes); delete it with
// BrimUsdLayer_close and then free the record.
struct BrimUsdLayer {
  std::string identifier;    // the path opened; "package[member]" inside a package
  std::string directory;     // folder of the layer's own path, with its trailing "/"
  std::string package_path;  // empty for a plain file
  uint32_t keeps_mapping = 0;  // set: values point into the file mapping
  int32_t index = -1;          // position in the stage's layer list
  uint8_t serial_read = 0;     // set: the reader runs on the calling thread only
  std::vector<BrimUsdSpec> recs;
  std::vector<uint32_t> field_indexes;  // a path record's fields are a run of these
  std::vector<BrimUsdField> fields;
  std::vector<uint32_t> children;  // path record indexes, a run per path record
  uint32_t pseudo_root = 0xFFFFFFFFu;
  BrimUsdArena arena;  // for a reader working on one thread
  // Arenas for pool tasks: all of them (owned here) and those free to borrow.
  std::mutex pool_mutex;
  std::vector<BrimUsdArena*> pool_all;
  std::vector<BrimUsdArena*> pool_free;
  BrimUsdTables* tables = nullptr;  // the stage's, not owned
  BrimFileMap mapping{};            // empty unless read from its own file
  const uint8_t* crate_bytes = nullptr;
  uint64_t crate_size = 0;
  uint32_t crate_version = 0;  // (major << 16) | (minor << 8) | patch
  // A crate file's own token, string and path indexes to stage ids.
  std::vector<uint32_t> crate_token_map;
  std::vector<uint32_t> crate_string_map;
  std::vector<uint32_t> crate_path_map;  // -1 where unset
  BrimUsdArrayStripe stripes[kBrimUsdArrayStripes];
  // (path id, path record index) pairs; an empty slot holds path -1.
  std::vector<uint32_t> spec_slots;
  uint32_t spec_mask = 0;
};

// Empties the record: no strings, path records or fields, pseudo-root -1, empty
// arenas, pool, mapping, cache and path record index, no tables (attach the stage's
// after). Call on a fresh record or after BrimUsdLayer_close.
void BrimUsdLayer_init(BrimUsdLayer* layer);
// Frees the decoded arrays, then the file mapping, then everything else;
// the record is as BrimUsdLayer_init leaves it.
void BrimUsdLayer_close(BrimUsdLayer* layer);
// A pool task's arena: a free one, or a new empty one the pool keeps. Null
// when memory runs out. Give it back with BrimUsdLayer_return_arena.
BrimUsdArena* BrimUsdLayer_borrow_arena(BrimUsdLayer* layer);
void BrimUsdLayer_return_arena(BrimUsdLayer* layer, BrimUsdArena* arena);
// Builds the path record index once every path record exists, finds the pseudo-root and
// fills each path record's children (its attributes, relationships and variant
// sets). Needs the layer's tables for the parent of each path.
void BrimUsdLayer_build_spec_index(BrimUsdLayer* layer);
// The index of the (last) path record of a path; -1 for path -1 or none.
uint32_t BrimUsdLayer_spec_of_path(const BrimUsdLayer* layer, uint32_t path);
// The value of the path record's first field with this id; null for path record -1 or an
// absent field. path record must be -1 or an index of the layer.
const BrimUsdFieldValue* BrimUsdLayer_find_field(const BrimUsdLayer* layer, uint32_t rec, uint32_t field_id);

// Scalar conversions of kind 2 values: Bool, UChar and UInt read the low 32
// bits unsigned, Int signed, Int64 and UInt64 64 bits, Half, Float, Double
// and TimeCode as floating point. False, the output untouched, for anything
// else. as_bool is 1 for a non-zero number or NaN.
bool BrimUsdFieldValue_as_double(const BrimUsdFieldValue* value, double* out);
bool BrimUsdFieldValue_as_bool(const BrimUsdFieldValue* value, uint8_t* out);
// Kind 2 Token, String or AssetPath: the token id.
bool BrimUsdFieldValue_as_token(const BrimUsdFieldValue* value, uint32_t* out);

// The value type of a usda type name ("float3", "color3f[]", ...); a trailing
// "[]" on a name of 3 bytes or more sets *is_array. 0 for an unknown name.
uint32_t BrimUsdValueType_from_name(std::string_view name, uint8_t* is_array);

// The largest array any value may hold, in bytes.
inline constexpr uint64_t kBrimUsdMaxArrayBytes = uint64_t(16) << 30;
// Applies the edits in order to a packed array of element_size-byte
// elements. Edits naming elements outside the array, and edits whose result
// would pass kBrimUsdMaxArrayBytes, are skipped without a report. False only
// when memory runs out.
bool BrimUsdArrayEdit_apply(const BrimUsdArrayEditList* edits, uint32_t element_size, std::vector<uint8_t>* elements);

}  // namespace brim

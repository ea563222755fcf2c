// Layer records and field values: the small value record every layer field
// holds, the payload records it points to, and the arena they live in, so a
// layer is freed in one sweep. (The layer record itself, its spec index and
// the value conversions join this contract next.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "usd/arena/arena.h"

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

// Crate value types and value representations: the 61-row value-type table
// the reader and the writer share, the fields of the 64-bit value
// representation, and the decoders that turn representations into layer
// field values. The table and the representation fields hold no reader
// state, so the writer uses them as they stand.
#pragma once

#include <cstdint>

#include "usd/arena/arena.h"
#include "usd/layer/layer.h"

namespace brim {

// Scalar kinds of the value-type table.
enum BrimUsdScalarKind : uint8_t {
  kBrimUsdScalarNone = 0,
  kBrimUsdScalarBool = 1,
  kBrimUsdScalarU8 = 2,
  kBrimUsdScalarI32 = 3,
  kBrimUsdScalarU32 = 4,
  kBrimUsdScalarI64 = 5,
  kBrimUsdScalarU64 = 6,
  kBrimUsdScalarHalf = 7,
  kBrimUsdScalarF32 = 8,
  kBrimUsdScalarF64 = 9,
  kBrimUsdScalarToken = 10,  // a u32 token id (strings and asset paths too)
};

inline constexpr uint32_t kBrimUsdCrateValueTypeCount = 61;

// The value-type ids.
enum BrimUsdCrateTypeId : uint8_t {
  kBrimUsdTypeInvalid = 0,
  kBrimUsdTypeBool, kBrimUsdTypeUChar, kBrimUsdTypeInt, kBrimUsdTypeUInt, kBrimUsdTypeInt64,
  kBrimUsdTypeUInt64, kBrimUsdTypeHalf, kBrimUsdTypeFloat, kBrimUsdTypeDouble, kBrimUsdTypeString,
  kBrimUsdTypeToken, kBrimUsdTypeAssetPath, kBrimUsdTypeMatrix2d, kBrimUsdTypeMatrix3d, kBrimUsdTypeMatrix4d,
  kBrimUsdTypeQuatd, kBrimUsdTypeQuatf, kBrimUsdTypeQuath, kBrimUsdTypeVec2d, kBrimUsdTypeVec2f,
  kBrimUsdTypeVec2h, kBrimUsdTypeVec2i, kBrimUsdTypeVec3d, kBrimUsdTypeVec3f, kBrimUsdTypeVec3h,
  kBrimUsdTypeVec3i, kBrimUsdTypeVec4d, kBrimUsdTypeVec4f, kBrimUsdTypeVec4h, kBrimUsdTypeVec4i,
  kBrimUsdTypeDictionary, kBrimUsdTypeTokenListOp, kBrimUsdTypeStringListOp, kBrimUsdTypePathListOp,
  kBrimUsdTypeReferenceListOp, kBrimUsdTypeIntListOp, kBrimUsdTypeInt64ListOp, kBrimUsdTypeUIntListOp,
  kBrimUsdTypeUInt64ListOp, kBrimUsdTypePathVector, kBrimUsdTypeTokenVector, kBrimUsdTypeSpecifier,
  kBrimUsdTypePermission, kBrimUsdTypeVariability, kBrimUsdTypeVariantSelectionMap, kBrimUsdTypeTimeSamples,
  kBrimUsdTypePayload, kBrimUsdTypeDoubleVector, kBrimUsdTypeLayerOffsetVector, kBrimUsdTypeStringVector,
  kBrimUsdTypeValueBlock, kBrimUsdTypeValue, kBrimUsdTypeUnregisteredValue, kBrimUsdTypeUnregisteredValueListOp,
  kBrimUsdTypePayloadListOp, kBrimUsdTypeTimeCode, kBrimUsdTypePathExpression, kBrimUsdTypeRelocates,
  kBrimUsdTypeSpline, kBrimUsdTypeAnimationBlock,
};
static_assert(kBrimUsdTypeAnimationBlock == 60);

// One row: a name and six small numbers. flag_sized is set exactly on the
// rows with an element size, flag_compressible on the seven numeric scalars
// that may be stored compressed, flag_linear_algebra on the vectors and
// matrices except the quaternions and Vec2h.
struct BrimUsdCrateValueType {
  const char* name;
  uint8_t scalar_kind;
  uint8_t components;
  uint8_t element_bytes;
  uint8_t flag_sized;
  uint8_t flag_compressible;
  uint8_t flag_linear_algebra;
};

// The row of a value-type id; ids above 60 read as row 0 ("Invalid").
const BrimUsdCrateValueType& BrimUsdCrate_value_type(uint32_t id);

// The fields of a 64-bit value representation.
inline constexpr uint64_t kBrimUsdRepArray = uint64_t(1) << 63;
inline constexpr uint64_t kBrimUsdRepInlined = uint64_t(1) << 62;
inline constexpr uint64_t kBrimUsdRepCompressed = uint64_t(1) << 61;
inline constexpr uint64_t kBrimUsdRepArrayEdit = uint64_t(1) << 60;
inline constexpr uint64_t kBrimUsdRepPayloadMask = (uint64_t(1) << 48) - 1;

inline uint32_t BrimUsdRep_type(uint64_t rep) { return uint32_t(rep >> 48) & 0xFF; }
inline uint64_t BrimUsdRep_payload(uint64_t rep) { return rep & kBrimUsdRepPayloadMask; }
inline bool BrimUsdRep_is_array(uint64_t rep) { return (rep & kBrimUsdRepArray) != 0; }
inline bool BrimUsdRep_is_inlined(uint64_t rep) { return (rep & kBrimUsdRepInlined) != 0; }
inline bool BrimUsdRep_is_compressed(uint64_t rep) { return (rep & kBrimUsdRepCompressed) != 0; }
inline bool BrimUsdRep_is_array_edit(uint64_t rep) { return (rep & kBrimUsdRepArrayEdit) != 0; }

// --- decoding ---------------------------------------------------------------

// What decoding a field reads of the crate reader: the file, its version
// ((major << 16) | (minor << 8) | patch), the maps from the file's token,
// string and path indexes to stage ids, and the layer (time samples read
// their times through its decoded-array cache).
struct BrimUsdCrateReader {
  BrimUsdLayer* layer;
  const uint8_t* bytes;
  uint64_t size;
  uint32_t version;
  const uint32_t* token_map;
  uint64_t token_count;
  const uint32_t* string_map;
  uint64_t string_count;
  const uint32_t* path_map;  // -1 where unset
  uint64_t path_count;
};
// A reader over the layer's crate data and index maps.
BrimUsdCrateReader BrimUsdCrate_reader_of_layer(BrimUsdLayer* layer);

// Nested values (dictionary values, time samples, Value jumps) decode down
// to this depth; one deeper fails.
inline constexpr uint32_t kBrimUsdMaxValueDepth = 32;
// The items one field may decode: this plus the file's size in bytes. Shared
// values reached again through jumps count every time, so a few kilobytes of
// nested dictionaries cannot expand into billions of decodes.
inline constexpr uint64_t kBrimUsdValueItemBudget = uint64_t(1) << 20;

// Decodes one representation into *value, allocating what it points to from
// arena; depth 0 for a field (its item budget starts there). False when the
// value cannot be decoded or is not supported, including a field past its
// item budget; the caller then stores kind 14.
bool BrimUsdCrate_read_value(const BrimUsdCrateReader* reader, uint64_t rep, BrimUsdFieldValue* value,
                             BrimUsdArena* arena, uint32_t depth);

// Array data: elements of the value type's element size, u32 stage token
// ids for the text types. misaligned: data is not a multiple of the scalar
// size, so the consumer reads with unaligned loads.
struct BrimUsdArrayView {
  const void* data;
  uint64_t count;
  uint8_t value_type;
  uint8_t misaligned;
};

// The array of a kind-5 value: uncompressed numeric arrays straight from the
// file, compressed and id arrays decoded once per layer and cached in its
// stripes (the first insertion wins when threads race). False for a corrupt,
// truncated or unsupported array, an out-of-range id or lack of memory.
bool BrimUsdLayer_read_crate_array(BrimUsdLayer* layer, const BrimUsdFieldValue* value, BrimUsdArrayView* view);
// Kind 4: the in-memory array; kind 5: BrimUsdLayer_read_crate_array; other
// kinds: false.
bool BrimUsdLayer_array_view(BrimUsdLayer* layer, const BrimUsdFieldValue* value, BrimUsdArrayView* view);

}  // namespace brim

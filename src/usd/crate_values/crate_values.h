// Crate value types and value representations: the 61-row value-type table
// the reader and the writer share, and the fields of the 64-bit value
// representation. Free of reader state, so the writer uses it as it stands.
#pragma once

#include <cstdint>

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

}  // namespace brim

// The records of the exact kernel's emission: which operation to emit, the
// output faces, and where every output face and corner comes from, which the
// attribute stage, the sharp-edge marking and the per-face arrays read.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_storage.h"
#include "runtime/attributes/attributes.h"

namespace gbx {

// Operand 0 starts the result; ops[i] (i >= 1) folds operand i in: 0 union,
// 1 difference, 2 intersection, any other value leaves it out.
struct Selection {
  HeapVector<int32_t> ops;
  const uint8_t* open_flags = nullptr;  // per operand: an open surface
  bool reverse_difference = false;      // keep inside the later operand, outside the earlier result
};

// Face flag bits.
inline constexpr uint32_t kFaceFirstOperand = 1;
inline constexpr uint32_t kFaceLaterOperand = 2;
inline constexpr uint32_t kFacePiece = 4;
inline constexpr uint32_t kFaceCoplanar = 8;
inline constexpr uint32_t kFaceReversed = 16;
inline constexpr uint32_t kFaceWhole = 32;

struct OutputFace {
  int32_t operand;      // the whole face's operand, or -1 for one output triangle
  uint32_t index;       // source face, or output triangle
  int8_t orientation;   // +1 / -1 for a whole face, 0 for a triangle
};

struct FaceOrigin {
  int32_t operand;
  int32_t source;  // -1 for a face cut from a generated triangle
  uint32_t flags;
};

inline constexpr uint32_t kNoCorner = 0xFFFFFFFFu;

// A whole-face corner names its source corner three times with weights
// (1, 0, 0); a piece corner the covering prepared triangle's three corners
// with barycentric weights; a generated triangle kNoCorner.
struct CornerOrigin {
  uint32_t operand;
  uint32_t corners[3];
  float weights[3];
  uint8_t reversed;  // the corner's face runs against its source
};

struct AttributeSpec {
  uint64_t name_hash;
  int32_t type;
  int32_t domain;
  int32_t components;
  int32_t width;  // values interpolated per element
  const char* name;
  uint32_t name_length;
};

// Stores element `index` of `entry` from n values converted to its type:
// bool from >= 0.5, int64 rounded half away from zero and saturated at
// +-9.2e18, floats as floats.
void write_attribute_element(brim::AttributeEntry* entry, uint64_t index, int n, const double* values);

}  // namespace gbx

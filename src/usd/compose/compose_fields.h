// Field ids composition reads (the well-known token ids) and the small
// readers of a path record's fields it shares between its files.
#pragma once

#include <cstdint>

#include "usd/layer/layer.h"

namespace brim {

enum : uint32_t {
  kComposeTypeName = 1,
  kComposeSpecifier = 2,
  kComposePrimChildren = 3,
  kComposeReferences = 5,
  kComposePayload = 6,
  kComposeInheritPaths = 7,
  kComposeSpecializes = 8,
  kComposeVariantSelection = 9,
  kComposeVariantSetNames = 10,
  kComposeSubLayers = 13,
  kComposeSubLayerOffsets = 14,
  kComposeDefaultPrim = 15,
  kComposeTimeSamples = 19,
  kComposeDefault = 20,
  kComposeConnectionPaths = 21,
  kComposeTargetPaths = 22,
  kComposeActive = 25,
  kComposeInstanceable = 26,
  kComposeKind = 27,
  kComposeApiSchemas = 28,
  kComposeVariability = 31,
  kComposeCustom = 32,
  kComposeHidden = 42,
  kComposePrimOrder = 54,
  kComposeLayerRelocates = 62,
};

inline const BrimUsdField& BrimUsdCompose_field(const BrimUsdLayer* layer, const BrimUsdSpec& rec, uint32_t k) {
  return layer->fields[layer->field_indexes[rec.first_field + k]];
}

inline const BrimUsdListOp* BrimUsdCompose_list_op(const BrimUsdFieldValue& v) {
  return v.kind == kBrimUsdValueListOp ? static_cast<const BrimUsdListOp*>(v.payload.pointer) : nullptr;
}

// An in-memory array of u32 ids (tokens or asset paths); null otherwise.
inline const uint32_t* BrimUsdCompose_id_array(const BrimUsdFieldValue& v) {
  if (v.kind != kBrimUsdValueArray || !v.payload.pointer) return nullptr;
  return static_cast<const uint32_t*>(v.payload.pointer);
}

}  // namespace brim

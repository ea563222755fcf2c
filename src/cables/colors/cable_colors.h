// The cable colour helpers the sections share: the table of distinct cable
// layers (base curves optionally a layer of their own) and the sorted
// (key, index) records the lookups by cable id use.
#pragma once

#include <cstdint>

#include "cables/attributes/cable_attributes.h"

namespace brim {

inline constexpr uint32_t kCableLayerTableMax = 256;

struct CableLayerTable {
  int64_t layers[kCableLayerTableMax];  // ascending
  uint32_t count;
  uint32_t base_offset;  // 1: base curves are layer index 0
  uint32_t total;        // count + base_offset
};

struct CableKeyIndexPair {
  int64_t key;
  uint32_t value;
};

// The layers of every curve without flags 2, 8 or 16; base curves (flag 1 or
// layer 0) set base_present, and count as a layer when base_counts is set.
void CableLayerTable_build(const CableAttrView* view, uint64_t curve_count, uint32_t base_counts,
                           uint32_t base_present, CableLayerTable* table);
// A curve's layer index, or 0xffffffff when it has none.
uint32_t CableLayerTable_index(const CableLayerTable* table, int64_t layer, int64_t flags);
// By key (signed), then value (unsigned): -1, 0 or 1.
int CableKeyIndexPair_compare(const void* a, const void* b);

}  // namespace brim

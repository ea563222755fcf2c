// A table that is initialised and freed with the scope.
#pragma once

#include <cstdint>

#include "runtime/attributes/attributes.h"

namespace brim {

struct ScopedTable {
  AttributeTable t;
  ScopedTable() { AttributeTable_init(&t); }
  ~ScopedTable() { AttributeTable_free(&t); }
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;
  AttributeTable* operator->() { return &t; }
  AttributeTable* get() { return &t; }
};

// An element count whose byte size overflows 64 bits for every element size
// of 2 bytes or more: the data allocation fails before the heap is asked.
inline constexpr uint64_t kUnallocatableCount = uint64_t{1} << 63;

}  // namespace brim

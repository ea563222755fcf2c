// The exact kernel's one sort of keyed records.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_storage.h"

namespace gbx {

// A 16-byte record ordered by key. The sort may overwrite scratch, so
// callers keep nothing there.
struct KeyedRecord {
  uint64_t key;
  uint32_t value;
  uint32_t scratch;
  // Left unset: every sized array of records is filled in full before it is
  // read, so zeroing it first would only be one more pass over fresh memory.
  KeyedRecord() {}
  constexpr KeyedRecord(uint64_t k, uint32_t v, uint32_t s) : key(k), value(v), scratch(s) {}
};

// Sorts records ascending by key as an unsigned integer, stable. Large arrays
// take a parallel radix sort that spends passes only on the key bits that
// differ between records; the result does not depend on the worker count.
// Allocation failure throws std::bad_alloc with the records unchanged.
void sort_keyed(HeapVector<KeyedRecord>& records);

}  // namespace gbx

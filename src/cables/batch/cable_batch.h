// A block of new cables that generators fill without locks, each cable its
// own slots, and its emission into the run's strands with the cable
// attributes: broken cables dropped, the run's limits checked.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

inline constexpr uint64_t kCableBatchMaxCables = 200000;
inline constexpr uint64_t kCableBatchMaxPoints = 6000000;

// Every array but used_points lives in `block`, zero-filled.
struct CableBatch {
  uint64_t cable_count;
  uint64_t point_count;
  uint32_t* point_offsets;  // cable_count + 1 prefix sums
  float* x;
  float* y;
  float* z;
  float* radius;
  float* pin;
  uint64_t* id;  // 0 asks for a derived id
  uint64_t* flags;
  uint64_t* style;
  uint64_t* slot;
  uint64_t* parent;
  float* flat;  // not above 0 is emitted as 1
  uint8_t* closed;
  uint32_t* used_points;  // optional leading points used per cable; owned (Heap_) once set
  void* block;
};

// Zeroes the batch, then sizes it for `counts` points per cable. 0 past the
// limits or without memory (the batch then empty).
int CableBuilder_batch_alloc(CableBatch* batch, uint64_t cable_count, const uint32_t* counts);
// Appends the cables of at least two finite points to `curves` on `layer`,
// in batch order. 0, with `curves` as it was, past the run's limits or
// without memory.
int CableBuilder_batch_emit(const CableBatch* batch, Curves* curves, uint64_t layer);
// Frees used_points and the block and zeroes the record; null is ignored.
void CableBuilder_batch_free(CableBatch* batch);

}  // namespace brim

// The handles the exported interface hands out for instance sets and point
// sets, and their lifecycle.
//
// An instance-set handle is its record followed by the cached identity
// hash, so the handle's address is the record's. A point-set handle either
// owns its record or is a borrowed view of an instance set's points; a
// view holds no reference, so the instance set must outlive it. Handle
// storage comes zero-filled from the C runtime and goes back to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

struct InstancingHandle {
  Instancing record;     // first: a handle is also an Instancing
  uint64_t cached_hash;  // the last Instancing_hash while hash_valid
  uint8_t hash_valid;
};
static_assert(offsetof(InstancingHandle, record) == 0);

struct PointsHandle {
  PointsRecord own;
  PointsRecord* record;  // &own, or the viewed instance set's points
  uint8_t borrowed;
};

// A zero-filled instance-set handle with an initialised record; null when
// it cannot be allocated.
InstancingHandle* CApi_new_instancing();
// Frees the record and the handle; null is ignored.
void InstancingHandle_release(InstancingHandle* h);
// A copy of h's set in a new handle, taking the cached hash while it is
// current; null on failure.
InstancingHandle* InstancingHandle_copy(const InstancingHandle* h);
// The cached identity hash, computed and stored when stale.
uint64_t InstancingHandle_hash(InstancingHandle* h);

// A new owned, empty point set.
PointsHandle* PointsHandle_create();
// A new borrowed view of inst's points.
PointsHandle* PointsHandle_view(Instancing* inst);
// Frees the own record unless borrowed, then the handle; null is ignored.
void PointsHandle_release(PointsHandle* h);
// The instance-set handle a view looks into (its points are the first
// member of the record, which is the first member of the handle); null for
// an owned set.
InstancingHandle* PointsHandle_viewed(const PointsHandle* h);

// One copy of the n pairs in C-runtime memory (free it with std::free);
// null for null pairs, n = 0 or no memory.
ObjectPair* ObjectPairs_copy(const ObjectPair* pairs, uint64_t n);

}  // namespace brim

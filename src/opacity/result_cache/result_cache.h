// OpacityCutCache: the process-wide cache of finished cut meshes in front of
// the opacity cut. 64 slots keyed by the request key; a caller that finds
// its key busy sleeps until the computing caller stores or releases it. One
// exclusive lock and one condition variable guard everything; copies into
// the cache are made outside the lock, copies out of it inside.
#pragma once

#include <cstdint>

#include "geometry/handle/geometry_handle.h"
#include "image/texture/texture.h"
#include "opacity/cut/cut.h"

namespace brim {

constexpr uint32_t kOpacityCutCacheSlots = 64;
constexpr uint64_t kOpacityCutCacheMaxEntry = uint64_t{64} << 20;
constexpr uint64_t kOpacityCutCacheMaxBytes = uint64_t{256} << 20;

// Content hash of one channel (0 red .. 3 alpha; higher counts as 3),
// memoised in the texture: the hash is written before its valid bit, with
// release order, so batch jobs sharing the texture read either a stale bit
// or the finished hash. A null texture gives 0x243f6a8885a308d3.
uint64_t Texture_channel_hash(Texture* texture, uint32_t channel);

// The request key of a cut of `geometry` (its memoised hash; 0 for null)
// with `texture` and the clamped options.
uint64_t OpacityCut_cache_key(GeometryHandle* geometry, Texture* texture, int32_t alpha_source,
                              const OpacityCutOptions* options);

// 1104 + 160 per point + 32 per face + 24 per corner bytes.
uint64_t OpacityCutCache_estimate(const Geometry* mesh);

// Lookup or claim. 0: a ready slot's mesh was copied into *copy (initialised
// by the caller). 1: the caller owns the busy slot *slot and must store into
// it or release it. -1: the copy failed.
int32_t OpacityCutCache_lookup(uint64_t key, Geometry* copy, uint32_t* slot);
// After a successful cut: keeps a copy of mesh (when it fits) and the
// timings (seven of the pipeline, then total_ms).
void OpacityCutCache_store(uint32_t slot, const Geometry* mesh, const double timings[7], double total_ms);
// After a failed cut: frees the slot and wakes the sleepers.
void OpacityCutCache_release(uint32_t slot);
// hits, misses, stores, evictions, too_large, entries, bytes, waits, computes.
void OpacityCutCache_stats(uint64_t out[9]);
void OpacityCutCache_last_timings(double out[8]);
// Waits for every busy slot, then frees every mesh and zeroes the counters
// (the last timings stay).
void OpacityCutCache_clear();

}  // namespace brim

// The blocks both tables share: the chunk directory, the bounded id counter
// and the open-addressing shard index. Private to this module.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/heap/heap.h"
#include "usd/tables/tables.h"

namespace brim::usd_tables {

// The entry of a handed-out id; null when its chunk was never created.
template <typename Entry>
inline Entry* chunk_entry(const std::atomic<Entry*>* chunks, uint32_t id) {
  Entry* chunk = chunks[id / kBrimUsdChunkEntries].load(std::memory_order_acquire);
  return chunk ? chunk + id % kBrimUsdChunkEntries : nullptr;
}

// The entry of id, creating its zeroed chunk under the chunk mutex.
template <typename Entry>
inline Entry* chunk_entry_create(std::atomic<Entry*>* chunks, std::mutex& chunk_mutex, uint32_t id) {
  std::atomic<Entry*>& slot = chunks[id / kBrimUsdChunkEntries];
  Entry* chunk = slot.load(std::memory_order_acquire);
  if (!chunk) {
    std::lock_guard<std::mutex> lock(chunk_mutex);
    chunk = slot.load(std::memory_order_relaxed);
    if (!chunk) {
      chunk = static_cast<Entry*>(Heap_calloc(kBrimUsdChunkEntries, sizeof(Entry)));
      if (!chunk) return nullptr;
      slot.store(chunk, std::memory_order_release);
    }
  }
  return chunk + id % kBrimUsdChunkEntries;
}

template <typename Entry>
inline void chunks_free(std::atomic<Entry*>* chunks) {
  for (uint32_t i = 0; i < kBrimUsdChunkCount; ++i) {
    Heap_free(chunks[i].exchange(nullptr, std::memory_order_relaxed));
  }
}

// The next id, or kBrimUsdTokenFailed once the directory is full. The
// counter never passes the limit, so it cannot wrap into ids handed out.
inline uint32_t claim_id(std::atomic<uint32_t>& next) {
  uint32_t id = next.load(std::memory_order_relaxed);
  while (id < kBrimUsdMaxIds) {
    if (next.compare_exchange_weak(id, id + 1, std::memory_order_relaxed)) return id;
  }
  return kBrimUsdTokenFailed;
}

inline uint32_t shard_of(uint32_t hash) { return hash & (kBrimUsdShardCount - 1); }

// Walks the probe sequence of hash: same(id) tells a matching entry. Returns
// the matching id, or kBrimUsdTokenFailed with *free_slot at the first empty slot.
template <typename Same>
inline uint32_t probe(const uint32_t* index, uint32_t capacity, uint32_t hash, Same same, uint32_t* free_slot) {
  if (capacity == 0) {
    *free_slot = 0;
    return kBrimUsdTokenFailed;
  }
  uint32_t slot = (hash >> 6) & (capacity - 1);
  for (;;) {
    const uint32_t v = index[slot];
    if (v == 0) {
      *free_slot = slot;
      return kBrimUsdTokenFailed;
    }
    if (same(v - 1)) return v - 1;
    slot = (slot + 1) & (capacity - 1);
  }
}

// Grows the index when one more entry would pass three quarters; hash_of(id)
// gives an entry's hash. False when memory runs out (the index is unchanged).
template <typename HashOf>
inline bool grow_if_needed(uint32_t** index, uint32_t* capacity, uint32_t count, HashOf hash_of) {
  if (uint64_t(count + 1) * 4 < uint64_t(*capacity) * 3) return true;
  const uint32_t grown = *capacity == 0 ? 256 : *capacity * 2;
  auto* fresh = static_cast<uint32_t*>(Heap_calloc(grown, sizeof(uint32_t)));
  if (!fresh) return false;
  for (uint32_t i = 0; i < *capacity; ++i) {
    const uint32_t v = (*index)[i];
    if (v == 0) continue;
    uint32_t slot = (hash_of(v - 1) >> 6) & (grown - 1);
    while (fresh[slot] != 0) slot = (slot + 1) & (grown - 1);
    fresh[slot] = v;
  }
  Heap_free(*index);
  *index = fresh;
  *capacity = grown;
  return true;
}

}  // namespace brim::usd_tables

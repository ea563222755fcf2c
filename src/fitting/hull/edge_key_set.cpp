// The key set of the hull builder: linear probing from a SplitMix64 home
// slot, deletions left as markers until the next rebuild.
#include <cstring>

#include "fitting/hull/hull.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr uint32_t kMinCapacity = 64;

uint32_t Home(const EdgeKeySet* s, uint64_t key) {
  return static_cast<uint32_t>(SplitMix64_mix(key) & (s->capacity - 1));
}

}  // namespace

void EdgeKeySet_init(EdgeKeySet* set) { std::memset(set, 0, sizeof(*set)); }

void EdgeKeySet_free(EdgeKeySet* set) {
  Heap_free(set->slots);
  EdgeKeySet_init(set);
}

int EdgeKeySet_reserve(EdgeKeySet* set, uint64_t keys) {
  const uint64_t want = keys * 10 / 7 + 8;
  uint64_t cap = set->capacity ? set->capacity : kMinCapacity;
  while (cap < want) cap *= 2;
  if (cap < kMinCapacity) cap = kMinCapacity;
  if (cap > (uint64_t{1} << 31)) return 0;
  if (set->slots && cap == set->capacity && set->deleted * 2u < set->capacity) return 1;
  auto* slots = static_cast<uint64_t*>(Heap_alloc(cap * sizeof(uint64_t)));
  if (!slots) return 0;
  for (uint64_t i = 0; i < cap; ++i) slots[i] = kEdgeKeyEmpty;
  const uint64_t* old = set->slots;
  const uint32_t old_cap = set->capacity;
  set->slots = slots;
  set->capacity = static_cast<uint32_t>(cap);
  for (uint32_t i = 0; old && i < old_cap; ++i) {
    const uint64_t k = old[i];
    if (k == kEdgeKeyEmpty || k == kEdgeKeyDeleted) continue;
    uint32_t j = Home(set, k);
    while (slots[j] != kEdgeKeyEmpty) j = (j + 1) & (set->capacity - 1);
    slots[j] = k;
  }
  Heap_free(const_cast<uint64_t*>(old));
  set->deleted = 0;
  return 1;
}

int EdgeKeySet_insert(EdgeKeySet* set, uint64_t key) {
  if (!set->slots || (uint64_t{set->live} + set->deleted) * 10 + 10 >= uint64_t{7} * set->capacity) {
    if (!EdgeKeySet_reserve(set, uint64_t{set->live} + 1)) return 0;
  }
  // Walk to the key or to the empty slot that ends the run before reusing a
  // deleted slot: a key stored past a deleted slot must not get a second copy.
  const uint32_t mask = set->capacity - 1;
  uint32_t j = Home(set, key);
  int64_t first_deleted = -1;
  for (uint32_t probes = 0; probes <= mask; ++probes, j = (j + 1) & mask) {
    const uint64_t k = set->slots[j];
    if (k == key) return 1;
    if (k == kEdgeKeyEmpty) break;
    if (k == kEdgeKeyDeleted && first_deleted < 0) first_deleted = j;
  }
  if (first_deleted >= 0) {
    set->slots[first_deleted] = key;
    --set->deleted;
  } else {
    if (set->slots[j] != kEdgeKeyEmpty) return 0;  // full of markers; cannot happen under the load bound
    set->slots[j] = key;
  }
  ++set->live;
  return 1;
}

int EdgeKeySet_contains(const EdgeKeySet* set, uint64_t key) {
  if (!set->slots) return 0;
  const uint32_t mask = set->capacity - 1;
  uint32_t j = Home(set, key);
  for (uint32_t probes = 0; probes <= mask; ++probes, j = (j + 1) & mask) {
    const uint64_t k = set->slots[j];
    if (k == key) return 1;
    if (k == kEdgeKeyEmpty) return 0;
  }
  return 0;
}

int EdgeKeySet_erase(EdgeKeySet* set, uint64_t key) {
  if (!set->slots) return 0;
  const uint32_t mask = set->capacity - 1;
  uint32_t j = Home(set, key);
  for (uint32_t probes = 0; probes <= mask; ++probes, j = (j + 1) & mask) {
    const uint64_t k = set->slots[j];
    if (k == key) {
      set->slots[j] = kEdgeKeyDeleted;
      --set->live;
      ++set->deleted;
      return 1;
    }
    if (k == kEdgeKeyEmpty) return 0;
  }
  return 0;
}

}  // namespace brim

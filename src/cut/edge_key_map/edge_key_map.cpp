/*
 * Maps 64-bit keys to int32 values by open addressing with linear probing. The key that marks an
 * empty slot cannot be stored in the table, so its value is held in a side field and counted in
 * size. Inserting grows the table before probing, which keeps it at most half full.
 */
#include "cut/edge_key_map/edge_key_map.h"

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

inline uint64_t Home(uint64_t key, uint64_t mask) { return Hash_fold(key ^ kHashK1, key ^ kHashK2) & mask; }

// Slot holding key, or the empty slot where it would go.
inline uint64_t Probe(const uint64_t* keys, uint64_t mask, uint64_t key) {
  // The loop ends only at the key or at an empty slot, so the table must exist and have one free.
  uint64_t s = Home(key, mask);
  while (keys[s] != key && keys[s] != kEdgeKeyEmpty) s = (s + 1) & mask;
  return s;
}

int Put(EdgeKeyMap* m, uint64_t key, int32_t value, int32_t* previous) {
  if (key == kEdgeKeyEmpty) {
    // A missing key reports -1, which looks the same as a stored -1.
    if (previous) *previous = m->has_side ? m->side_value : -1;
    if (!m->has_side) {
      m->has_side = 1;
      ++m->size;
    }
    m->side_value = value;
    return 1;
  }
  // The side entry takes no slot and is left out. With 8 keys in 16 slots, the next insert needs
  // 9, wants 18 and grows to 32.
  const uint64_t needed = (m->size - m->has_side) + 1;
  const uint64_t want = needed * 2 > 16 ? needed * 2 : 16;
  if (m->capacity < want && !EdgeKeyMap_reserve(m, needed)) return 0;
  const uint64_t s = Probe(m->keys, m->mask, key);
  if (m->keys[s] == key) {
    if (previous) *previous = m->values[s];
  } else {
    if (previous) *previous = -1;
    m->keys[s] = key;
    ++m->size;
  }
  m->values[s] = value;
  return 1;
}

}  // namespace

void EdgeKeyMap_init(EdgeKeyMap* m) {
  if (!m) return;
  m->keys = nullptr;
  m->values = nullptr;
  m->size = m->capacity = m->mask = 0;
  m->has_side = 0;
  m->side_value = -1;
}

void EdgeKeyMap_free(EdgeKeyMap* m) {
  if (!m) return;
  Heap_free(m->keys);
  Heap_free(m->values);
  EdgeKeyMap_init(m);
}

void EdgeKeyMap_clear(EdgeKeyMap* m) {
  if (!m) return;
  // The buffers are kept for reuse, and values need no reset because they are read only behind a
  // matching key.
  for (uint64_t i = 0; i < m->capacity; ++i) m->keys[i] = kEdgeKeyEmpty;
  m->size = 0;
  m->has_side = 0;
  m->side_value = -1;
}

int EdgeKeyMap_reserve(EdgeKeyMap* m, uint64_t n) {
  if (!m || n > (uint64_t{1} << 63) - 1) return 0;
  // Two slots per key, rounded up to a power of two so that mask can replace a modulo: n = 9 gives
  // 18, then 32.
  const uint64_t target = n > 8 ? 2 * n : 16;
  uint64_t cap = 1;
  while (cap < target) cap <<= 1;
  if (cap <= m->capacity) return 1;
  auto* keys = static_cast<uint64_t*>(Heap_alloc_array(cap, sizeof(uint64_t)));
  auto* values = static_cast<int32_t*>(Heap_alloc_array(cap, sizeof(int32_t)));
  // The map is still untouched here, so a failed growth loses no entries.
  if (!keys || !values) {
    Heap_free(keys);
    Heap_free(values);
    return 0;
  }
  for (uint64_t i = 0; i < cap; ++i) keys[i] = kEdgeKeyEmpty;
  const uint64_t mask = cap - 1;
  for (uint64_t i = 0; i < m->capacity; ++i) {
    if (m->keys[i] == kEdgeKeyEmpty) continue;
    // A key's home slot depends on the mask, so each entry is placed afresh.
    const uint64_t s = Probe(keys, mask, m->keys[i]);
    keys[s] = m->keys[i];
    values[s] = m->values[i];
  }
  Heap_free(m->keys);
  Heap_free(m->values);
  m->keys = keys;
  m->values = values;
  m->capacity = cap;
  m->mask = mask;
  return 1;
}

int EdgeKeyMap_find(const EdgeKeyMap* m, uint64_t key, int32_t* out) {
  if (!m || !out) return 0;
  if (key == kEdgeKeyEmpty) {
    if (!m->has_side) return 0;
    *out = m->side_value;
    return 1;
  }
  if (m->capacity == 0) return 0;
  const uint64_t s = Probe(m->keys, m->mask, key);
  // On a miss, out is left unchanged.
  if (m->keys[s] != key) return 0;
  *out = m->values[s];
  return 1;
}

int EdgeKeyMap_insert(EdgeKeyMap* m, uint64_t key, int32_t value) { return m ? Put(m, key, value, nullptr) : 0; }

int EdgeKeyMap_exchange(EdgeKeyMap* m, uint64_t key, int32_t value, int32_t* previous) {
  if (!m || !previous) return 0;
  return Put(m, key, value, previous);
}

}  // namespace brim

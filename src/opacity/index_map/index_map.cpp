// Linear probing from the mixed key.
#include "opacity/index_map/index_map.h"

#include "runtime/hash/hash.h"

namespace brim {

// Keeps entries in parallel arrays of power-of-two length. The masked hash picks a start slot, and
// insert and find step forward, wrapping, to the key or an unused slot, so one slot must stay
// unused.
void OpacityCutIndexMap_reset(OpacityCutIndexMap* m, uint64_t count) {
  uint64_t size = 16;
  while (size < 2 * count + 2) size *= 2;
  m->keys.assign(size, 0);
  m->values.assign(size, 0);
  m->used.assign(size, 0);
  m->mask = size - 1;
}

uint32_t OpacityCutIndexMap_insert(OpacityCutIndexMap* m, uint64_t key, uint32_t value) {
  for (uint64_t i = Hash_fmix64(key) & m->mask;; i = (i + 1) & m->mask) {
    if (!m->used[i]) {
      m->used[i] = 1;
      m->keys[i] = key;
      m->values[i] = value;
      return value;
    }
    if (m->keys[i] == key) return m->values[i];
  }
}

uint32_t OpacityCutIndexMap_find(const OpacityCutIndexMap* m, uint64_t key) {
  // A map never reset has no slots, and probing would index empty vectors.
  if (m->keys.empty()) return UINT32_MAX;
  for (uint64_t i = Hash_fmix64(key) & m->mask;; i = (i + 1) & m->mask) {
    if (!m->used[i]) return UINT32_MAX;
    if (m->keys[i] == key) return m->values[i];
  }
}

}  // namespace brim

// The cached content hash of a handle.
#include "geometry/handle/geometry_handle.h"
#include "geometry/hash/geometry_hash.h"

namespace brim {

// Readers of an unchanging handle may hash and copy it from several threads
// at once: the value is stored before the flag is published, and two threads
// that both compute it store the same value.
uint64_t GeometryHandle_hash(GeometryHandle* h) {
  if (!h) return 0;
  uint64_t v = 0;
  if (GeometryHandle_cached_hash(h, &v)) return v;
  v = Geometry_hash(&h->geometry);
  __atomic_store_n(&h->hash, v, __ATOMIC_RELAXED);
  __atomic_store_n(&h->hash_valid, uint8_t{1}, __ATOMIC_RELEASE);
  return v;
}

}  // namespace brim

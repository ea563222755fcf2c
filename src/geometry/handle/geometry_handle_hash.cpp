// The cached content hash of a handle.
#include "geometry/handle/geometry_handle.h"
#include "geometry/hash/geometry_hash.h"

namespace brim {

uint64_t GeometryHandle_hash(GeometryHandle* h) {
  if (!h) return 0;
  if (h->hash_valid) return h->hash;
  h->hash = Geometry_hash(&h->geometry);
  h->hash_valid = 1;
  return h->hash;
}

}  // namespace brim

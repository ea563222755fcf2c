// The keys that tell the keyed caches of a Geometry that their source moved.
#include "geometry/record/geometry.h"
#include "runtime/hash/hash.h"

namespace brim {

uint64_t Geometry_topology_key(const Geometry* g) {
  if (!g) return 0;
  const uint64_t offsets = PodArray_hash(AsPod(&g->face_offsets));
  const uint64_t corners = PodArray_hash(AsPod(&g->corner_points));
  return Hash_fold(offsets ^ kHashK2, corners ^ kHashK1);
}

uint64_t Geometry_position_hash(const Geometry* g) { return g ? VectorArray_hash(&g->positions) : 0; }

}  // namespace brim

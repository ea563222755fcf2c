// Read-only views into an EdgeTopology.
#include "geometry/topology/edge_topology_internal.h"

namespace brim {

// Collects the edges with exactly one incident face, in ascending order, by differencing adjacent
// face offsets; absent or too short offsets yield an empty array, a failed push frees the partial
// list.
IntArray EdgeTopology_boundary_edges(const EdgeTopology* t) {
  IntArray out{nullptr, 0, 0};
  if (!t || !t->edge_face_offsets.data || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return out;
  const uint32_t* off = U32(t->edge_face_offsets);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (off[e + 1] - off[e] == 1 && !IntArray_push(&out, static_cast<int32_t>(e))) {
      PodArray_free(AsPod(&out));
      return out;
    }
  }
  return out;
}

}  // namespace brim

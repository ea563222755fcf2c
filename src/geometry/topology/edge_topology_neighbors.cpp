// Point neighbour lists, built on demand by readers.
#include "geometry/topology/edge_topology_internal.h"

namespace brim {

namespace {

// Complete lists are never replaced while the record lives, so their count
// (published last, with release) is what a reader tests.
bool Complete(const EdgeTopology* t) {
  // A zero count means the lists are unbuilt or in the middle of a swap. Otherwise the final
  // offset must equal the neighbour total, so offsets 0, 2, 4, 6 need six entries.
  const uint64_t n = __atomic_load_n(&t->point_neighbor_offsets.count, __ATOMIC_ACQUIRE);
  if (n == 0 || n != uint64_t{t->point_count} + 1 || !t->point_neighbor_offsets.data) return false;
  return uint64_t(U32(t->point_neighbor_offsets)[n - 1]) == t->point_neighbors.count;
}

}  // namespace

// Neighbour slot k is the far end of edge point_edges[k], so both lists share one set of offsets.
// Returns 0, with the record untouched, on null, missing inputs or failed allocation.
int EdgeTopology_vertex_neighbors(EdgeTopology* t) {
  if (!t) return 0;
  if (Complete(t)) return 1;
  const uint64_t points = t->point_count;
  if (t->point_edge_offsets.count < points + 1 || !t->point_edge_offsets.data || !t->edges.data ||
      t->edges.count < 2 * uint64_t{t->edge_count}) {
    return 0;
  }
  const uint32_t* pe_off = U32(t->point_edge_offsets);
  const uint64_t total = pe_off[points];
  if (total > t->point_edges.count || (total && !t->point_edges.data)) return 0;

  IntArray offsets{nullptr, 0, 0};
  IntArray neighbors{nullptr, 0, 0};
  if (!PodArray_copy(AsPod(&t->point_edge_offsets), AsPod(&offsets)) ||
      !PodArray_resize(AsPod(&neighbors), total)) {
    PodArray_free(AsPod(&offsets));
    PodArray_free(AsPod(&neighbors));
    return 0;
  }
  // Complete accepts exactly points + 1 offsets, while the source array may hold more.
  PodArray_truncate(AsPod(&offsets), points + 1);
  const uint32_t* pairs = U32(t->edges);
  const uint32_t* pe = U32(t->point_edges);
  uint32_t* out = U32(neighbors);
  for (uint64_t i = 0; i < points; ++i) {
    for (uint32_t k = pe_off[i]; k < pe_off[i + 1] && k < total; ++k) {
      const uint32_t e = pe[k];
      if (e >= t->edge_count) {
        // A bad edge number still fills its slot, which keeps later entries aligned with
        // point_edges.
        out[k] = kNoEdge;
        continue;
      }
      const uint32_t lo = pairs[2 * uint64_t{e}];
      // For the pair (3, 7), point 3 gets 7 and point 7 gets 3.
      out[k] = lo == i ? pairs[2 * uint64_t{e} + 1] : lo;
    }
  }

  EdgeTopologyLockSlot* slot = EdgeTopologyLock_acquire(t);
  // Another thread may have installed its lists during the unlocked build; ours are then freed
  // below.
  if (Complete(t)) {
    EdgeTopologyLock_release(slot);
  } else {
    IntArray old_offsets = t->point_neighbor_offsets;
    IntArray old_neighbors = t->point_neighbors;
    const uint64_t count = offsets.count;
    // Zeroing the count first makes Complete fail while the pointers change.
    __atomic_store_n(&t->point_neighbor_offsets.count, uint64_t{0}, __ATOMIC_RELEASE);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    t->point_neighbor_offsets.data = offsets.data;
    t->point_neighbor_offsets.capacity = offsets.capacity;
    t->point_neighbors = neighbors;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    __atomic_store_n(&t->point_neighbor_offsets.count, count, __ATOMIC_RELEASE);
    EdgeTopologyLock_release(slot);
    // The locals now hold the replaced arrays, so the same two frees serve both outcomes.
    offsets = old_offsets;
    neighbors = old_neighbors;
  }
  PodArray_free(AsPod(&offsets));
  PodArray_free(AsPod(&neighbors));
  return 1;
}

}  // namespace brim

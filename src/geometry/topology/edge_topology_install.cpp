// Installing a mesh's cached topology. The build runs unlocked; only the
// swap into the record takes the lock.
#include <cstddef>
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"

namespace brim {

namespace {

bool Is_current(Geometry* g) {
  return Geometry_flag_load(&g->topology_valid) && EdgeTopology_matches(&g->topology, g);
}

// Swaps the built record into place. A reader that tests validity without
// the lock reads the three counts (the first fields) with acquire, so the
// rest of the record is written first and the counts are stored last.
void Exchange(EdgeTopology* installed, EdgeTopology* built) {
  constexpr size_t kRest = offsetof(EdgeTopology, edge_count);
  EdgeTopology old;
  std::memcpy(static_cast<void*>(&old), installed, sizeof(EdgeTopology));
  std::memcpy(reinterpret_cast<char*>(installed) + kRest, reinterpret_cast<const char*>(built) + kRest,
              sizeof(EdgeTopology) - kRest);
  __atomic_store_n(&installed->point_count, built->point_count, __ATOMIC_RELEASE);
  __atomic_store_n(&installed->face_count, built->face_count, __ATOMIC_RELEASE);
  __atomic_store_n(&installed->corner_count, built->corner_count, __ATOMIC_RELEASE);
  std::memcpy(static_cast<void*>(built), &old, sizeof(EdgeTopology));
}

}  // namespace

EdgeTopology* Geometry_edge_topology(Geometry* g) {
  if (!g) return nullptr;
  if (Is_current(g)) return &g->topology;

  EdgeTopology local;
  EdgeTopology_init(&local);
  const int built = EdgeTopology_build(g, &local);

  EdgeTopologyLockSlot* slot = EdgeTopologyLock_acquire(g);
  EdgeTopology* result = nullptr;
  if (Is_current(g)) {
    result = &g->topology;  // another reader installed one meanwhile
  } else {
    Geometry_flag_publish(&g->topology_valid, 0);
    if (built) {
      Exchange(&g->topology, &local);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      Geometry_flag_publish(&g->topology_valid, 1);
      result = &g->topology;
    }
  }
  EdgeTopologyLock_release(slot);
  EdgeTopology_free(&local);
  return result;
}

}  // namespace brim

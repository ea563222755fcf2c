// The cached topology of a Geometry: built outside any lock, installed under
// the mesh's edge-topology lock.
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"

namespace brim {

namespace {

bool Is_current(Geometry* g) {
  return Geometry_flag_load(&g->topology_valid) && EdgeTopology_matches(&g->topology, g);
}

// Swaps the built record into place. A reader that tests validity without
// the lock reads the counts with acquire, so they are stored last.
void Exchange(EdgeTopology* installed, EdgeTopology* built) {
  EdgeTopology old;
  std::memcpy(static_cast<void*>(&old), installed, sizeof(EdgeTopology));
  const uint32_t points = built->point_count;
  const uint32_t faces = built->face_count;
  const uint32_t corners = built->corner_count;
  std::memcpy(static_cast<void*>(installed), built, sizeof(EdgeTopology));
  installed->point_count = old.point_count;
  installed->face_count = old.face_count;
  installed->corner_count = old.corner_count;
  __atomic_store_n(&installed->point_count, points, __ATOMIC_RELEASE);
  __atomic_store_n(&installed->face_count, faces, __ATOMIC_RELEASE);
  __atomic_store_n(&installed->corner_count, corners, __ATOMIC_RELEASE);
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

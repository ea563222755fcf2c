// Helpers shared by the component query files.
#pragma once

#include <cstdint>

#include "geometry/components/components.h"
#include "geometry/shells/geometry_shells.h"

namespace brim {

// Calls visit(face) for every face of shell `shell`, reading the shell cache
// under the record's cache lock after making it valid. Returns the number of
// faces visited (0 for a shell out of range or an empty shell). The visitor
// must not start parallel loops (the lock is held).
template <class Visit>
uint64_t Component_visit_shell(Geometry* g, uint32_t shell, Visit visit) {
  if (!g || Geometry_shell_range(g).count == 0) return 0;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  uint64_t n = 0;
  if (g->shells_valid && shell < g->shell_faces.count) {
    const IntArray& faces = g->shell_faces.items[shell];
    n = faces.data ? faces.count : 0;
    for (uint64_t i = 0; i < n; ++i) visit(static_cast<uint32_t>(faces.data[i]));
  }
  Geometry_unlock_caches(slot);
  return n;
}

// Edge normal: its faces' unit normals added and normalised; +Z when they
// cancel or the edge or topology is missing.
Vec3 Component_edge_normal(Geometry* g, const EdgeTopology* t, uint32_t edge);

}  // namespace brim

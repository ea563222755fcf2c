// The corner flags' cached smooth / mixed / flat summary, and sizing the
// flag array for routines that rewrite every flag.
#include "geometry/normals/normals.h"

namespace brim {

uint32_t Geometry_corner_flags_summary(const Geometry* g) {
  if (!g) return 0;
  const uint32_t cached = Geometry_flag_load(&g->corner_flag_summary);
  if (cached != 0) return cached;
  const uint64_t corners = g->corner_points.count;
  uint32_t summary = 1;
  if (corners > 0 && g->corner_flags.data && g->corner_flags.count == corners) {
    uint64_t set = 0;
    for (uint64_t c = 0; c < corners; ++c) set += g->corner_flags.data[c] != 0;
    summary = set == 0 ? 1 : set == corners ? 3 : 2;
  }
  // Concurrent readers store the same value.
  Geometry_flag_publish(&const_cast<Geometry*>(g)->corner_flag_summary, summary);
  return summary;
}

int MeshOps_corner_flags_resize(Geometry* g, uint64_t n) {
  if (!g) return 0;
  Geometry_flag_publish(&g->corner_flag_summary, 0);
  if (g->corner_flags.count != n || (n > 0 && !g->corner_flags.data)) {
    PodArray_free(AsPod(&g->corner_flags));
    if (!PodArray_resize(AsPod(&g->corner_flags), n)) return 0;
  }
  return g->corner_flags.data != nullptr ? 1 : 0;
}

}  // namespace brim

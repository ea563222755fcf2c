// The cached summary of the corner flags: smooth, mixed or flat.
#include "geometry/normals/normals.h"

namespace brim {

uint32_t Geometry_corner_flags_summary(const Geometry* g) {
  if (!g) return 0;
  const uint32_t cached = __atomic_load_n(&g->corner_flag_summary, __ATOMIC_ACQUIRE);
  if (cached != 0) return cached;
  const uint64_t corners = g->corner_points.count;
  uint32_t summary = 1;
  if (corners > 0 && g->corner_flags.data && g->corner_flags.count == corners) {
    uint64_t set = 0;
    for (uint64_t c = 0; c < corners; ++c) set += g->corner_flags.data[c] != 0;
    summary = set == 0 ? 1 : set == corners ? 3 : 2;
  }
  // Concurrent readers store the same value.
  __atomic_store_n(&const_cast<Geometry*>(g)->corner_flag_summary, summary, __ATOMIC_RELEASE);
  return summary;
}

}  // namespace brim

// Clustering along the mesh: two points merge only if a face edge joins
// them and they are within the distance.
#include <cmath>
#include <cstdint>

#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"

namespace brim {

namespace {

bool Takes_part(const Geometry* g, const uint8_t* mask, uint64_t n, uint32_t p) {
  if (p >= n || (mask && !mask[p])) return false;
  return std::isfinite(g->positions.x.data[p]) && std::isfinite(g->positions.y.data[p]) &&
         std::isfinite(g->positions.z.data[p]);
}

}  // namespace

int Weld_cluster_connected(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap) {
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  if (faces == 0 || !g->corner_points.data) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const float d2 = distance * distance;
  bool joined = false;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint64_t s = off[f];
    const uint64_t t = off[f + 1];
    if (t <= s + 1 || t > corners) continue;
    for (uint64_t i = s; i < t; ++i) {
      const uint32_t a = cp[i];
      const uint32_t b = cp[i + 1 < t ? i + 1 : s];
      if (a == b || !Takes_part(g, mask, n, a) || !Takes_part(g, mask, n, b)) continue;
      if (weld::Within(g, a, b, d2)) joined |= weld::Union(remap, a, b);
    }
  }
  if (!joined) return 0;
  return weld::Resolve_and_average(g, remap, n) ? 1 : -1;
}

}  // namespace brim

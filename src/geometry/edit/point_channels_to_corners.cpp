// Per-point channels made per corner. A mesh with as many points as corners
// cannot tell a per-point channel from a per-corner one by its length, and
// the per-corner reading wins there; readers that meet such a mesh store
// their per-point values per corner instead, through each corner's point.
#include "geometry/edit/geometry_edit.h"

namespace brim {

namespace {

bool To_corners(const Geometry* g, VectorArray* channel, uint32_t* flag) {
  if (!*flag || VectorArray_length(channel) != Geometry_point_count(g)) return true;
  if (VectorArray_gather(channel, &g->corner_points, channel)) return true;
  // The gather frees the channel when it fails.
  VectorArray_free(channel);
  *flag = 0;
  return false;
}

// Corner k names point k for every k: the channel already reads the same
// either way, and an unindexed load skips the copies.
bool Corners_are_the_points(const Geometry* g) {
  if (Geometry_corner_count(g) != Geometry_point_count(g)) return false;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t k = 0; k < g->corner_points.count; ++k)
    if (cp[k] != static_cast<int32_t>(k)) return false;
  return true;
}

}  // namespace

int Geometry_point_channels_to_corners(Geometry* g, bool normals, bool uvs, bool colors) {
  if (!g) return 0;
  if (Corners_are_the_points(g)) return 1;
  bool ok = true;
  if (normals) ok = To_corners(g, &g->normals, &g->has_normals) && ok;
  if (uvs) ok = To_corners(g, &g->uvs, &g->has_uvs) && ok;
  if (colors) ok = To_corners(g, &g->colors, &g->has_colors) && ok;
  return ok ? 1 : 0;
}

}  // namespace brim

// Replacing a mesh's point positions with the caller's.
#include "meshops/deform/deform.h"

namespace brim {

int MeshOps_set_vertex_positions(Geometry* g, const VectorArray* positions) {
  const uint64_t n = Geometry_point_count(g);
  if (!positions || n == 0 || VectorArray_length(positions) != n) return 0;
  // A component shorter than the array would be read past its end.
  if (positions->y.count < n || positions->z.count < n) return 0;
  if (!g->positions.x.data || !g->positions.y.data || !g->positions.z.data || !positions->x.data ||
      !positions->y.data || !positions->z.data)
    return 1;
  MeshOps_copy3({g->positions.x.data, g->positions.y.data, g->positions.z.data, positions->x.data,
                 positions->y.data, positions->z.data},
                n);
  return 1;
}

}  // namespace brim

// Point-face lists, face normal blocks and group normals of the normal
// routines.
#include <cmath>

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

bool Normals_point_faces(const Geometry* g, uint64_t points, const uint32_t** offsets, const uint32_t** faces) {
  const EdgeTopology* t = MeshOps_current_topology(g);
  if (t && t->point_face_offsets.data && t->point_face_offsets.count >= points + 1 && t->point_faces.data &&
      t->point_faces.count > 0) {
    *offsets = reinterpret_cast<const uint32_t*>(t->point_face_offsets.data);
    *faces = reinterpret_cast<const uint32_t*>(t->point_faces.data);
    return true;
  }
  return MeshOps_vertex_faces(g, points, offsets, faces) == 1;
}

bool FaceNormals_compute(const Geometry* g, FaceNormals* out) {
  *out = FaceNormals{};
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return false;
  // The measure writes every face once the positions have storage; only
  // without it would the block be left as it came.
  const VectorArray& p = g->positions;
  const bool written = p.x.data && p.y.data && p.z.data;
  float* block = static_cast<float*>(written ? Heap_alloc_array(3 * faces, sizeof(float))
                                             : Heap_calloc(3 * faces, sizeof(float)));
  if (!block) return false;
  *out = FaceNormals{block, block + faces, block + 2 * faces, faces};
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, out->x, out->y, out->z, nullptr);
  return true;
}

void FaceNormals_free(FaceNormals* n) {
  Heap_free(n->x);
  *n = FaceNormals{};
}

}  // namespace brim

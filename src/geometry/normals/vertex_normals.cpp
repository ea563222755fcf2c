// Point normals, and the copy that prefers stored ones.
#include "geometry/normals/normals_internal.h"

namespace brim {

// Returns an empty array for a null or empty mesh and on failure, but one zero normal per point
// when there are no faces.
VectorArray MeshOps_vertex_normals(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  if (points == 0) return out;
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) {
    VectorArray_zeros(&out, points);
    return out;
  }
  // The scratch must be sized for all faces before its pointers are read. It belongs to the
  // thread, so nothing is freed here.
  if (!MeshOps_face_normal_scratch(faces)) return out;
  float** fn = MeshOps_thread_scratch()->face_floats;
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, fn[0], fn[1], fn[2], nullptr);
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!Normals_point_faces(g, points, &off, &list) || !VectorArray_resize(&out, points)) return out;
  MeshOps_vertex_normals_run({points, fn[0], fn[1], fn[2], faces, off, list, out.x.data, out.y.data, out.z.data});
  return out;
}

VectorArray MeshOps_copy_vertex_normals(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  if (!g) return out;
  const uint64_t points = VectorArray_length(&g->positions);
  // Stored normals count only when there is one per point; with 100 points and 99 normals they are
  // computed afresh.
  if (g->has_normals && VectorArray_length(&g->normals) == points && points > 0) {
    VectorArray_copy(&g->normals, &out);
    return out;
  }
  return MeshOps_vertex_normals(g);
}

}  // namespace brim

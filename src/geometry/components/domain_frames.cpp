// Orientation of every element of a domain at once, as Euler angles in
// degrees: faces from their tangent and normal, points from their normal,
// edges from their direction and the normal of their faces.
#include "geometry/components/components.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

VectorArray MeshOps_domain_frames(Geometry* g, uint32_t domain) {
  VectorArray out;
  VectorArray_init(&out);
  if (!g) return out;
  if (domain == 1) {
    const uint64_t n = MeshOps_domain_size(g, 1);
    if (n == 0 || !VectorArray_resize(&out, n)) return out;
    for (uint64_t e = 0; e < n; ++e)
      VectorArray_set(&out, e, Geometry_component_frame(g, 1, static_cast<uint32_t>(e)));
    return out;
  }
  const bool faces = domain == 0;
  const uint64_t n = faces ? Geometry_face_count(g) : Geometry_point_count(g);
  if (n == 0) return out;
  VectorArray normals;
  VectorArray_init(&normals);
  HeapScope scope;
  if (faces) {
    float* a[7];
    for (float*& p : a)
      if (!(p = scope.alloc_array<float>(n))) return out;
    MeshOps_face_centers_normals_areas(g, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    if (!VectorArray_resize(&normals, n)) return out;
    for (uint64_t f = 0; f < n; ++f) VectorArray_set(&normals, f, Vec3{a[3][f], a[4][f], a[5][f]});
  } else {
    normals = MeshOps_copy_vertex_normals(g);
  }
  if (VectorArray_length(&normals) != n || !VectorArray_resize(&out, n)) {
    VectorArray_free(&normals);
    VectorArray_free(&out);
    return out;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, faces ? 512 : 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 nn = VectorArray_get(&normals, i);
      const Mat3 frame = faces ? MeshOps_frame_from_normal_tangent(MeshOps_face_tangent(g, static_cast<uint32_t>(i)), nn)
                               : MeshOps_frame_from_normal(nn);
      VectorArray_set(&out, i, Mat3_to_euler_degrees(frame));
    }
  });
  VectorArray_free(&normals);
  return out;
}

}  // namespace brim

// Flat corner normals: each corner takes its face's unit normal.
#include "geometry/normals/normals_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;

}  // namespace

// Whatever `out` held is released before the mesh is looked at, so a 0 return for an empty mesh or
// a failed allocation still loses the old normals.
int MeshOps_flat_corner_normals(const Geometry* g, VectorArray* out) {
  if (!out) return 0;
  VectorArray_free(out);
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t faces = Geometry_face_count(g);
  if (corners == 0 || faces == 0) return 0;
  FaceNormals n{};
  if (!FaceNormals_compute(g, &n)) return 0;
  // Zeroed because the loop writes only corners that some face lists; any other corner keeps a
  // zero vector.
  if (!VectorArray_zeros(out, corners)) {
    FaceNormals_free(&n);
    return 0;
  }
  // Workers share `out` without locks, which relies on no two faces listing the same corner: a
  // face with s = 6 and k = 3 writes 6, 7 and 8.
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t k = MeshOps_face_corners(g, f, &s);
      for (uint32_t i = 0; i < k; ++i) {
        out->x.data[s + i] = n.x[f];
        out->y.data[s + i] = n.y[f];
        out->z.data[s + i] = n.z[f];
      }
    }
  });
  FaceNormals_free(&n);
  return 1;
}

}  // namespace brim

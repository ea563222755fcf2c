// Flat corner normals: each corner takes its face's unit normal.
#include "geometry/normals/normals_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;

struct FlatJob {
  const Geometry* g;
  FaceNormals n;
  VectorArray* out;
};

void Flat_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const FlatJob& j = *static_cast<const FlatJob*>(ctx);
  for (uint64_t f = lo; f < hi; ++f) {
    uint32_t s = 0;
    const uint32_t k = MeshOps_face_corners(j.g, f, &s);
    for (uint32_t i = 0; i < k; ++i) {
      j.out->x.data[s + i] = j.n.x[f];
      j.out->y.data[s + i] = j.n.y[f];
      j.out->z.data[s + i] = j.n.z[f];
    }
  }
}

}  // namespace

int MeshOps_flat_corner_normals(const Geometry* g, VectorArray* out) {
  if (!out) return 0;
  VectorArray_free(out);
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t faces = Geometry_face_count(g);
  if (corners == 0 || faces == 0) return 0;
  FlatJob j{g, {}, out};
  if (!FaceNormals_compute(g, &j.n)) return 0;
  if (!VectorArray_zeros(out, corners)) {
    FaceNormals_free(&j.n);
    return 0;
  }
  if (faces < kMeshOpsSerialBelow) {
    Flat_body(&j, 0, 0, faces);
  } else {
    Parallel_for(0, faces, kFaceGrain, Flat_body, &j);
  }
  FaceNormals_free(&j.n);
  return 1;
}

}  // namespace brim

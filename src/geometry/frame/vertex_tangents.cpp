// Per-point tangents from the first edge of every face around the point.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;

struct TangentJob {
  const Geometry* g;
  const float* px;
  const float* py;
  const float* pz;
  const uint32_t* cp;
  uint64_t points;
  float* tx;
  float* ty;
  float* tz;
};

void Face_tangent_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const TangentJob& j = *static_cast<const TangentJob*>(ctx);
  for (uint64_t f = lo; f < hi; ++f) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t s = 0;
    if (MeshOps_face_corners(j.g, f, &s) >= 2) {
      const uint32_t a = j.cp[s], b = j.cp[s + 1];
      if (a < j.points && b < j.points) {
        x = j.px[b] - j.px[a];
        y = j.py[b] - j.py[a];
        z = j.pz[b] - j.pz[a];
        const float sq = x * x + y * y + z * z;
        if (sq > 1e-20f) {
          const float len = std::sqrt(sq);
          x /= len;
          y /= len;
          z /= len;
        } else {
          x = y = z = 0.0f;
        }
      }
    }
    j.tx[f] = x;
    j.ty[f] = y;
    j.tz[f] = z;
  }
}

}  // namespace

VectorArray MeshOps_vertex_tangents(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  if (points == 0 || !VectorArray_zeros(&out, points)) return out;
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;

  float* tangents = static_cast<float*>(Heap_alloc(3 * faces * sizeof(float)));
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!tangents || !MeshOps_vertex_faces(g, points, &off, &list)) {
    Heap_free(tangents);
    VectorArray_free(&out);
    return out;
  }
  const VectorArray& p = g->positions;
  TangentJob j{g, p.x.data, p.y.data, p.z.data, reinterpret_cast<const uint32_t*>(g->corner_points.data), points,
               tangents, tangents + faces, tangents + 2 * faces};
  if (faces < kMeshOpsSerialBelow) {
    Face_tangent_body(&j, 0, 0, faces);
  } else {
    Parallel_for(0, faces, kFaceGrain, Face_tangent_body, &j);
  }
  MeshOps_vertex_sum(off, list, points, j.tx, j.ty, j.tz, faces, out.x.data, out.y.data, out.z.data);
  Heap_free(tangents);
  for (uint64_t i = 0; i < points; ++i) {
    const float x = out.x.data[i], y = out.y.data[i], z = out.z.data[i];
    if (x * x + y * y + z * z <= 1e-20f) {
      out.x.data[i] = 1.0f;
      out.y.data[i] = 0.0f;
      out.z.data[i] = 0.0f;
    }
  }
  return out;
}

}  // namespace brim

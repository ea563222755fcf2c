// Per-point tangents from the first edge of every face around the point.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Number of faces the edge loop below gives as its grain to Parallel_for_from.
constexpr uint64_t kFaceGrain = 512;

}  // namespace

// The result depends on how far the mesh gets: no points gives an empty array, points without
// faces give zero vectors, and otherwise a point left without a direction gets the x axis.
VectorArray MeshOps_vertex_tangents(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  if (points == 0 || !VectorArray_zeros(&out, points)) return out;
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;

  HeapScope scope;
  float* tx = scope.alloc_array<float>(3 * faces);
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!tx || !MeshOps_vertex_faces(g, points, &off, &list)) {
    VectorArray_free(&out);
    return out;
  }
  float* ty = tx + faces;
  float* tz = tx + 2 * faces;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  // Read as unsigned, a negative index such as -1 becomes 4294967295 and fails the range test
  // below.
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  // The unit first edge of each face, zero where there is none.
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      float x = 0.0f, y = 0.0f, z = 0.0f;
      uint32_t s = 0;
      if (MeshOps_face_corners(g, f, &s) >= 2) {
        const uint32_t a = cp[s], b = cp[s + 1];
        if (a < points && b < points) {
          x = px[b] - px[a];
          y = py[b] - py[a];
          z = pz[b] - pz[a];
          const float sq = x * x + y * y + z * z;
          // The limit is on the squared length, so edges up to 1e-10 long count as none. An edge
          // (3, 0, 4) has sq 25 and becomes (0.6, 0, 0.8).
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
      tx[f] = x;
      ty[f] = y;
      tz[f] = z;
    }
  });
  // The normals pass runs with edge directions in place of face normals, using the face lists
  // around each point.
  MeshOps_vertex_normals_run({points, tx, ty, tz, faces, off, list, out.x.data, out.y.data, out.z.data});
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

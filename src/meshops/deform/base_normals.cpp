// Point normals of a mesh's faces laid over another set of positions, for
// the smoothed copies of the detail-preserving deformers.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Computes point normals in two parallel passes: the first fills fx, fy and fz with a unit normal
// per face, and the second gathers those for each point through the topology's point-face lists.
// The second pass reads what the first wrote, so their order is fixed. Missing lists or face
// buffers give (0, 1, 0) everywhere, as a mesh without faces does.
void MeshOps_vertex_normals_of_positions(const Geometry* g, const EdgeTopology* t, const float* x, const float* y,
                                         const float* z, float* nx, float* ny, float* nz, float* fx, float* fy,
                                         float* fz, uint64_t n) {
  const uint64_t faces = Geometry_face_count(g);
  const bool lists = t && t->point_face_offsets.count >= n + 1 && t->point_faces.data;
  if (faces == 0 || !lists || !fx || !fy || !fz) {
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        nx[i] = 0.0f;
        ny[i] = 1.0f;
        nz[i] = 0.0f;
      }
    });
    return;
  }
  const int32_t* cp = g->corner_points.data;
  const bool triangles = MeshOps_implicit_face_size(g) == 3;
  // The same face normals as the mesh's own measures: two edges from the
  // first corner for packed triangles, Newell's sum otherwise.
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      float sx = 0.0f, sy = 0.0f, sz = 0.0f;
      uint32_t start = 0;
      const uint32_t k = triangles ? 3 : MeshOps_face_corners(g, f, &start);
      // Packed triangles have no gaps, so face 5 starts at corner 15 without a lookup.
      if (triangles) start = static_cast<uint32_t>(3 * f);
      bool ok = k >= 3;
      // A corner index of n or more, or a negative one read as unsigned, would reach outside the
      // position arrays. Such a face, like one with under three corners, keeps a zero normal.
      for (uint32_t c = 0; ok && c < k; ++c)
        if (static_cast<uint32_t>(cp[start + c]) >= n) ok = false;
      if (ok && triangles) {
        const uint32_t a = cp[start], b = cp[start + 1], d = cp[start + 2];
        const float ux = x[b] - x[a], uy = y[b] - y[a], uz = z[b] - z[a];
        const float vx = x[d] - x[a], vy = y[d] - y[a], vz = z[d] - z[a];
        sx = uy * vz - uz * vy;
        sy = uz * vx - ux * vz;
        sz = ux * vy - uy * vx;
      } else if (ok) {
        for (uint32_t c = 0; c < k; ++c) {
          // The last corner pairs with the first to close the loop. For the unit square (0, 0),
          // (1, 0), (1, 1), (0, 1) at z = 0, only the third edge adds to sz, giving 2, so
          // counter-clockwise faces point to +z.
          const uint32_t a = cp[start + c], b = cp[start + (c + 1 == k ? 0 : c + 1)];
          sx += (y[a] - y[b]) * (z[a] + z[b]);
          sy += (z[a] - z[b]) * (x[a] + x[b]);
          sz += (x[a] - x[b]) * (y[a] + y[b]);
        }
      }
      const float q = sx * sx + sy * sy + sz * sz;
      // A face with almost no area gets a zero normal instead of a division by zero.
      const float inv = q > 1e-20f ? 1.0f / std::sqrt(q) : 0.0f;
      fx[f] = sx * inv;
      fy[f] = sy * inv;
      fz[f] = sz * inv;
    }
  });
  const VertexNormalsContext c{n,
                               fx,
                               fy,
                               fz,
                               faces,
                               reinterpret_cast<const uint32_t*>(t->point_face_offsets.data),
                               reinterpret_cast<const uint32_t*>(t->point_faces.data),
                               nx,
                               ny,
                               nz};
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, MeshOps_adaptive_grain(n, 1024, 8192),
                    [&c](uint32_t w, uint64_t lo, uint64_t hi) { MeshOps_vertex_normals_body(c, w, lo, hi); });
}

}  // namespace brim

// Projection through a 4x4 camera matrix.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/uv/uv.h"
#include "meshops/uv/uv_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Projects every point once into a temporary per-point array, then spreads the results over the
// corners with MeshOps_uv_gather_corners. Uv_begin_projection must come first, because it gives
// the channel the corner count the gather writes to.
void MeshOps_uv_camera_project(Geometry* g, const float* matrix) {
  if (!Uv_begin_projection(g, false)) return;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float* m = matrix ? matrix : kIdentity;
  const uint64_t points = Geometry_point_count(g);
  // Points first, then gathered onto the corners: a point shared by many
  // corners is divided once.
  VectorArray per_point;
  VectorArray_init(&per_point);
  if (!VectorArray_resize(&per_point, points)) return;
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  float* u = per_point.x.data;
  float* v = per_point.y.data;
  float* w = per_point.z.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, points, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      // Column-major order puts the translation in m[12] to m[15]. The third row is skipped, since
      // depth plays no part in the UVs.
      const float X = x[i] * m[0] + y[i] * m[4] + z[i] * m[8] + m[12];
      const float Y = x[i] * m[1] + y[i] * m[5] + z[i] * m[9] + m[13];
      const float W = x[i] * m[3] + y[i] * m[7] + z[i] * m[11] + m[15];
      // A negative W is divided through like any other, so points behind the camera still get
      // coordinates. With q = 0 both u and v become 0.5; X = 1 and W = 2 give 0.5 * 0.5 + 0.5 =
      // 0.75.
      const float q = std::fabs(W) > 1e-20f ? 1.0f / W : 0.0f;
      u[i] = X * q * 0.5f + 0.5f;
      v[i] = Y * q * 0.5f + 0.5f;
      w[i] = 0.0f;
    }
  });
  MeshOps_uv_gather_corners(g->uvs.x.data, g->uvs.y.data, g->uvs.z.data, u, v, w, g->corner_points.data,
                            Geometry_corner_count(g), points);
  VectorArray_free(&per_point);
}

}  // namespace brim

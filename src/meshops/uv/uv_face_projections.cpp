// Projections chosen per face by the direction of its normal: box and
// triplanar.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "meshops/uv/uv.h"
#include "meshops/uv/uv_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// 0 x, 1 y, 2 z: the axis a face's unit normal leans to most, y first and
// z before x on ties, so a zero normal reads as y.
inline int Dominant_axis(float nx, float ny, float nz) {
  const float ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  if (ay >= ax && ay >= az) return 1;
  if (az >= ax && az >= ay) return 2;
  return 0;
}

// Per-face coefficients: a corner at (x, y, z) - origin gets
// u = ou + su * (coordinate ua) and v = ov + sv * (coordinate va).
struct FaceMap {
  int ua, va;
  float su, sv;
};

// The box and triplanar sign pattern of the face's axis and side; `k`
// scales each coordinate (inverse extents for the box, the scale for
// triplanar) and `box` selects the box's upright v on x and z faces.
inline FaceMap Face_map(int axis, bool positive, const float k[3], bool box) {
  const float vy = box ? k[1] : -k[1];
  switch (axis) {
    case 0: return FaceMap{2, 1, positive ? -k[2] : k[2], vy};
    case 1: return FaceMap{0, 2, k[0], (positive != box) ? k[2] : -k[2]};
    default: return FaceMap{0, 1, positive ? k[0] : -k[0], vy};
  }
}

// Runs the per-face projection shared by box and triplanar: origin o and
// per-axis factors k; `box` adds the half offset and the clamp.
void Project_faces(Geometry* g, const float o[3], const float k[3], bool box) {
  const uint64_t faces = Geometry_face_count(g);
  if (!MeshOps_face_normal_scratch(faces)) return;
  MeshOpsScratch* s = MeshOps_thread_scratch();
  float* nx = s->face_floats[0];
  float* ny = s->face_floats[1];
  float* nz = s->face_floats[2];
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, nx, ny, nz, nullptr);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint64_t points = Geometry_point_count(g);
  const float* xyz[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  float* u = g->uvs.x.data;
  float* v = g->uvs.y.data;
  float* w = g->uvs.z.data;
  const float half = box ? 0.5f : 0.0f;
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kUvFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int axis = Dominant_axis(nx[f], ny[f], nz[f]);
      const float n = axis == 0 ? nx[f] : (axis == 1 ? ny[f] : nz[f]);
      const FaceMap m = Face_map(axis, n >= 0.0f, k, box);
      uint32_t start;
      const uint32_t count = MeshOps_face_corners(g, f, &start);
      for (uint32_t c = start; c < start + count; ++c) {
        const uint32_t p = cp[c];
        w[c] = 0.0f;
        if (p >= points) {
          u[c] = v[c] = 0.0f;
          continue;
        }
        float uu = half + (xyz[m.ua][p] - o[m.ua]) * m.su;
        float vv = half + (xyz[m.va][p] - o[m.va]) * m.sv;
        if (box) {
          uu = Uv_clamp01(uu);
          vv = Uv_clamp01(vv);
        }
        u[c] = uu;
        v[c] = vv;
      }
    }
  });
}

}  // namespace

void MeshOps_uv_box(Geometry* g) {
  if (!Uv_begin_projection(g, true)) return;
  const Bounds b = Geometry_bounds(g);
  const float o[3] = {(b.min.x + b.max.x) / 2.0f, (b.min.y + b.max.y) / 2.0f, (b.min.z + b.max.z) / 2.0f};
  const float k[3] = {Uv_inverse_extent(b.min.x, b.max.x), Uv_inverse_extent(b.min.y, b.max.y),
                      Uv_inverse_extent(b.min.z, b.max.z)};
  Project_faces(g, o, k, true);
}

void MeshOps_uv_triplanar(Geometry* g, float scale) {
  if (!Uv_begin_projection(g, true)) return;
  if (!std::isfinite(scale) || !(std::fabs(scale) > 1e-20f)) scale = 1.0f;
  const float o[3] = {0.0f, 0.0f, 0.0f};
  const float k[3] = {scale, scale, scale};
  Project_faces(g, o, k, false);
}

}  // namespace brim

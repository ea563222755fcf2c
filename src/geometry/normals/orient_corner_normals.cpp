// Turning corner normals to agree with the points' reference normals.
#include <cmath>

#include "geometry/normals/normals_internal.h"

namespace brim {

namespace {

// The reference normal of one point as MeshOps_vertex_normals computes it.
Vec3 Point_reference(uint32_t p, const float* fx, const float* fy, const float* fz, uint64_t face_count,
                     const uint32_t* offsets, const uint32_t* faces) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // Without both lists the sum stays zero, so the point gets a zero reference that adds nothing to
  // the vote in MeshOps_orient_corner_normals.
  if (offsets && faces) {
    for (uint32_t i = offsets[p], e = offsets[p + 1]; i < e; ++i) {
      const uint32_t f = faces[i];
      if (f >= face_count) continue;
      x += fx[f];
      y += fy[f];
      z += fz[f];
    }
  }
  const float s = x * x + y * y + z * z;
  // The threshold is on the squared length, so a sum shorter than about 1e-10, such as two
  // opposite faces cancelling out, gives a zero reference instead of a division by almost nothing.
  const float len = s > 1e-20f ? std::sqrt(s) : 0.0f;
  if (!(len > 1e-20f)) return {0.0f, 0.0f, 0.0f};
  return {x / len, y / len, z / len};
}

}  // namespace

// One decision covers the whole array: the dot products of sampled corners with their points'
// references are added up, and either every corner normal is negated or none is. Corners that
// disagree on their own are not turned one by one.
void MeshOps_orient_corner_normals(const Geometry* g, const VectorArray* point_normals, const float* fx,
                                   const float* fy, const float* fz, uint64_t face_count, const uint32_t* offsets,
                                   const uint32_t* faces, VectorArray* corner_normals) {
  if (!g || !corner_normals) return;
  const uint64_t corners = VectorArray_length(corner_normals);
  const uint64_t points = VectorArray_length(&g->positions);
  if (corners == 0 || corners > g->corner_points.count) return;
  // Point normals of another length are ignored and the references are summed from the face
  // normals, which must then be present.
  const bool given = point_normals && VectorArray_length(point_normals) == points;
  if (!given && (!fx || !fy || !fz)) return;
  const uint64_t step = Normals_orient_step(corners);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  double sum = 0.0;
  uint64_t samples = 0;
  for (uint64_t c = 0; c < corners; c += step) {
    const uint32_t p = cp[c];
    if (p >= points) continue;
    const Vec3 r =
        given ? VectorArray_get(point_normals, p) : Point_reference(p, fx, fy, fz, face_count, offsets, faces);
    const Vec3 n = VectorArray_get(corner_normals, c);
    sum += double(r.x) * double(n.x) + double(r.y) * double(n.y) + double(r.z) * double(n.z);
    ++samples;
  }
  // A sum of exactly zero or NaN also fails this test and leaves the normals as they are.
  if (samples == 0 || !(sum < 0.0)) return;
  for (uint64_t c = 0; c < corners; ++c) {
    corner_normals->x.data[c] = -corner_normals->x.data[c];
    corner_normals->y.data[c] = -corner_normals->y.data[c];
    corner_normals->z.data[c] = -corner_normals->z.data[c];
  }
}

}  // namespace brim

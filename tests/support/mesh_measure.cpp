// The library-free part of the mesh measures.
#include "support/mesh_measure.h"

#include <algorithm>
#include <cmath>

namespace brim::test {

MeasureMesh MeasureMesh_of(const Geometry* g) {
  MeasureMesh m;
  const uint64_t n = Geometry_point_count(g);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    m.points.insert(m.points.end(), {p.x, p.y, p.z});
  }
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    // The fan yields two triangles fewer than the face has corners, and none below three corners.
    // With lo = 4 and hi = 8, c takes 5 and 6, giving corners (4, 5, 6) and (4, 6, 7).
    for (int32_t c = lo + 1; c + 1 < hi; ++c)
      m.triangles.insert(m.triangles.end(), {static_cast<uint32_t>(g->corner_points.data[lo]),
                                             static_cast<uint32_t>(g->corner_points.data[c]),
                                             static_cast<uint32_t>(g->corner_points.data[c + 1])});
  }
  return m;
}

// Takes the angle at each corner from the dot product of the two edges leaving it. The start value
// of 180 is the largest an angle can be.
double Measure_min_angle_degrees(const MeasureMesh& m) {
  double best = 180.0;
  bool any = false;
  for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
    const double* p[3] = {&m.points[3 * m.triangles[t]], &m.points[3 * m.triangles[t + 1]],
                          &m.points[3 * m.triangles[t + 2]]};
    for (int k = 0; k < 3; ++k) {
      const double* a = p[k];
      const double* b = p[(k + 1) % 3];
      const double* c = p[(k + 2) % 3];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double uu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double vv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // One triangle with coincident corners makes the whole result 0. The negated test also
      // catches a NaN length, which a plain comparison with zero would let through.
      if (!(uu > 0) || !(vv > 0)) return 0.0;
      // Rounding can push the quotient slightly past 1, where acos would return NaN.
      const double cosine = std::clamp((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (uu * vv), -1.0, 1.0);
      best = std::min(best, std::acos(cosine) * 180.0 / M_PI);
      any = true;
    }
  }
  return any ? best : 0.0;
}

}  // namespace brim::test

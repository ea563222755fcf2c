// Surface area and enclosed volume. The volume walks each face as a fan
// and adds the tetrahedra against the origin in double precision.
#include <cmath>
#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"

namespace brim {

float Geometry_area(const Geometry* g) {
  if (!g || Geometry_face_count(g) == 0) return 0.0f;
  FloatArray areas = MeshOps_face_areas(g);
  const float sum = FloatArray_sum(&areas);
  PodArray_free(AsPod(&areas));
  return sum;
}

float Geometry_volume(const Geometry* g) {
  if (!g || g->face_offsets.count == 0) return 0.0f;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t points = Geometry_point_count(g);
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  if (faces == 0 || points == 0 || !x || !y || !z) return 0.0f;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  double sum = 0.0;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) continue;
    const uint32_t i0 = cp[s];
    if (i0 >= points) continue;
    for (uint32_t j = s + 2; j < s + n; ++j) {
      const uint32_t i1 = cp[j - 1];
      const uint32_t i2 = cp[j];
      // A corner that names no point adds nothing rather than read past the
      // points.
      if (i1 >= points || i2 >= points) continue;
      const float cx = y[i1] * z[i2] - z[i1] * y[i2];
      const float cy = z[i1] * x[i2] - x[i1] * z[i2];
      const float cz = x[i1] * y[i2] - y[i1] * x[i2];
      const float triple = x[i0] * cx + y[i0] * cy + z[i0] * cz;
      sum += static_cast<double>(triple) / 6.0;
    }
  }
  return static_cast<float>(std::fabs(sum));
}

}  // namespace brim

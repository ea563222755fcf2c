// Surface area of a Geometry: the sum of its face areas.
#include <cstdint>

#include "geometry/measure/geometry_measure.h"
#include "geometry/frame/meshops_frame.h"

namespace brim {

float Geometry_area(const Geometry* g) {
  if (!g || Geometry_face_count(g) == 0) return 0.0f;
  FloatArray areas = MeshOps_face_areas(g);
  const float sum = FloatArray_sum(&areas);
  PodArray_free(AsPod(&areas));
  return sum;
}

}  // namespace brim

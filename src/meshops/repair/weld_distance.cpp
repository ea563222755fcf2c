// The repair weld's distance: a fraction of the mesh's size, so that one
// tolerance suits models of any scale.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "meshops/repair/repair_internal.h"

namespace brim {

float Repair_weld_distance(const Geometry* g, float tolerance) {
  if (!g || !(tolerance > 0.0f) || !std::isfinite(tolerance)) return 0.0f;
  const Bounds b = Geometry_bounds(g);
  auto extent = [](float lo, float hi) { return hi < lo ? 0.0 : double{hi} - double{lo}; };
  const double ex = extent(b.min.x, b.max.x), ey = extent(b.min.y, b.max.y), ez = extent(b.min.z, b.max.z);
  double size = std::sqrt(ex * ex + ey * ey + ez * ez);
  if (!(size > 0.0) || !std::isfinite(size)) {
    // Every point in one spot: the box has no size, so the coordinates'
    // magnitude (at least 1) sets the scale instead.
    double largest = 1.0;
    const uint64_t n = Geometry_point_count(g);
    for (uint64_t i = 0; i < n; ++i) {
      if (!repair::Point_finite(g, static_cast<uint32_t>(i))) continue;
      largest = std::max({largest, std::fabs(double{g->positions.x.data[i]}),
                          std::fabs(double{g->positions.y.data[i]}), std::fabs(double{g->positions.z.data[i]})});
    }
    size = largest;
  }
  const double d = double{tolerance} * size;
  if (!(d > 0.0) || !std::isfinite(d)) return 0.0f;
  return static_cast<float>(std::min(d, 0.5 * std::sqrt(double{FLT_MAX})));
}

}  // namespace brim

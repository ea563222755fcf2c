// SliceOptions defaults.
#include "cut/slice_options/slice_options.h"

#include <cmath>

namespace brim {

namespace {

// Supplies the default slice options and turns a caller's normal into a unit direction, falling
// back to the x axis when none can be had.
constexpr double kDegenerateNormalSq = 1e-20;
constexpr double kShortNormalSq = 1e-12;

}  // namespace

Vec3 Slice_unit_normal(const float* normal) {
  const float x = normal[0], y = normal[1], z = normal[2];
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return Vec3{1, 0, 0};
  // Squared in double, because the square of a component such as 1e-30 would underflow to zero in
  // float.
  const double sq = double(x) * x + double(y) * y + double(z) * z;
  if (!(sq > kDegenerateNormalSq)) return Vec3{1, 0, 0};
  if (sq < kShortNormalSq) {
    // Too short for the single-precision normalisation, which would give
    // the zero vector.
    const double len = std::sqrt(sq);
    return Vec3{float(x / len), float(y / len), float(z / len)};
  }
  return Vec3_normalize(Vec3{x, y, z});
}


// Returning o lets callers initialise a local record inside a conditional expression when no
// options were passed.
SliceOptions* SliceOptions_init(SliceOptions* o) {
  o->multi_plane = 0;
  o->offset_min = 0.55f;
  o->offset_max = 0.9f;
  o->plane_count_min = 8;
  o->plane_count_max = 14;
  o->seed = 1337;
  o->normal[0] = 1.0f;
  o->normal[1] = 0.0f;
  o->normal[2] = 0.0f;
  o->position = 0.5f;
  o->keep_positive = 1;
  o->cap = 1;
  o->triangulate = 1;
  o->weld_distance = 1e-5f;
  o->plane_epsilon = 1e-6f;
  o->normals_mode = 0;
  // Below 0, triangulate decides the cap style, so by default caps are triangulated.
  o->cap_detail = -1;
  return o;
}

}  // namespace brim

// Axis-aligned bounds of a Geometry's points and the boxes derived from
// them. Large point sets are measured in blocks on the pool and the block
// boxes joined in block order, so the result matches the serial one.
#include <cstdint>

#include "geometry/measure/geometry_measure.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kSerialPoints = 65535;
constexpr uint64_t kBlockPoints = 32768;

}  // namespace

Bounds Geometry_bounds_range(const float* x, const float* y, const float* z, uint64_t start, uint64_t end) {
  // Each axis on its own: a NaN compares false and is never taken, so it
  // costs the box nothing; an infinity is a value and is kept.
  Bounds b = Bounds_empty();
  for (uint64_t i = start; i < end; ++i) {
    if (x[i] < b.min.x) b.min.x = x[i];
    if (x[i] > b.max.x) b.max.x = x[i];
    if (y[i] < b.min.y) b.min.y = y[i];
    if (y[i] > b.max.y) b.max.y = y[i];
    if (z[i] < b.min.z) b.min.z = z[i];
    if (z[i] > b.max.z) b.max.z = z[i];
  }
  return b;
}

Bounds Geometry_bounds(const Geometry* g) {
  if (!g) return Bounds_empty();
  const uint64_t n = Geometry_point_count(g);
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  if (n == 0 || !x || !y || !z) return Bounds_empty();
  if (n <= kSerialPoints) return Geometry_bounds_range(x, y, z, 0, n);
  return Parallel_reduce_ordered(
      0, n, kBlockPoints, Bounds_empty(),
      [&](uint64_t lo, uint64_t hi) { return Geometry_bounds_range(x, y, z, lo, hi); },
      // Axis by axis too: a block whose points are all NaN on one axis is
      // empty there only.
      [](const Bounds& a, const Bounds& b) {
        return Bounds{{a.min.x < b.min.x ? a.min.x : b.min.x, a.min.y < b.min.y ? a.min.y : b.min.y,
                       a.min.z < b.min.z ? a.min.z : b.min.z},
                      {a.max.x > b.max.x ? a.max.x : b.max.x, a.max.y > b.max.y ? a.max.y : b.max.y,
                       a.max.z > b.max.z ? a.max.z : b.max.z}};
      });
}

Vec3 Geometry_center(const Geometry* g) {
  const Bounds b = Geometry_bounds(g);
  return Vec3{(b.min.x + b.max.x) / 2.0f, (b.min.y + b.max.y) / 2.0f, (b.min.z + b.max.z) / 2.0f};
}

Vec3 Geometry_extent(const Geometry* g) {
  const Bounds b = Geometry_bounds(g);
  if (!Bounds_is_valid(b)) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3{b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
}

Vec3 Geometry_min(const Geometry* g) { return Geometry_bounds(g).min; }

Vec3 Geometry_max(const Geometry* g) { return Geometry_bounds(g).max; }

}  // namespace brim

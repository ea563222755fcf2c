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
  Bounds b = Bounds_empty();
  for (uint64_t i = start; i < end; ++i) {
    const Vec3 p = {x[i], y[i], z[i]};
    if (!Bounds_is_valid(b)) {
      b = Bounds{p, p};
      continue;
    }
    b.min.x = b.min.x < p.x ? b.min.x : p.x;
    b.min.y = b.min.y < p.y ? b.min.y : p.y;
    b.min.z = b.min.z < p.z ? b.min.z : p.z;
    b.max.x = b.max.x > p.x ? b.max.x : p.x;
    b.max.y = b.max.y > p.y ? b.max.y : p.y;
    b.max.z = b.max.z > p.z ? b.max.z : p.z;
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
      [](const Bounds& a, const Bounds& b) { return Bounds_union(a, b); });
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

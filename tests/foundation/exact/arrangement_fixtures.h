// Solids whose arrangements the exact kernel's assembly tests build: boxes,
// rotated boxes, spheres, as prepared soups.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/exact/prep_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace gbx::test {

// The box [lo, hi] with its six quads wound outward, turned by `angle`
// radians about the z axis through `pivot`.
inline PolyMesh Box(Vec3 lo, Vec3 hi, double angle = 0.0, Vec3 pivot = Vec3{0, 0, 0}) {
  PolyMesh m = brim::test::PolyMesh_cube(0.0f, 1.0f);
  const double c = std::cos(angle), s = std::sin(angle);
  for (Vec3& p : m.points) {
    const double x = lo.x + (hi.x - lo.x) * p.x, y = lo.y + (hi.y - lo.y) * p.y, z = lo.z + (hi.z - lo.z) * p.z;
    const double dx = x - pivot.x, dy = y - pivot.y;
    p = Vec3{float(pivot.x + c * dx - s * dy), float(pivot.y + s * dx + c * dy), float(z)};
  }
  return m;
}

// A closed sphere of `rings` x `segments` about `centre`.
inline PolyMesh Ball(Vec3 centre, double radius, uint32_t rings = 8, uint32_t segments = 12) {
  PolyMesh m = brim::test::PolyMesh_uv_sphere(rings, segments, radius);
  for (Vec3& p : m.points) p = Vec3{p.x + centre.x, p.y + centre.y, p.z + centre.z};
  return m;
}

// The cube [0, 2]^3 and `count` small spheres placed at random, many of
// them across its surface.
inline std::vector<PolyMesh> CubeWithSpheres(uint32_t count, uint64_t seed, uint32_t rings = 8,
                                             uint32_t segments = 12) {
  std::vector<PolyMesh> parts = {Box(Vec3{0, 0, 0}, Vec3{2, 2, 2})};
  brim::test::Rng rng(seed);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 c{rng.uniform(-0.2f, 2.2f), rng.uniform(-0.2f, 2.2f), rng.uniform(-0.2f, 2.2f)};
    parts.push_back(Ball(c, 0.1 + 0.15 * rng.uniform(), rings, segments));
  }
  return parts;
}

}  // namespace gbx::test

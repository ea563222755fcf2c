// Solids whose arrangements the exact kernel's assembly tests build: boxes,
// rotated boxes, spheres, as prepared soups.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/exact/prep_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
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

// A hand-made prepared soup (one operand) and a builder over it.
struct Soup {
  PreparedMesh mesh;
  PointStore store;
  ArrangementStats stats;
  Builder builder{&mesh, &store, &stats};
  uint32_t add(double x, double y, double z) {
    mesh.points.insert(mesh.points.end(), {x, y, z});
    return static_cast<uint32_t>(mesh.points.size() / 3 - 1);
  }
  void tri(uint32_t a, uint32_t b, uint32_t c) {
    mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
    mesh.triangle_operand.push_back(0);
  }
  // The id of the edge a-b; a test failure when there is none.
  uint32_t edge(uint32_t a, uint32_t b) const {
    const auto& ev = builder.edge_vertices;
    for (uint32_t e = 0; 2 * e < ev.size(); ++e)
      if (ev[2 * e] == std::min(a, b) && ev[2 * e + 1] == std::max(a, b)) return e;
    ADD_FAILURE() << "no edge " << a << "-" << b;
    return 0;
  }
};

}  // namespace gbx::test

// The UV spheres the solid kernel's benchmarks share, as the indexed
// record its constructor takes: rings bands of segs segments, a fan at
// each pole, unit radius about c.
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/geometry/boolean/solid/solid.h"

namespace bench_solid {

inline brim_boolean::SolidMesh Sphere(int rings, int segs, linalg::double3 c) {
  brim_boolean::SolidMesh m;
  auto add = [&](double th, double ph) {
    m.vertex_data.insert(m.vertex_data.end(),
                         {c.x + std::sin(th) * std::cos(ph), c.y + std::sin(th) * std::sin(ph), c.z + std::cos(th)});
  };
  add(0, 0);
  for (int r = 1; r < rings; ++r)
    for (int k = 0; k < segs; ++k) add(M_PI * r / rings, 2 * M_PI * k / segs);
  add(M_PI, 0);
  const uint64_t south = m.vertex_data.size() / 3 - 1;
  auto at = [&](int r, int k) { return static_cast<uint64_t>(1 + (r - 1) * segs + k % segs); };
  for (int k = 0; k < segs; ++k) m.triangles.insert(m.triangles.end(), {0, at(1, k), at(1, k + 1)});
  for (int r = 1; r + 1 < rings; ++r)
    for (int k = 0; k < segs; ++k) {
      const uint64_t a = at(r, k), b = at(r, k + 1), cc = at(r + 1, k + 1), d = at(r + 1, k);
      m.triangles.insert(m.triangles.end(), {a, d, cc, a, cc, b});
    }
  for (int k = 0; k < segs; ++k) m.triangles.insert(m.triangles.end(), {south, at(rings - 1, k + 1), at(rings - 1, k)});
  return m;
}

}  // namespace bench_solid

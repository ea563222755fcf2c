// Prepared spheres for the exact kernel's benchmarks: latitude-longitude
// surfaces whose coordinates are rounded through float, as operand
// coordinates are, in the prepared units.
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace bench_exact {

// rings x segments with fan poles: 2 segments (rings - 1) triangles.
inline void AddSphere(gbx::PreparedMesh& m, uint32_t rings, uint32_t segments, double radius, const double shift[3],
                      int32_t operand) {
  const uint32_t base = m.point_count();
  auto add = [&](double x, double y, double z) {
    // Rounded through float, as operand coordinates are, then scaled exactly.
    m.points.push_back(static_cast<float>(x + shift[0]));
    m.points.push_back(static_cast<float>(y + shift[1]));
    m.points.push_back(static_cast<float>(z + shift[2]));
  };
  add(0, 0, radius);
  for (uint32_t r = 1; r < rings; ++r) {
    const double th = 3.141592653589793 * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double ph = 2 * 3.141592653589793 * s / segments;
      add(radius * std::sin(th) * std::cos(ph), radius * std::sin(th) * std::sin(ph), radius * std::cos(th));
    }
  }
  add(0, 0, -radius);
  const uint32_t south = m.point_count() - 1;
  auto ring = [&](uint32_t r, uint32_t s) { return base + 1 + (r - 1) * segments + s % segments; };
  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
    m.triangles.insert(m.triangles.end(), {a, b, c});
    m.triangle_operand.push_back(operand);
  };
  for (uint32_t s = 0; s < segments; ++s) tri(base, ring(1, s), ring(1, s + 1));
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      tri(ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
      tri(ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
    }
  for (uint32_t s = 0; s < segments; ++s) tri(south, ring(rings - 1, s + 1), ring(rings - 1, s));
}

// The box [lo, hi]^3, twelve triangles wound outward.
inline void AddCube(gbx::PreparedMesh& m, double lo, double hi, int32_t operand) {
  const uint32_t base = m.point_count();
  for (int i = 0; i < 8; ++i) m.points.insert(m.points.end(), {i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo});
  static constexpr uint32_t kTris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& t : kTris) {
    m.triangles.insert(m.triangles.end(), {base + t[0], base + t[1], base + t[2]});
    m.triangle_operand.push_back(operand);
  }
}

}  // namespace bench_exact

// Test surfaces of the isotropic remesher's runs: a bumpy grid, a box
// made of six separate subdivided sides, a torus.
#pragma once

#include <cmath>
#include <vector>

#include "support/mesh_fixtures.h"

namespace brim::test {

// nx x ny unit squares, cut into triangles, with a gentle sine bump.
inline void Bumpy_grid(Geometry* g, uint32_t nx, uint32_t ny) {
  std::vector<Vec3> points;
  FaceList faces;
  for (uint32_t j = 0; j <= ny; ++j)
    for (uint32_t i = 0; i <= nx; ++i)
      points.push_back(Vec3{static_cast<float>(i), static_cast<float>(j),
                            0.8f * std::sin(0.37f * static_cast<float>(i)) * std::cos(0.29f * static_cast<float>(j))});
  for (uint32_t j = 0; j < ny; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  Mesh_set(g, points, faces);
}

// The box [0, sx] x [0, sy] x [0, sz] as six sides of n x n squares each,
// every side with its own points; the shared edges' points are computed
// the same way on both sides, so they coincide bit for bit.
inline void Box_soup(Geometry* g, float sx, float sy, float sz, uint32_t n) {
  std::vector<Vec3> points;
  FaceList faces;
  const float size[3] = {sx, sy, sz};
  auto at = [&](int axis, uint32_t i) { return size[axis] * static_cast<float>(i) / static_cast<float>(n); };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const uint32_t base = static_cast<uint32_t>(points.size());
      for (uint32_t j = 0; j <= n; ++j)
        for (uint32_t i = 0; i <= n; ++i) {
          float p[3];
          p[axis] = side ? size[axis] : 0.0f;
          p[u] = at(u, i);
          p[v] = at(v, j);
          points.push_back(Vec3{p[0], p[1], p[2]});
        }
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
          if (side) {
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
          } else {
            faces.push_back({a, c, b});
            faces.push_back({a, d, c});
          }
        }
    }
  Mesh_set(g, points, faces);
}

// A torus about the z axis: tube radius r around a circle of radius R.
inline void Torus(Geometry* g, float R, float r, uint32_t rings, uint32_t segments) {
  std::vector<Vec3> points;
  FaceList faces;
  for (uint32_t i = 0; i < segments; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
    for (uint32_t j = 0; j < rings; ++j) {
      const float b = 6.2831853f * static_cast<float>(j) / static_cast<float>(rings);
      const float rr = R + r * std::cos(b);
      points.push_back(Vec3{rr * std::cos(a), rr * std::sin(a), r * std::sin(b)});
    }
  }
  for (uint32_t i = 0; i < segments; ++i)
    for (uint32_t j = 0; j < rings; ++j) {
      const uint32_t a = i * rings + j, b = ((i + 1) % segments) * rings + j, c = ((i + 1) % segments) * rings + (j + 1) % rings,
                     d = i * rings + (j + 1) % rings;
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  Mesh_set(g, points, faces);
}

}  // namespace brim::test

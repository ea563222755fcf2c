// Meshes for the simplifier's tests: split-point cubes with texture seams,
// seamed grids and spheres whose coincident points all meet across edges.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// The unit cube with four points of its own per face (24 points, 6 quads
// wound outward) and per-point UVs covering [0, 1]^2 on each face, so every
// cube edge is a texture seam.
inline void Decimate_seamed_cube(Geometry* g) {
  const PolyMesh cube = PolyMesh_cube(0.0f, 1.0f);
  std::vector<Vec3> points;
  FaceList faces;
  for (const auto& f : cube.faces) {
    std::vector<uint32_t> face;
    for (uint32_t p : f) {
      face.push_back(static_cast<uint32_t>(points.size()));
      points.push_back(cube.points[p]);
    }
    faces.push_back(face);
  }
  Mesh_set(g, points, faces);
  const Vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  ASSERT_TRUE(VectorArray_resize(&g->uvs, points.size()));
  for (uint32_t i = 0; i < points.size(); ++i) VectorArray_set(&g->uvs, i, square[i % 4]);
  g->has_uvs = 1;
}

// A grid of bx x by blocks of n x n quads (split into two triangles each),
// every block with points of its own, so the block borders are seams whose
// coincident points all lie on shared edges. Spans [0, bx] x [0, by].
inline void Decimate_seamed_grid(Geometry* g, uint32_t bx, uint32_t by, uint32_t n) {
  std::vector<Vec3> points;
  FaceList faces;
  for (uint32_t j = 0; j < by; ++j)
    for (uint32_t i = 0; i < bx; ++i) {
      const uint32_t base = static_cast<uint32_t>(points.size());
      for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x)
          points.push_back({static_cast<float>(i) + static_cast<float>(x) / static_cast<float>(n),
                            static_cast<float>(j) + static_cast<float>(y) / static_cast<float>(n), 0.0f});
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
          const uint32_t a = base + y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
          faces.push_back({a, b, c});
          faces.push_back({a, c, d});
        }
    }
  Mesh_set(g, points, faces);
}

// A latitude-longitude sphere with a texture seam: the column at longitude
// 2 pi repeats the one at 0, and each pole triangle has a pole point of its
// own. rings >= 2, segments >= 3; 2 x segments x (rings - 1) triangles.
inline void Decimate_seamed_sphere(Geometry* g, uint32_t rings, uint32_t segments) {
  std::vector<Vec3> points;
  FaceList faces;
  const uint32_t cols = segments + 1;
  for (uint32_t r = 1; r < rings; ++r) {
    const double phi = M_PI * r / rings;
    for (uint32_t s = 0; s < cols; ++s) {
      const double theta = 2 * M_PI * (s % segments) / segments;
      points.push_back({static_cast<float>(std::sin(phi) * std::cos(theta)),
                        static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(phi))});
    }
  }
  auto at = [&](uint32_t r, uint32_t s) { return (r - 1) * cols + s; };
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t north = static_cast<uint32_t>(points.size());
    points.push_back({0.0f, 0.0f, 1.0f});
    faces.push_back({north, at(1, s), at(1, s + 1)});
    const uint32_t south = static_cast<uint32_t>(points.size());
    points.push_back({0.0f, 0.0f, -1.0f});
    faces.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
  }
  Mesh_set(g, points, faces);
}

}  // namespace brim::test

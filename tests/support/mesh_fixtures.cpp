#include "support/mesh_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brim::test {

void Mesh_set(Geometry* g, const std::vector<Vec3>& points, const FaceList& faces) {
  Geometry_free(g);
  Geometry_init(g);
  ASSERT_TRUE(VectorArray_resize(&g->positions, points.size()));
  for (size_t i = 0; i < points.size(); ++i) VectorArray_set(&g->positions, i, points[i]);
  for (const auto& face : faces) {
    for (uint32_t p : face) ASSERT_TRUE(IntArray_push(&g->corner_points, static_cast<int32_t>(p)));
    ASSERT_TRUE(IntArray_push(&g->face_offsets, static_cast<int32_t>(g->corner_points.count)));
  }
}

void Mesh_unit_cube(Geometry* g) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  Mesh_set(g, p, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

void Mesh_two_triangles(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
}

void Mesh_grid(Geometry* g, uint32_t nx, uint32_t ny, bool triangles) {
  std::vector<Vec3> points;
  points.reserve(size_t{nx + 1} * (ny + 1));
  for (uint32_t y = 0; y <= ny; ++y) {
    for (uint32_t x = 0; x <= nx; ++x) points.push_back({float(x), float(y), 0.0f});
  }
  FaceList faces;
  faces.reserve(size_t{nx} * ny * (triangles ? 2 : 1));
  for (uint32_t y = 0; y < ny; ++y) {
    for (uint32_t x = 0; x < nx; ++x) {
      const uint32_t a = y * (nx + 1) + x;
      const uint32_t b = a + 1;
      const uint32_t c = a + nx + 2;
      const uint32_t d = a + nx + 1;
      if (triangles) {
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
      } else {
        faces.push_back({a, b, c, d});
      }
    }
  }
  Mesh_set(g, points, faces);
}

FaceList Mesh_faces(const Geometry* g) {
  FaceList faces;
  const uint64_t n = Geometry_face_count(g);
  for (uint64_t f = 0; f < n; ++f) {
    std::vector<uint32_t> face;
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      face.push_back(static_cast<uint32_t>(g->corner_points.data[c]));
    }
    faces.push_back(face);
  }
  return faces;
}

void Mesh_uv_sphere(Geometry* g, uint32_t rings, uint32_t segments, float radius) {
  std::vector<Vec3> points;
  points.push_back({0.0f, 0.0f, radius});
  for (uint32_t r = 1; r < rings; ++r) {
    const double theta = 3.14159265358979323846 * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double phi = 2.0 * 3.14159265358979323846 * s / segments;
      points.push_back({float(radius * std::sin(theta) * std::cos(phi)), float(radius * std::sin(theta) * std::sin(phi)),
                        float(radius * std::cos(theta))});
    }
  }
  const uint32_t south = static_cast<uint32_t>(points.size());
  points.push_back({0.0f, 0.0f, -radius});
  auto ring = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  FaceList faces;
  for (uint32_t s = 0; s < segments; ++s) faces.push_back({0, ring(1, s), ring(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) faces.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), ring(r, s + 1)});
  }
  for (uint32_t s = 0; s < segments; ++s) faces.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
  Mesh_set(g, points, faces);
}

}  // namespace brim::test

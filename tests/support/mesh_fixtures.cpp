/*
 * Fills and reads back Geometry records for tests. The builders that take a shape or grid size all
 * end in the first Mesh_set, which empties the record and writes positions, corner indices and
 * face offsets. Mesh_faces walks the same offsets in the other direction.
 */
#include "support/mesh_fixtures.h"

#include <gtest/gtest.h>

namespace brim::test {

void Mesh_set(Geometry* g, const std::vector<Vec3>& points, const FaceList& faces) {
  Geometry_free(g);
  Geometry_init(g);
  ASSERT_TRUE(VectorArray_resize(&g->positions, points.size()));
  for (size_t i = 0; i < points.size(); ++i) VectorArray_set(&g->positions, i, points[i]);
  for (const auto& face : faces) {
    for (uint32_t p : face) ASSERT_TRUE(IntArray_push(&g->corner_points, static_cast<int32_t>(p)));
    // Just the end of each face is pushed, since a face starts where the one before it ended. This
    // relies on Geometry_init leaving a leading 0: two triangles then read 0, 3, 6.
    ASSERT_TRUE(IntArray_push(&g->face_offsets, static_cast<int32_t>(g->corner_points.count)));
  }
}

void Mesh_set(Geometry* g, const PolyMesh& m) { Mesh_set(g, m.points, m.faces); }

void Mesh_set(Geometry* g, const TriMesh& m) {
  FaceList faces(m.triangles());
  for (uint32_t t = 0; t < m.triangles(); ++t)
    faces[t] = {m.corners[3 * t], m.corners[3 * t + 1], m.corners[3 * t + 2]};
  Mesh_set(g, m.points, faces);
}

void Mesh_unit_cube(Geometry* g) { Mesh_set(g, PolyMesh_cube(0.0f, 1.0f)); }

void Mesh_two_triangles(Geometry* g) {
  // The shared edge runs 1 to 2 in the first triangle and 2 to 1 in the second, so both face +z.
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
}

void Mesh_grid(Geometry* g, uint32_t nx, uint32_t ny, bool triangles) {
  PolyMesh m = PolyMesh_grid(nx, ny);
  if (triangles) {
    FaceList split;
    split.reserve(2 * m.faces.size());
    for (const auto& q : m.faces) {
      // Both halves use the diagonal q[0]-q[2] and keep the quad's winding, so they face the same
      // way.
      split.push_back({q[0], q[1], q[2]});
      split.push_back({q[0], q[2], q[3]});
    }
    m.faces = std::move(split);
  }
  Mesh_set(g, m);
}

void Mesh_height_grid(Geometry* g, uint32_t nx, uint32_t ny, float x0, float x1, float y0, float y1,
                      const std::function<float(float, float)>& h) {
  Mesh_set(g, PolyMesh_height_grid(nx, ny, x0, x1, y0, y1, h));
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
  Mesh_set(g, PolyMesh_uv_sphere(rings, segments, radius));
}

}  // namespace brim::test

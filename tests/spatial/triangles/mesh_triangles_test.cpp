// The triangle view of a mesh: corner slots and source faces.
#include <gtest/gtest.h>

#include <vector>

#include "spatial/triangles/mesh_triangles.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<int32_t> Values(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

struct Triangles {
  MeshTriangles t;
  Triangles() { MeshTriangles_init(&t); }
  ~Triangles() { MeshTriangles_free(&t); }
};

TEST(MeshTriangles, TwoQuadsByTheFan) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  Triangles t;
  ASSERT_EQ(MeshTriangles_build(m.get(), 3, &t.t), 1);
  EXPECT_EQ(Values(t.t.corners), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(Values(t.t.faces), (std::vector<int32_t>{0, 0, 1, 1}));
}

TEST(MeshTriangles, EveryMethodGivesSlotsInsideTheSourceFace) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 5, 7, 1.0f);
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}, {5, 5, 5}},
           {{0, 1, 2, 3, 4}, {0, 5}, {1, 2, 5}, {2, 3, 4, 5}});
  for (uint32_t method : {0u, 1u, 2u, 7u}) {
    Triangles t;
    ASSERT_EQ(MeshTriangles_build(m.get(), method, &t.t), 1);
    ASSERT_EQ(t.t.corners.count, 3 * t.t.faces.count);
    EXPECT_EQ(Values(t.t.faces), (std::vector<int32_t>{0, 0, 0, 2, 3, 3})) << method;
    for (uint64_t i = 0; i < t.t.corners.count; ++i) {
      const int32_t f = t.t.faces.data[i / 3], s = t.t.corners.data[i];
      EXPECT_GE(s, m->face_offsets.data[f]);
      EXPECT_LT(s, m->face_offsets.data[f + 1]);
    }
  }
}

TEST(MeshTriangles, AllTriangleMeshIsTheIdentityWhateverTheMethod) {
  Mesh m;
  Mesh_two_triangles(m.get());
  for (uint32_t method : {0u, 2u, 100u}) {
    Triangles t;
    ASSERT_EQ(MeshTriangles_build(m.get(), method, &t.t), 1);
    EXPECT_EQ(Values(t.t.corners), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Values(t.t.faces), (std::vector<int32_t>{0, 1}));
  }
}

TEST(MeshTriangles, NoFacesSucceedsEmptyAndNullLeavesTheRecord) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}}, {});
  Triangles t;
  ASSERT_EQ(MeshTriangles_build(m.get(), 2, &t.t), 1);
  EXPECT_EQ(t.t.corners.count, 0u);
  EXPECT_EQ(t.t.faces.count, 0u);
  // A built record survives a failed build untouched.
  Mesh_two_triangles(m.get());
  ASSERT_EQ(MeshTriangles_build(m.get(), 2, &t.t), 1);
  const int32_t* corners = t.t.corners.data;
  EXPECT_EQ(MeshTriangles_build(nullptr, 2, &t.t), 0);
  EXPECT_EQ(t.t.corners.data, corners);
  EXPECT_EQ(t.t.faces.count, 2u);
  EXPECT_EQ(MeshTriangles_build(m.get(), 2, nullptr), 0);
  MeshTriangles_init(nullptr);
  MeshTriangles_free(nullptr);
}

}  // namespace
}  // namespace brim::test

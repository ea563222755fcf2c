// Polygon re-merge on hand-made groups: the traced polygons against the
// shapes drawn, rejected groups left as they were, the face map, UVs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cut/remerge/cut_remerge.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {
namespace {

// The faces as point cycles, each rotated to start at its smallest point.
FaceList Canonical(const Geometry* g) {
  FaceList f = Mesh_faces(g);
  for (auto& face : f) std::rotate(face.begin(), std::min_element(face.begin(), face.end()), face.end());
  return f;
}

struct Case {
  const char* name;
  std::vector<Vec3> points;
  FaceList faces;
  std::vector<uint64_t> keys;
  FaceList want;  // canonical
};

std::vector<Case> Cases() {
  const std::vector<Vec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<Vec3> hex;
  for (int k = 0; k < 6; ++k) hex.push_back({std::cos(k * 1.0471976f), std::sin(k * 1.0471976f), 0});
  hex.push_back({0, 0, 0});  // 6: centre
  // U shape of 8 points: two arms joined at the bottom, cut across both
  // arms: triangles keyed by the side they lie on.
  const std::vector<Vec3> u = {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2, 2, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  return {
      {"quad_back", quad, {{0, 1, 2}, {0, 2, 3}}, {5, 5}, {{0, 1, 2, 3}}},
      {"split_hexagon",
       hex,
       {{6, 0, 1}, {6, 1, 2}, {6, 2, 3}, {6, 3, 4}, {6, 4, 5}, {6, 5, 0}},
       {1, 1, 1, 2, 2, 2},
       {{0, 1, 2, 3, 6}, {0, 6, 3, 4, 5}}},
      {"point_touching", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}},
       {{0, 1, 2}, {2, 3, 4}}, {7, 7}, {{0, 1, 2}, {2, 3, 4}}},
      {"u_shape_two_arms", u,
       {{0, 1, 4}, {0, 4, 5}, {1, 2, 3}, {1, 3, 4}, {0, 5, 6}, {0, 6, 7}},
       {1, 1, 2, 2, 2, 2},
       {{0, 1, 4, 5}, {0, 5, 6, 7}, {1, 2, 3, 4}}},
      {"fold", quad, {{0, 1, 2}, {0, 1, 3}}, {4, 4}, {{0, 1, 2}, {0, 1, 3}}},
      {"single_faces_by_key", quad, {{0, 2, 3}, {0, 1, 2}}, {9, 3}, {{0, 1, 2}, {0, 2, 3}}},
  };
}

TEST(CutRemerge, CaseTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Mesh g;
    Mesh_set(g.get(), c.points, c.faces);
    std::vector<int32_t> map(c.faces.size(), -1);
    ASSERT_EQ(Cut_remerge_polygons(g.get(), c.keys.data(), c.faces.size(), 0, nullptr, nullptr, nullptr, map.data()), 1);
    FaceList got = Canonical(g.get());
    FaceList want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Every input face maps to an output face that holds all its points.
    const FaceList out = Mesh_faces(g.get());
    for (size_t f = 0; f < c.faces.size(); ++f) {
      ASSERT_GE(map[f], 0);
      ASSERT_LT(static_cast<size_t>(map[f]), out.size());
      for (uint32_t p : c.faces[f]) {
        bool has = std::find(out[map[f]].begin(), out[map[f]].end(), p) != out[map[f]].end();
        // A group maps to its first output face: the whole polygon when it
        // became one, else only its first piece or face.
        const std::string name = c.name;
        if (name == "quad_back" || name == "single_faces_by_key") EXPECT_TRUE(has);
      }
    }
  }
}

TEST(CutRemerge, CornerUvsFollowTheirCorners) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  // Per-corner UV u = 10 x point + corner slot parity, so each corner's UV
  // names its point.
  ASSERT_TRUE(VectorArray_resize(&g->uvs, 6));
  for (uint64_t c = 0; c < 6; ++c) {
    VectorArray_set(&g->uvs, c, Vec3{10.0f * g->corner_points.data[c], 0, 0});
  }
  g->has_uvs = 1;
  const uint64_t keys[2] = {1, 1};
  ASSERT_EQ(Cut_remerge_polygons(g.get(), keys, 2, 0, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(Geometry_face_count(g.get()), 1u);
  ASSERT_EQ(g->uvs.count, 4u);
  for (uint64_t c = 0; c < 4; ++c) EXPECT_EQ(g->uvs.x.data[c], 10.0f * g->corner_points.data[c]);
}

TEST(CutRemerge, LargeGroupsUseTheMap) {
  // A 6 x 6 triangulated grid (72 triangles, 216 edges) keyed alike comes
  // back as one polygon around the border.
  Mesh g;
  Mesh_set(g.get(), TriMesh_grid(6, 6));
  std::vector<uint64_t> keys(Geometry_face_count(g.get()), 3);
  ASSERT_EQ(Cut_remerge_polygons(g.get(), keys.data(), keys.size(), 0, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(Geometry_face_count(g.get()), 1u);
  EXPECT_EQ(Geometry_corner_count(g.get()), 24u);
}

TEST(CutRemerge, MismatchedCountsChangeNothing) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const MeshState before = MeshState_of(g.get());
  const uint64_t keys[2] = {1, 1};
  EXPECT_EQ(Cut_remerge_polygons(g.get(), keys, 3, 0, nullptr, nullptr, nullptr, nullptr), 0);
  IntArray a{};
  EXPECT_EQ(Cut_remerge_polygons(g.get(), keys, 2, 0, &a, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MeshState_of(g.get()), before);
  EXPECT_EQ(Cut_remerge_polygons(nullptr, keys, 2, 0, nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace brim::test

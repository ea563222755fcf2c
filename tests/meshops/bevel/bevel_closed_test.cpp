// A bevel of a closed manifold mesh stays closed and manifold: the sharp
// edges of a remeshed sphere with a through-hole (two sliver triangles
// beside its sharp rim) bevelled through the export at every width, segment
// count, clamp and miter of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace brim {
namespace {

const std::string kMesh = std::string(BRIM_TESTS_SOURCE_DIR) + "/meshops/bevel/fixtures/bevel_opens_closed_mesh.ply";

struct EdgeUse {
  uint32_t open = 0;       // edges with one face
  uint32_t unpaired = 0;   // directed edges used another number of times than their reverse
  uint32_t not_two = 0;    // edges with other than two faces
  uint32_t repeated = 0;   // faces that visit one point twice
};

// Counted by brute force over the face corners.
EdgeUse Edge_use(::Geometry* handle) {
  const Geometry* g = &reinterpret_cast<GeometryHandle*>(handle)->geometry;
  std::map<std::pair<int32_t, int32_t>, uint32_t> directed;
  EdgeUse u;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    std::set<int32_t> seen;
    for (int32_t k = begin; k < end; ++k) seen.insert(g->corner_points.data[k]);
    u.repeated += seen.size() != static_cast<size_t>(end - begin);
    for (int32_t k = begin; k < end; ++k) {
      const int32_t a = g->corner_points.data[k], b = g->corner_points.data[k + 1 < end ? k + 1 : begin];
      ++directed[{a, b}];
    }
  }
  for (const auto& [e, n] : directed) {
    const auto back = directed.find({e.second, e.first});
    const uint32_t m = back == directed.end() ? 0 : back->second;
    if (n != m) ++u.unpaired;
    if (e.first < e.second || m == 0) {
      u.open += n + m == 1;
      u.not_two += n + m != 2;
    }
  }
  return u;
}

struct Case {
  float width;
  uint32_t segments;
  int32_t clamp;
  int32_t miter = 3;
};

class BevelClosedMesh : public ::testing::TestWithParam<Case> {};

TEST_P(BevelClosedMesh, SharpEdgesOfAClosedShellStayClosed) {
  const Case c = GetParam();
  ::Geometry* g = Vevuvez_Geometry_load(kMesh.c_str());
  ASSERT_NE(g, nullptr) << kMesh;
  const EdgeUse before = Edge_use(g);
  ASSERT_EQ(before.not_two, 0u);
  ASSERT_EQ(before.unpaired, 0u);
  ASSERT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
  ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  ASSERT_NE(sharp, nullptr);
  ASSERT_EQ(Vevuvez_IntArray_len(sharp), 55u);
  const uint64_t faces = Vevuvez_Geometry_face_count(g);
  const BevelEdgesOptions o{c.width, c.segments, 0.5f, 0, c.clamp, c.miter};
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
  EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
  const EdgeUse after = Edge_use(g);
  EXPECT_EQ(after.open, 0u);
  EXPECT_EQ(after.unpaired, 0u);
  EXPECT_EQ(after.not_two, 0u);
  EXPECT_EQ(after.repeated, 0u);
  Vevuvez_release_int_array(sharp);
  Duvezaz_uravovu_didoradu(g);
}

INSTANTIATE_TEST_SUITE_P(Widths, BevelClosedMesh,
                         ::testing::Values(Case{0.01f, 2, 1}, Case{0.02f, 2, 1}, Case{0.03f, 2, 1},
                                           Case{0.04f, 2, 1}, Case{0.05f, 2, 1}, Case{0.06f, 2, 1},
                                           Case{0.07f, 2, 1}, Case{0.08f, 2, 1}, Case{0.04f, 1, 1},
                                           Case{0.01f, 2, 0}, Case{0.04f, 2, 0}, Case{0.08f, 2, 0},
                                           Case{0.04f, 3, 0}, Case{0.04f, 2, 1, 0}, Case{0.04f, 2, 1, 1},
                                           Case{0.04f, 3, 1, 2}, Case{0.06f, 4, 1, 3}, Case{0.02f, 1, 1, 0}));

}  // namespace
}  // namespace brim

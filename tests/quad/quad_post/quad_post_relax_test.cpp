// The diagonal choice and folded-quad count, on hand-made quads in z = 0
// whose triangle orientations are worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_post/quad_post.h"
#include "spatial/bvh/bvh.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

std::vector<uint32_t> Corners(const Geometry* g, uint32_t f) {
  const int32_t* off = g->face_offsets.data;
  return std::vector<uint32_t>(g->corner_points.data + off[f], g->corner_points.data + off[f + 1]);
}

TEST(QuadPostRelax, BetterDiagonalTurnsToCornerZeroAndFoldsAreCounted) {
  test::Mesh g;
  // 0-3 a square; 4-7 a dart reflex at its corner 3, so its good diagonal
  // runs 1-3 until turned; 8-11 a bow-tie (both diagonals fold);
  // a triangle and a quad with an index out of range are left alone.
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},  //
                                    {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0},  //
                                    {0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
  test::Mesh_set(g.get(), points, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {0, 1, 2}, {0, 1, 2, 40}});
  std::vector<uint8_t> marks(points.size(), 7);
  EXPECT_EQ(QuadRemesh_count_folded_quads(g.get(), marks.data()), 1u);
  EXPECT_EQ(Corners(g.get(), 0), (std::vector<uint32_t>{0, 1, 2, 3}));  // u = v: kept
  EXPECT_EQ(Corners(g.get(), 1), (std::vector<uint32_t>{5, 6, 7, 4}));  // turned by one
  EXPECT_EQ(Corners(g.get(), 2), (std::vector<uint32_t>{8, 9, 10, 11}));
  EXPECT_EQ(Corners(g.get(), 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Corners(g.get(), 4), (std::vector<uint32_t>{0, 1, 2, 40}));
  for (uint32_t p = 0; p < points.size(); ++p) EXPECT_EQ(marks[p], p >= 8 ? 1 : 0) << p;
  // a second count finds the dart already turned
  EXPECT_EQ(QuadRemesh_count_folded_quads(g.get()), 1u);
  EXPECT_EQ(Corners(g.get(), 1), (std::vector<uint32_t>{5, 6, 7, 4}));
}

TEST(QuadPostRelax, FlatQuadsGoOthersKeepTheirOrder) {
  test::Mesh g;
  // face 1 has all corners on one line, face 3 two coincident pairs; the
  // triangle with a repeated point and the quad with a bad index stay
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}};
  test::Mesh_set(g.get(), points,
                 {{0, 1, 2, 3}, {0, 1, 4, 5}, {0, 0, 1}, {1, 1, 2, 2}, {0, 1, 2, 9}, {3, 2, 1, 0}});
  EXPECT_EQ(QuadRemesh_drop_flat_quads(g.get()), 2u);
  ASSERT_EQ(Geometry_face_count(g.get()), 4u);
  EXPECT_EQ(Corners(g.get(), 0), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Corners(g.get(), 1), (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(Corners(g.get(), 2), (std::vector<uint32_t>{0, 1, 2, 9}));
  EXPECT_EQ(Corners(g.get(), 3), (std::vector<uint32_t>{3, 2, 1, 0}));
  EXPECT_EQ(Geometry_corner_count(g.get()), 15u);
  EXPECT_EQ(QuadRemesh_drop_flat_quads(g.get()), 0u);
}

// The input: the square [0, 4]^2 in z = 0 as two triangles. The result:
// a 2 x 2 quad grid over [1, 3]^2 lifted to z = 1 with its centre moved.
// One round moves each point half way to its edge neighbours' mean and
// drops it onto the square.
TEST(QuadPostRelax, OneRoundMovesHalfWayAndOntoTheSurface) {
  test::Mesh input, result;
  test::Mesh_set(input.get(), {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{0, 1, 2}, {0, 2, 3}});
  std::vector<Vec3> grid;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) grid.push_back({1.0f + i, 1.0f + j, 1.0f});
  }
  grid[4] = {2.4f, 2.2f, 1.0f};
  test::Mesh_set(result.get(), grid, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.smooth_iterations = 1;
  Bvh tree;
  Bvh_init(&tree);
  ASSERT_EQ(QuadRemesh_relax_project(input.get(), &o, nullptr, result.get(), nullptr, &tree), kQuadOk);
  // centre: its four edge neighbours (each edge in two faces) average (2, 2, 1)
  const Vec3 c = VectorArray_get(&result->positions, 4);
  EXPECT_NEAR(c.x, 2.2f, 1e-5f);
  EXPECT_NEAR(c.y, 2.1f, 1e-5f);
  EXPECT_EQ(c.z, 0.0f);
  // corner 0: neighbours 1 and 3 once each -> mean (1.5, 1.5)
  const Vec3 p0 = VectorArray_get(&result->positions, 0);
  EXPECT_NEAR(p0.x, 1.25f, 1e-5f);
  EXPECT_NEAR(p0.y, 1.25f, 1e-5f);
  EXPECT_EQ(p0.z, 0.0f);
  EXPECT_EQ(Geometry_face_count(result.get()), 4u);
  Bvh_free(&tree);
  // nothing to do: zero iterations, or an input of degenerate triangles
  o.smooth_iterations = 0;
  EXPECT_EQ(QuadRemesh_relax_project(input.get(), &o, nullptr, result.get(), nullptr, &tree), kQuadOk);
  EXPECT_EQ(QuadRemesh_relax_project(nullptr, &o, nullptr, result.get(), nullptr, &tree), kQuadInvalid);
}

// A 12 x 12 grid keeps shrinking round after round, so the rounds run show
// in the positions: 64 and more give the same result, 63 another.
TEST(QuadPostRelax, GlobalRoundsStopAtSixtyFour) {
  test::Mesh input;
  test::Mesh_set(input.get(), {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, {{0, 1, 2}, {0, 2, 3}});
  auto run = [&](uint32_t rounds) {
    test::Mesh result;
    std::vector<Vec3> grid;
    test::FaceList quads;
    for (int j = 0; j <= 12; ++j) {
      for (int i = 0; i <= 12; ++i) grid.push_back({float(i), float(j), 0.5f});
    }
    for (uint32_t j = 0; j < 12; ++j) {
      for (uint32_t i = 0; i < 12; ++i) quads.push_back({13 * j + i, 13 * j + i + 1, 13 * j + i + 14, 13 * j + i + 13});
    }
    test::Mesh_set(result.get(), grid, quads);
    QuadRemeshOptions o;
    QuadRemesh_default_options(&o);
    o.smooth_iterations = rounds;
    Bvh tree;
    Bvh_init(&tree);
    EXPECT_EQ(QuadRemesh_relax_project(input.get(), &o, nullptr, result.get(), nullptr, &tree), kQuadOk);
    Bvh_free(&tree);
    std::vector<float> out;
    for (uint32_t v = 0; v < grid.size(); ++v) {
      const Vec3 p = VectorArray_get(&result->positions, v);
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  const std::vector<float> cap = run(64);
  EXPECT_EQ(run(65), cap);
  EXPECT_EQ(run(1000), cap);
  EXPECT_NE(run(63), cap);
}

}  // namespace
}  // namespace brim

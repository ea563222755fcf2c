// Shells: faces joined through shared edges, numbered by lowest face, faces
// ascending; checked against a flood over an edge map.
#include <gtest/gtest.h>


#include "geometry/shells/geometry_shells.h"
#include "geometry/shells/shells_oracle.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

using Shells = std::vector<std::vector<uint32_t>>;

// Takes the lists over into vectors before IndexLists_free, so the result can be compared after
// the geometry is rebuilt.
Shells Computed(Geometry* g) {
  IndexLists l = Geometry_compute_shells(g);
  Shells out = Lists_of(l);
  IndexLists_free(&l);
  return out;
}

struct ShellCase {
  const char* name;
  uint32_t points;
  FaceList faces;
  Shells expected;
};

// Each point's x is its index, so no two points coincide and a join can only come from shared
// indices. Point 5 is (5, 25 % 7, 5 % 3) = (5, 4, 2).
std::vector<Vec3> Points(uint32_t n) {
  std::vector<Vec3> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back({float(i), float(i * i % 7), float(i % 3)});
  return p;
}

class ShellCases : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellCases, MatchExpectedGroups) {
  const ShellCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), Points(c.points), c.faces);
  EXPECT_EQ(Computed(m.get()), c.expected);
  EXPECT_EQ(Shells_by_flood(c.faces), c.expected) << "the oracle disagrees with the table";
}

// Two rows need tracing. In chain_links_through_ranks, faces 0 and 2 share edge 1-2 and faces 1
// and 3 share 5-6; face 4 then meets face 2 on 1-3 and face 1 on 4-5, so two groups that already
// exist must merge. In out_of_range_points_still_form_edges, faces 0 and 1 join through 1-99
// although point 99 does not exist, while face 2 has no edge in common with either.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellCases,
    ::testing::Values(
        ShellCase{"two_triangles_sharing_an_edge", 4, {{0, 1, 2}, {2, 1, 3}}, {{0, 1}}},
        ShellCase{"two_triangles_sharing_one_point", 5, {{0, 1, 2}, {2, 3, 4}}, {{0}, {1}}},
        ShellCase{"numbered_by_lowest_face", 9, {{0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {6, 5, 8}}, {{0, 2}, {1, 3}}},
        ShellCase{"isolated_points_play_no_part", 12, {{3, 4, 5}, {9, 10, 11}}, {{0}, {1}}},
        ShellCase{"empty_and_single_corner_faces_stand_alone", 5, {{0, 1, 2}, {}, {3}, {2, 1, 4}}, {{0, 3}, {1}, {2}}},
        ShellCase{"two_corner_face_joins_through_its_edge", 4, {{0, 1}, {3, 2}, {1, 0, 2}}, {{0, 2}, {1}}},
        ShellCase{"out_of_range_points_still_form_edges", 3, {{0, 1, 99}, {99, 1, 2}, {0, 2, 98}}, {{0, 1}, {2}}},
        ShellCase{"chain_links_through_ranks",
                  8,
                  {{0, 1, 2}, {4, 5, 6}, {2, 1, 3}, {6, 5, 7}, {1, 3, 5, 4}},
                  {{0, 1, 2, 3, 4}}},
        ShellCase{"non_manifold_edge_joins_all_its_faces", 5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {{0, 1, 2}}}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.name); });

TEST(Shells, TwoCubesAreTwoShells) {
  Mesh m;
  Mesh_cubes(m.get(), 2);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Computed(m.get()), (Shells{{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}));
}

TEST(Shells, NullAndFacelessMeshesGiveNoLists) {
  IndexLists l = Geometry_compute_shells(nullptr);
  EXPECT_EQ(l.items, nullptr);
  EXPECT_EQ(l.count, 0u);
  Mesh m;
  Mesh_set(m.get(), Points(4), {});
  l = Geometry_compute_shells(m.get());
  EXPECT_EQ(l.items, nullptr);
  EXPECT_EQ(l.count, 0u);
}

// Sizes grow from 3 points and 5 faces to 81 points and 122 faces. The fixed seed makes a reported
// round repeatable.
TEST(Shells, RandomMeshesMatchTheFlood) {
  Rng rng(17);
  for (int round = 0; round < 40; ++round) {
    const uint32_t points = 3 + round * 2;
    const FaceList faces = Random_faces(&rng, points, 5 + round * 3);
    Mesh m;
    Mesh_set(m.get(), Points(points), faces);
    EXPECT_EQ(Computed(m.get()), Shells_by_flood(faces)) << "round " << round;
  }
}

// A large grid with random cells left out: many shells of every size, big
// enough for the bucketed topology build.
FaceList Holey_grid(uint32_t nx, uint32_t ny, uint32_t seed, std::vector<Vec3>* points) {
  const PolyMesh grid = PolyMesh_grid(nx, ny);
  *points = grid.points;
  Rng rng(seed);
  FaceList faces;
  for (uint32_t c = 0; c < grid.faces.size(); ++c) {
    if (!rng.chance(0.55)) continue;
    const auto& q = grid.faces[c];
    // One cell in three is split, by the sum of c % nx and c / nx: with nx = 260, c = 262 gives 2
    // + 1 = 3 and is split, c = 261 gives 2 and stays a quad. Both halves keep the edge q[0]-q[2],
    // so a split never separates a cell.
    if ((c % nx + c / nx) % 3 == 0) {
      faces.push_back({q[0], q[1], q[2]});
      faces.push_back({q[0], q[2], q[3]});
    } else {
      faces.push_back(q);
    }
  }
  return faces;
}

TEST(Shells, PooledAndSerialAgreeWithTheFloodWorkerCount) {
  std::vector<Vec3> points;
  const FaceList faces = Holey_grid(260, 260, 5, &points);
  Mesh m;
  Mesh_set(m.get(), points, faces);
  ASSERT_GE(m->corner_points.count, kEdgeParallelMinCorners);

  const Shells pooled = Computed(m.get());
  // Drops the cached topology; otherwise the serial run could reuse what the pooled run built and
  // compare nothing new.
  Geometry_invalidate(m.get());
  const int32_t was = Parallel_set_serial(1);
  const Shells serial = Computed(m.get());
  Parallel_set_serial(was);

  // Guards the comparison against a degenerate mesh where nearly everything is one shell.
  EXPECT_GT(pooled.size(), 100u);
  EXPECT_EQ(pooled, serial);
  EXPECT_EQ(pooled, Shells_by_flood(faces));
}

}  // namespace
}  // namespace brim::test

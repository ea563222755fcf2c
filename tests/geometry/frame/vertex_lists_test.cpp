// Vertex-face and vertex-corner lists, vertex tangents: brute force on small
// meshes and equal results however the work is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

using Lists = std::vector<std::vector<uint32_t>>;

// Faces of each point, once per corner, faces ascending; points >= n skipped.
Lists Brute_vertex_faces(const FaceList& faces, uint32_t n) {
  Lists out(n);
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (uint32_t p : faces[f]) {
      if (p < n) out[p].push_back(f);
    }
  }
  return out;
}

Lists Read_lists(const uint32_t* off, const uint32_t* list, uint32_t n) {
  Lists out(n);
  // Offsets need n + 1 entries, because each list ends where the next begins. With offsets 0, 1, 3
  // point 0 owns entry 0 and point 1 owns entries 1 and 2.
  for (uint32_t p = 0; p < n; ++p) out[p].assign(list + off[p], list + off[p + 1]);
  return out;
}

Lists Vertex_faces(const Geometry* g, uint32_t n) {
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  // EXPECT is used because ASSERT needs a function returning void. The null test below then keeps
  // a failed build from being read.
  EXPECT_EQ(MeshOps_vertex_faces(g, n, &off, &list), 1);
  if (!off) return {};
  // The lists are copied straight away and the raw pointers are not kept, so results from several
  // calls can be compared side by side.
  return Read_lists(off, list, n);
}

struct ListCase {
  std::string name;
  uint32_t points;
  FaceList faces;
};

class SmallMeshLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(SmallMeshLists, VertexFacesMatchBruteForce) {
  const ListCase& c = GetParam();
  Mesh m;
  // All points sit at the origin, since these lists depend only on which corners name which
  // points.
  std::vector<Vec3> p(c.points, Vec3{0, 0, 0});
  Mesh_set(m.get(), p, c.faces);
  EXPECT_EQ(Vertex_faces(m.get(), c.points), Brute_vertex_faces(c.faces, c.points));
  // A smaller n leaves the higher points out.
  if (c.points > 1) {
    // The same mesh is asked again with another n, so an answer kept from the first call must not
    // be returned unchanged.
    EXPECT_EQ(Vertex_faces(m.get(), c.points - 1), Brute_vertex_faces(c.faces, c.points - 1));
  }
}

// Corners are numbered through the whole mesh, not within a face. For the faces {0,1,2} and
// {2,1,3}, point 1 owns corners 1 and 4 and point 2 owns corners 2 and 3.
TEST_P(SmallMeshLists, VertexCornersAreEachPointsCornersAscending) {
  const ListCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), std::vector<Vec3>(c.points, Vec3{0, 0, 0}), c.faces);
  VertexCorners vc;
  ASSERT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 1);
  Lists expected(c.points);
  bool bad = false;
  uint32_t corner = 0;
  for (const auto& face : c.faces) {
    for (uint32_t p : face) {
      if (p < c.points) {
        expected[p].push_back(corner);
      } else {
        bad = true;
      }
      // The number advances for bad corners too, so later ones stay in step with the mesh. With
      // {0,1,7} and {2,1,0} corner 2 is dropped and point 2 still gets corner 3.
      ++corner;
    }
  }
  EXPECT_EQ(Read_lists(vc.offsets, vc.corners, c.points), expected);
  // A bad corner raises the flag but does not fail the build, which still returned 1 with usable
  // lists. Callers that care must read error themselves.
  EXPECT_EQ(vc.error, bad ? 1u : 0u);
  MeshOps_vertex_corners_clear(&vc);
  EXPECT_EQ(vc.offsets, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    MeshOps, SmallMeshLists,
    ::testing::Values(ListCase{"two_triangles", 4, {{0, 1, 2}, {2, 1, 3}}},
                      ListCase{"cube", 8, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}},
                      ListCase{"point_twice_in_a_face", 4, {{0, 1, 0, 2}, {1, 3, 2}}},
                      ListCase{"out_of_range_point", 3, {{0, 1, 7}, {2, 1, 0}}},
                      ListCase{"isolated_point", 5, {{0, 1, 2}, {2, 1, 3}}}),
    [](const auto& info) { return info.param.name; });

TEST(VertexLists, ParallelVertexFacesEqualSerialAndBruteForceWorkerCount) {
  // 65,536 corners and more with 4,096 points and more take the bucketed path.
  for (bool triangles : {true, false}) {
    Mesh m;
    Mesh_grid(m.get(), 150, 120, triangles);
    const uint32_t n = uint32_t(m->positions.x.count);
    // This guards the purpose of the test: with fewer corners the bucketed path would not run and
    // the comparison would prove little.
    ASSERT_GE(m->corner_points.count, 65536u);
    const Lists parallel = Vertex_faces(m.get(), n);
    const int32_t was = Parallel_set_serial(1);
    const Lists serial = Vertex_faces(m.get(), n);
    Parallel_set_serial(was);
    // Whole lists are compared, so the order of faces within each point has to match as well as
    // the contents.
    EXPECT_EQ(parallel, serial) << triangles;
    EXPECT_EQ(parallel, Brute_vertex_faces(Mesh_faces(m.get()), n)) << triangles;
  }
}

TEST(VertexLists, VertexCornersOnALargeMeshWorkerCount) {
  Mesh m;
  Mesh_grid(m.get(), 130, 100, true);
  const uint32_t n = uint32_t(m->positions.x.count);
  VertexCorners vc;
  ASSERT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 1);
  Lists expected(n);
  for (uint32_t c = 0; c < m->corner_points.count; ++c) expected[m->corner_points.data[c]].push_back(c);
  EXPECT_EQ(Read_lists(vc.offsets, vc.corners, n), expected);
  EXPECT_EQ(vc.error, 0u);
  MeshOps_vertex_corners_clear(&vc);

  // One point in every triangle of a big fan: its corners are scattered by
  // many chunks at once and must still come out ascending.
  std::vector<Vec3> points(40002, Vec3{0, 0, 0});
  FaceList fan;
  // Triangle k uses points k, 0 and k + 1, so the highest index is 40001 and 40002 points are
  // needed. Point 0 is always the second corner, which puts it at 3i + 1 in the i-th triangle.
  for (uint32_t k = 1; k <= 40000; ++k) fan.push_back({k, 0, k + 1});
  Mesh_set(m.get(), points, fan);
  ASSERT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 1);
  // The distance between two neighbouring offsets is the number of corners on the point, here one
  // for each triangle.
  const uint32_t center = vc.offsets[1] - vc.offsets[0];
  ASSERT_EQ(center, 40000u);
  for (uint32_t i = 0; i < center; ++i) ASSERT_EQ(vc.corners[i], 3 * i + 1) << i;
  MeshOps_vertex_corners_clear(&vc);
}

TEST(VertexLists, BucketedListsSkipMissingPointsLikeBruteForceWorkerCount) {
  // Large enough for the bucketed builds, with corners on points past the
  // point count and points repeated inside a face.
  Mesh m;
  Mesh_grid(m.get(), 150, 120, false);
  const uint32_t n = uint32_t(m->positions.x.count);
  FaceList faces = Mesh_faces(m.get());
  for (uint32_t i = 0; i < 3000; ++i) {
    // The index n + i is past the last point for every i, so each of these faces has one corner to
    // skip. The next line names the same point twice in one face, which must give two entries.
    faces.push_back({i, n + i, (i * 7) % n});
    faces.push_back({(i * 13) % n, (i * 13) % n, (i * 5 + 1) % n});
  }
  std::vector<Vec3> points(n);
  // The positions are copied out first because Mesh_set below refills this same mesh.
  for (uint32_t i = 0; i < n; ++i) points[i] = VectorArray_get(&m->positions, i);
  Mesh_set(m.get(), points, faces);
  ASSERT_GE(m->corner_points.count, 65536u);

  Lists corners_expected(n);
  for (uint32_t c = 0; c < m->corner_points.count; ++c) {
    const uint32_t p = uint32_t(m->corner_points.data[c]);
    if (p < n) corners_expected[p].push_back(c);
  }
  for (int serial : {0, 1}) {
    const int32_t was = Parallel_set_serial(serial);
    // With half the points as limit, corners on existing but higher points must be skipped just
    // like those on missing points.
    for (uint32_t limit : {n, n / 2}) {
      EXPECT_EQ(Vertex_faces(m.get(), limit), Brute_vertex_faces(faces, limit)) << serial << " " << limit;
    }
    VertexCorners vc;
    ASSERT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 1);
    EXPECT_EQ(Read_lists(vc.offsets, vc.corners, n), corners_expected) << serial;
    EXPECT_EQ(vc.error, 1u) << serial;
    MeshOps_vertex_corners_clear(&vc);
    Parallel_set_serial(was);
  }
}

TEST(VertexLists, VertexCornersRefuseEmptyMeshes) {
  Mesh m;
  VertexCorners vc;
  // A mesh without points is refused with 0 and leaves offsets null, so there is nothing to clear
  // afterwards.
  EXPECT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 0);
  EXPECT_EQ(vc.offsets, nullptr);
  EXPECT_EQ(MeshOps_vertex_corners_build(nullptr, &vc), 0);
  MeshOps_vertex_corners_free(nullptr);
}

TEST(VertexLists, TangentsFollowTheFirstEdgeOfEachFace) {
  Mesh m;
  Mesh_grid(m.get(), 3, 2, false);
  // An extra point used by no face.
  std::vector<Vec3> p;
  // The existing points are saved before the extra one is added, since the mesh is then rebuilt in
  // place from p.
  for (uint64_t i = 0; i < m->positions.x.count; ++i) p.push_back(VectorArray_get(&m->positions, i));
  p.push_back({9, 9, 9});
  Mesh_set(m.get(), p, Mesh_faces(m.get()));
  VectorArray t = MeshOps_vertex_tangents(m.get());
  ASSERT_EQ(VectorArray_length(&t), p.size());
  for (uint64_t i = 0; i < p.size(); ++i) {
    const Vec3 v = VectorArray_get(&t, i);
    // Every quad's first edge lies along x, so the tangents of used points come out as (1,0,0).
    // The unused point gets the same value through the fallback.
    EXPECT_FLOAT_EQ(v.x, 1.0f) << i;
    EXPECT_EQ(v.y, 0.0f) << i;
  }
  VectorArray_free(&t);

  // Opposite first edges cancel: the point falls back to (1, 0, 0).
  Mesh_set(m.get(), {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}},
           {{0, 1, 2}, {0, 3, 2}});
  // At point 0 the first edges (0,1,0) and (0,-1,0) add up to zero, which has no direction to
  // normalise.
  t = MeshOps_vertex_tangents(m.get());
  EXPECT_FLOAT_EQ(VectorArray_get(&t, 0).x, 1.0f);
  EXPECT_FLOAT_EQ(VectorArray_get(&t, 1).y, 1.0f);  // only face 0's first edge (0 -> 1)
  VectorArray_free(&t);

  // No faces: zero vectors; no points: empty.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  // This differs from a point that is merely unused in a mesh with faces, which gets (1,0,0).
  // Without any faces the fallback is not applied and the vectors stay zero.
  t = MeshOps_vertex_tangents(m.get());
  ASSERT_EQ(VectorArray_length(&t), 2u);
  EXPECT_EQ(VectorArray_get(&t, 1).x, 0.0f);
  VectorArray_free(&t);
  Mesh empty;
  t = MeshOps_vertex_tangents(empty.get());
  EXPECT_EQ(VectorArray_length(&t), 0u);
}

}  // namespace
}  // namespace brim::test

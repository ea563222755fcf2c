// Face normals, coplanar patches and vertex normals.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using linalg::double3;
using test::Triangles;
using test::Triangles_from;

Solid::Impl Records(const Triangles& t, double tolerance) {
  Solid::Impl s;
  test::Solid_pair(s, t);
  s.tolerance = tolerance;
  s.build_triangle_records();
  return s;
}

std::vector<int> Patches(const Solid::Impl& s) {
  std::vector<int> p;
  for (const TriSource& t : s.provenance.tri_sources) p.push_back(t.patch_id);
  return p;
}

// Faces come two triangles at a time, so every patch is anchored at the
// first of its pair (equal areas tie to the lower index).
TEST(SolidModelPatches, CubeHasSixPatchesAtTheLowerTriangle) {
  const Solid::Impl s = Records(Triangles_from(brim::test::TriMesh_cube()), 1e-9);
  EXPECT_EQ(Patches(s), (std::vector<int>{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10}));
  for (int t = 0; t < 12; t += 2) {
    EXPECT_EQ(s.face_normals[static_cast<uint64_t>(t)], s.face_normals[static_cast<uint64_t>(t + 1)]);
    const double3 n = s.face_normals[static_cast<uint64_t>(t)];
    EXPECT_DOUBLE_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0);
  }
  EXPECT_EQ(s.face_normals[0], (double3{0, 0, -1}));  // the bottom faces down
}

TEST(SolidModelPatches, ToleranceZeroOrBelowLeavesEveryTriangleAlone) {
  for (double tol : {0.0, -1.0}) {
    const Solid::Impl s = Records(Triangles_from(brim::test::TriMesh_cube()), tol);
    for (int t = 0; t < 12; ++t) EXPECT_EQ(s.provenance.tri_sources[static_cast<uint64_t>(t)].patch_id, t);
  }
}

// One face split into triangles of different sizes: the largest anchors it.
TEST(SolidModelPatches, SplitFaceIsAnchoredAtItsLargestTriangle) {
  // A square pyramid's base (z = 0) split off-centre at (0.7, 0.6, 0), apex above.
  Triangles t;
  t.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.7, 0.6, 0}, {0.5, 0.5, 1}};
  t.corners = {0, 1, 5, 1, 2, 5, 2, 3, 5, 3, 0, 5,           // sides
               4, 1, 0, 4, 2, 1, 4, 3, 2, 4, 0, 3};          // base, seen from below
  const Solid::Impl s = Records(t, 1e-9);
  // Base areas (doubled): 0.6, 0.3, 0.4, 0.7: the last one is largest.
  for (int f = 4; f < 8; ++f) {
    EXPECT_EQ(s.provenance.tri_sources[static_cast<uint64_t>(f)].patch_id, 7);
    EXPECT_EQ(s.face_normals[static_cast<uint64_t>(f)], (double3{0, 0, -1}));
  }
  for (int f = 0; f < 4; ++f) EXPECT_EQ(s.provenance.tri_sources[static_cast<uint64_t>(f)].patch_id, f);
}

// Pinned as it stands: the flood looks at the distance to the seed's plane
// only, so triangles folded back onto that plane join the patch and take
// the seed's normal although they face the other way.
TEST(SolidModelPatches, FoldedBackNeighboursJoinThePatch) {
  Triangles t;
  // Triangle 0 faces +z; the other three tile it from below, facing -z.
  t.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 0}};
  t.corners = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
  const Solid::Impl s = Records(t, 1e-9);
  EXPECT_EQ(Patches(s), (std::vector<int>{0, 0, 0, 0}));
  for (int f = 0; f < 4; ++f) EXPECT_EQ(s.face_normals[static_cast<uint64_t>(f)], (double3{0, 0, 1}));
  // Without the flood their own normals face down.
  const Solid::Impl alone = Records(t, 0.0);
  for (int f = 1; f < 4; ++f) EXPECT_EQ(alone.face_normals[static_cast<uint64_t>(f)], (double3{0, 0, -1}));
}

TEST(SolidModelPatches, CubeCornerNormalsPointOutAlongTheDiagonal) {
  const Solid::Impl s = Records(Triangles_from(brim::test::TriMesh_cube(-1.0f, 1.0f)), 1e-9);
  const double r = 1.0 / std::sqrt(3.0);
  for (uint64_t v = 0; v < 8; ++v) {
    const double3 p = s.positions[v], n = s.vertex_normals[v];
    EXPECT_NEAR(n.x, p.x * r, 1e-15);
    EXPECT_NEAR(n.y, p.y * r, 1e-15);
    EXPECT_NEAR(n.z, p.z * r, 1e-15);
  }
}

TEST(SolidModelPatches, DegenerateAndUnusedElements) {
  // A tetrahedron on four collinear points: every triangle has zero area.
  Triangles t;
  t.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {9, 9, 9}};  // collinear, plus an unused point
  t.corners = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
  const Solid::Impl s = Records(t, 1e-9);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(s.face_normals[static_cast<uint64_t>(f)], (double3{0, 0, 1}));
  EXPECT_EQ(s.vertex_normals[4], (double3{0, 0, 0}));
}

TEST(SolidModelPatches, RemovedTriangleIsItsOwnPatchAndKeepsItsNormal) {
  Triangles t = Triangles_from(brim::test::TriMesh_cube());
  const int extra[] = {0, 1, 3, 0, 3, 1};  // an opposed pair, removed by the pairing
  t.corners.insert(t.corners.end(), std::begin(extra), std::end(extra));
  Solid::Impl s;
  test::Solid_pair(s, t);
  s.tolerance = 1e-9;
  s.face_normals.resize(14, double3{7, 7, 7});
  s.build_triangle_records();
  EXPECT_EQ(s.provenance.tri_sources[12].patch_id, 12);
  EXPECT_EQ(s.provenance.tri_sources[13].patch_id, 13);
  EXPECT_EQ(s.face_normals[12], (double3{7, 7, 7}));
  const std::vector<int> patches = Patches(s);
  const std::set<int> live(patches.begin(), patches.begin() + 12);
  EXPECT_EQ(live.size(), 6u);
}

// A large sphere runs every loop and the seed sort on the pool; the answer
// is the serial one.
TEST(SolidModelPatches, PoolAndSerialRunsAgreeWorkerCount) {
  const Triangles t = test::Shuffled(Triangles_from(brim::test::TriMesh_icosphere(6)), 8);
  const Solid::Impl pool = Records(t, 1e-3);
  const int32_t old = brim::Parallel_set_serial(1);
  const Solid::Impl serial = Records(t, 1e-3);
  brim::Parallel_set_serial(old);
  EXPECT_EQ(Patches(pool), Patches(serial));
  for (uint64_t f = 0; f < t.triangles(); ++f) ASSERT_EQ(pool.face_normals[f], serial.face_normals[f]);
  for (uint64_t v = 0; v < t.points.size(); ++v) ASSERT_EQ(pool.vertex_normals[v], serial.vertex_normals[v]);
  // With a tolerance this coarse neighbours do merge.
  const std::vector<int> patches = Patches(pool);
  EXPECT_LT(std::set<int>(patches.begin(), patches.end()).size(), t.triangles());
}

}  // namespace
}  // namespace brim_boolean

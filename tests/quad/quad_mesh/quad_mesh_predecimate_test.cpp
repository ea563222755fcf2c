// The field-aligned path's pre-decimation: the target count, meshes kept
// as they are, the border lock rule, corner locks by feature reach, the
// four-way split and the replacement by an index list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "quad/quad_features/quad_features.h"
#include "quad/quad_mesh/quad_mesh.h"
#include "quad/quad_mesh/quad_mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

using test::WorkMesh;

struct Features {
  QuadRemeshFeatures f{};
  ~Features() { QuadRemesh_free_features(&f); }
};

void Prepare(WorkMesh* w, Features* f, const test::TriMesh& m) {
  Geometry g;
  Geometry_init(&g);
  test::Mesh_set(&g, m);
  ASSERT_EQ(test::Work_prepare(*w, &g), 0u);
  Geometry_free(&g);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.detect_features = 1;
  o.crease_angle = 30.0f;
  ASSERT_EQ(QuadRemesh_detect_features(&w->m, nullptr, &o, nullptr, &f->f), 0u);
}

// Vertices on the open boundary of the working mesh, as positions.
std::set<std::vector<float>> BorderPoints(const QuadRemeshMesh& m) {
  std::set<std::vector<float>> out;
  for (uint32_t h = 0; h < m.halfedge_count; ++h) {
    if (m.halfedges[h].twin != kQuadNone) continue;
    const Vec3 p = VectorArray_get(&m.mesh.positions, m.halfedges[h].vertex);
    out.insert({p.x, p.y, p.z});
  }
  return out;
}

TEST(QuadPredecimate, HundredThousandTrianglesOfUnitAreaGoNearTheirTarget) {
  // 250 x 200 cells of 1/250 x 1/200: area 1, 100,000 triangles. With
  // S = 0.05 the edge is 0.025 and T = floor(1 / (0.4330127 x 0.025^2)) =
  // 3695 (11,085 indices asked).
  test::TriMesh grid = test::TriMesh_grid(250, 200, 1.0f);
  for (Vec3& p : grid.points) p.x /= 250.0f, p.y /= 200.0f;
  WorkMesh w;
  Features f;
  Prepare(&w, &f, grid);
  ASSERT_EQ(w.m.triangle_count, 100000u);
  const auto border = BorderPoints(w.m);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  ASSERT_EQ(QuadRemesh_predecimate(&w.m, &f.f, 0.025, &o), 0u);
  const double target = 3695;
  EXPECT_LE(w.m.triangle_count, 1.25 * target);
  EXPECT_GE(w.m.triangle_count, 0.75 * target);
  // Few open edges (900 of 300,000 half-edges): the border is locked.
  EXPECT_EQ(BorderPoints(w.m), border);
  test::Expect_work_invariants(w);
}

TEST(QuadPredecimate, ManyOpenEdgesLetTheBorderMove) {
  // A 400 x 4 strip: 808 open half-edges of 9600, more than one in twenty.
  test::TriMesh strip = test::TriMesh_grid(400, 4, 0.01f);
  WorkMesh w;
  Features f;
  Prepare(&w, &f, strip);
  const size_t border = BorderPoints(w.m).size();
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  ASSERT_EQ(QuadRemesh_predecimate(&w.m, &f.f, 0.04, &o), 0u);
  EXPECT_LT(BorderPoints(w.m).size(), border);
  EXPECT_LT(w.m.triangle_count, 3200u);
}

TEST(QuadPredecimate, MeshesNearTheirTargetStayAndBadArgumentsFail) {
  test::TriMesh grid = test::TriMesh_grid(20, 20, 0.05f);  // area 1, 800 triangles
  WorkMesh w;
  Features f;
  Prepare(&w, &f, grid);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  // e = 0.05 gives T = 923 and 800 <= 1.25 T: unchanged.
  const std::vector<int32_t> corners(w.m.mesh.corner_points.data, w.m.mesh.corner_points.data + w.m.mesh.corner_points.count);
  EXPECT_EQ(QuadRemesh_predecimate(&w.m, &f.f, 0.05, &o), 0u);
  EXPECT_EQ(std::vector<int32_t>(w.m.mesh.corner_points.data, w.m.mesh.corner_points.data + w.m.mesh.corner_points.count),
            corners);
  EXPECT_EQ(QuadRemesh_predecimate(nullptr, &f.f, 0.05, &o), 1u);
  EXPECT_EQ(QuadRemesh_predecimate(&w.m, nullptr, 0.05, &o), 1u);
  EXPECT_EQ(QuadRemesh_predecimate(&w.m, &f.f, 0.0, &o), 1u);
  EXPECT_EQ(QuadRemesh_predecimate(&w.m, &f.f, -1.0, &o), 1u);
}

TEST(QuadPredecimate, CoarseMeshesSplitIntoFour) {
  // Two triangles of area 1 with e = 0.05: T = 923, so 4 x 2, 4 x 8 and
  // 4 x 32 are at most T: three splits give 128 triangles.
  test::TriMesh square = test::TriMesh_grid(1, 1, 1.0f);
  WorkMesh w;
  Features f;
  Prepare(&w, &f, square);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  EXPECT_EQ(QuadRemesh_predecimate(&w.m, &f.f, 0.05, &o), 0u);
  EXPECT_EQ(w.m.triangle_count, 128u);
  EXPECT_EQ(w.m.vertex_count, 81u) << "a 8 x 8 lattice of points";
  test::Expect_work_invariants(w);
}

TEST(QuadPredecimate, SplitAndApplyRebuildTheMesh) {
  WorkMesh w;
  Features f;
  Prepare(&w, &f, test::TriMesh_grid(1, 1, 1.0f));
  ASSERT_EQ(QuadRemesh_split4(&w.m), 0u);
  EXPECT_EQ(w.m.triangle_count, 8u);
  EXPECT_EQ(w.m.vertex_count, 9u) << "the diagonal's midpoint is shared";
  test::Expect_work_invariants(w);
  // Apply: invalid and repeated-corner triangles drop, points renumber.
  const uint32_t list[] = {4, 5, 7, 4, 4, 5, 99, 1, 2, 4, 7, 6};
  ASSERT_EQ(QuadRemesh_apply_simplified(&w.m, list, 12), 0u);
  EXPECT_EQ(w.m.triangle_count, 2u);
  EXPECT_EQ(w.m.vertex_count, 4u);
  const uint32_t none[] = {1, 1, 2};
  EXPECT_EQ(QuadRemesh_apply_simplified(&w.m, none, 3), 1u);
}

// The cube [-1, 1]^3 with n x n cells a face, welded.
test::TriMesh DenseCube(int n) {
  test::TriMesh m;
  std::map<std::vector<int>, uint32_t> id;
  auto vertex = [&](int x, int y, int z) {
    auto [it, fresh] = id.insert({{x, y, z}, static_cast<uint32_t>(m.points.size())});
    if (fresh) m.points.push_back({2.0f * x / n - 1.0f, 2.0f * y / n - 1.0f, 2.0f * z / n - 1.0f});
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          auto at = [&](int u, int v) {
            int q[3];
            q[axis] = side ? n : 0;
            q[(axis + 1) % 3] = u;
            q[(axis + 2) % 3] = v;
            return vertex(q[0], q[1], q[2]);
          };
          const uint32_t a = at(i, j), b = at(i + 1, j), d = at(i + 1, j + 1), e = at(i, j + 1);
          if (side) m.corners.insert(m.corners.end(), {a, b, d, a, d, e});
          else m.corners.insert(m.corners.end(), {a, d, b, a, e, d});
        }
  return m;
}

TEST(QuadPredecimate, CubeCornersLockOnlyWithLongFeatureEdges) {
  WorkMesh w;
  Features f;
  Prepare(&w, &f, DenseCube(8));  // edges of length 2 in 8 segments
  uint32_t corners = 0;
  for (uint32_t v = 0; v < w.m.vertex_count; ++v) {
    if (f.f.vertex_kind[v] < 2) continue;
    ++corners;
    EXPECT_TRUE(QuadRemesh_feature_lock_test(&w.m, &f.f, v, 1.5f)) << v;
    EXPECT_FALSE(QuadRemesh_feature_lock_test(&w.m, &f.f, v, 2.5f)) << v << ": the lines end at the next corner";
  }
  EXPECT_EQ(corners, 8u);
  // A vertex with no feature edge is never locked.
  WorkMesh flat;
  Features ff;
  Prepare(&flat, &ff, test::TriMesh_grid(4, 4, 1.0f));
  EXPECT_FALSE(QuadRemesh_feature_lock_test(&flat.m, &ff.f, 12, 0.5f));
}

}  // namespace
}  // namespace brim

// Edge rotation on a 3 x 2 quad grid whose one interior edge is squeezed:
// the pair across it is rotated, and each guard (good pairs, feature ends,
// a surface out of reach) refuses it. The face measures by closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

struct Grid {
  Geometry mesh, plane;
  Bvh surface;
  explicit Grid(float plane_z) {
    Geometry_init(&mesh);
    Geometry_init(&plane);
    test::Mesh_grid(&mesh, 3, 2, false);
    test::Mesh_grid(&plane, 3, 2, true);
    for (uint64_t v = 0; v < plane.positions.count; ++v) plane.positions.z.data[v] = plane_z;
    Bvh_init(&surface);
    BvhBuildOptions bo;
    BvhBuildOptions_init(&bo);
    Bvh_build_triangles(&surface, &plane.positions, &plane.corner_points, &bo);
  }
  ~Grid() {
    Bvh_free(&surface);
    Geometry_free(&mesh);
    Geometry_free(&plane);
  }
  uint32_t At(float x, float y) const {
    for (uint32_t v = 0; v < mesh.positions.count; ++v) {
      if (mesh.positions.x.data[v] == x && mesh.positions.y.data[v] == y) return v;
    }
    return ~0u;
  }
  std::vector<int32_t> Corners() const {
    return std::vector<int32_t>(mesh.corner_points.data, mesh.corner_points.data + mesh.corner_points.count);
  }
  // Every undirected edge used by at most two quads, each quad four distinct vertices.
  bool Valid() const {
    std::map<std::pair<int32_t, int32_t>, int> uses;
    const std::vector<int32_t> c = Corners();
    for (size_t f = 0; f < c.size() / 4; ++f) {
      for (int k = 0; k < 4; ++k) {
        for (int j = k + 1; j < 4; ++j) {
          if (c[4 * f + k] == c[4 * f + j]) return false;
        }
        const int32_t a = c[4 * f + k], b = c[4 * f + (k + 1) % 4];
        if (++uses[{std::min(a, b), std::max(a, b)}] > 2) return false;
      }
    }
    return true;
  }
};

// The interior edge (1,1)-(2,1) dragged apart and tilted: the quads
// below and above it (faces 1 and 4) turn long and thin, while the
// hexagon's other diagonal from (2,0) to (1,2) would give two fair quads.
void Squeeze(Grid* g) {
  const uint32_t u = g->At(1, 1), v = g->At(2, 1);
  g->mesh.positions.x.data[u] = 0.5f;
  g->mesh.positions.x.data[v] = 2.6f;
  g->mesh.positions.y.data[v] = 0.4f;
}

double PairRatio(const Grid& g) {
  return std::min(QuadRemesh_face_quality_ratio(&g.mesh, 1), QuadRemesh_face_quality_ratio(&g.mesh, 4));
}

TEST(QuadRotate, SqueezedEdgeIsRotatedAndRaisesTheWorsePair) {
  Grid g(0.0f);
  Squeeze(&g);
  const std::vector<int32_t> before = g.Corners();
  const double pair_before = PairRatio(g);
  std::vector<uint8_t> kinds(g.mesh.positions.count, 0);
  QuadRemesh_rotate_edges(&g.mesh, kinds.data(), &g.surface, 1.0);
  EXPECT_NE(g.Corners(), before);
  EXPECT_TRUE(g.Valid());
  EXPECT_GT(PairRatio(g), pair_before + 0.025);
}

TEST(QuadRotate, GuardsRefuseTheRotation) {
  {
    Grid g(0.0f);  // unsqueezed: every pair is a pair of unit squares
    const std::vector<int32_t> before = g.Corners();
    std::vector<uint8_t> kinds(g.mesh.positions.count, 0);
    QuadRemesh_rotate_edges(&g.mesh, kinds.data(), &g.surface, 1.0);
    EXPECT_EQ(g.Corners(), before);
  }
  {
    Grid g(0.0f);  // both ends of the squeezed edge on a feature
    Squeeze(&g);
    const std::vector<int32_t> before = g.Corners();
    std::vector<uint8_t> kinds(g.mesh.positions.count, 0);
    kinds[g.At(0.5f, 1)] = 1;
    kinds[g.At(2.6f, 0.4f)] = 1;
    QuadRemesh_rotate_edges(&g.mesh, kinds.data(), &g.surface, 1.0);
    EXPECT_EQ(g.Corners(), before);
  }
  {
    Grid g(5.0f);  // the surface beyond 0.3 x spacing of every new midpoint
    Squeeze(&g);
    const std::vector<int32_t> before = g.Corners();
    std::vector<uint8_t> kinds(g.mesh.positions.count, 0);
    QuadRemesh_rotate_edges(&g.mesh, kinds.data(), &g.surface, 1.0);
    EXPECT_EQ(g.Corners(), before);
  }
}

TEST(QuadRotate, FaceMeasures) {
  Grid g(0.0f);
  EXPECT_NEAR(QuadRemesh_face_quality(&g.mesh, 0), 1.0, 1e-6);
  EXPECT_NEAR(QuadRemesh_face_quality_ratio(&g.mesh, 0), 1.0, 1e-6);
  // Stretch the first column to width 2: quality 1, ratio 1 / 2.
  for (uint64_t v = 0; v < g.mesh.positions.count; ++v) {
    if (g.mesh.positions.x.data[v] >= 1.0f) g.mesh.positions.x.data[v] += 1.0f;
  }
  EXPECT_NEAR(QuadRemesh_face_quality(&g.mesh, 0), 1.0, 1e-6);
  EXPECT_NEAR(QuadRemesh_face_quality_ratio(&g.mesh, 0), 0.5, 1e-6);
  float area[3];
  QuadRemesh_quad_area_vector(&g.mesh, 0, area);
  EXPECT_NEAR(std::abs(area[2]), 4.0f, 1e-5f);  // twice the area 2
  EXPECT_EQ(area[0], 0.0f);
}

}  // namespace
}  // namespace brim

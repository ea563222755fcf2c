// Inside flags against a peer library's point-in-mesh test (exact
// predicates) at the cell centres, for cells not within 1e-3 h of the
// surface. Only this file uses CGAL; it is built where the tests' CMake
// found it.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <string>
#include <vector>

#include "instancing/voxelize/voxel_grid.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using PeerMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<PeerMesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// Checks the flags of VoxelGrid_build cell by cell against CGAL. Compare builds the grid from a
// TriMesh, hands the same triangles to CGAL through Peer_of, and asks at each cell centre for the
// side and the distance to the surface. Centres too near the surface are only counted as skipped,
// the rest as compared or mismatched. The tests want no mismatch and also a large compared count,
// so that a mesh with hardly any usable cell cannot pass.
PeerMesh Peer_of(const test::TriMesh& m) {
  PeerMesh p;
  std::vector<PeerMesh::Vertex_index> v;
  for (Vec3 q : m.points) v.push_back(p.add_vertex(Kernel::Point_3(q.x, q.y, q.z)));
  for (uint32_t t = 0; t < m.triangles(); ++t)
    p.add_face(v[m.corners[3 * t]], v[m.corners[3 * t + 1]], v[m.corners[3 * t + 2]]);
  return p;
}

test::TriMesh Torus(uint32_t rings, uint32_t sides, float major, float minor) {
  test::TriMesh m;
  const double tau = 6.283185307179586;
  for (uint32_t i = 0; i < rings; ++i)
    for (uint32_t j = 0; j < sides; ++j) {
      const double u = tau * i / rings, v = tau * j / sides;
      const double r = major + minor * std::cos(v);
      m.add_point(Vec3{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                       static_cast<float>(minor * std::sin(v))});
    }
  for (uint32_t i = 0; i < rings; ++i)
    for (uint32_t j = 0; j < sides; ++j) {
      // Vertex (i, j) has index i * sides + j, and the modulo joins the last ring and side to the
      // first, which closes the surface. With 96 rings and 48 sides, i = 95 and j = 47 give a =
      // 4607, b = 47, c = 0, d = 4560. The order a, b, c faces outward.
      const uint32_t a = i * sides + j, b = ((i + 1) % rings) * sides + j;
      const uint32_t c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
      m.add_triangle(a, b, c);
      m.add_triangle(a, c, d);
    }
  return m;
}

struct Tally {
  uint64_t compared = 0, mismatched = 0, skipped = 0;
};

Tally Compare(const test::TriMesh& m, float density) {
  test::Mesh g;
  test::Mesh_set(g.get(), m);
  VoxelGrid grid{};
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  o.density = density;
  Tally tally;
  // The empty tally returned here also fails the callers' check on compared.
  if (!VoxelGrid_build(&grid, g.get(), &o)) {
    ADD_FAILURE() << "no inside cell";
    return tally;
  }
  const PeerMesh peer = Peer_of(m);
  const CGAL::Side_of_triangle_mesh<PeerMesh, Kernel> side(peer);
  // The tree and the side test both refer to peer, so it has to outlive them.
  Tree tree(faces(peer).first, faces(peer).second, peer);
  tree.accelerate_distance_queries();
  const double margin = 1e-3 * grid.cell;
  for (uint32_t z = 0; z < grid.nz; ++z)
    for (uint32_t y = 0; y < grid.ny; ++y)
      for (uint32_t x = 0; x < grid.nx; ++x) {
        const float cx = grid.origin.x + (x + 0.5f) * grid.cell, cy = grid.origin.y + (y + 0.5f) * grid.cell,
                    cz = grid.origin.z + (z + 0.5f) * grid.cell;
        const Kernel::Point_3 c(cx, cy, cz);
        // The tree gives squared distances, so the margin is squared too.
        if (tree.squared_distance(c) < margin * margin) {
          ++tally.skipped;
          continue;
        }
        const bool inside = side(c) == CGAL::ON_BOUNDED_SIDE;
        ++tally.compared;
        // Cells are stored with x running fastest, then y, then z; the cast keeps the product in
        // 64 bits.
        tally.mismatched += (grid.cells[(static_cast<uint64_t>(z) * grid.ny + y) * grid.nx + x] != 0) != inside;
      }
  VoxelGrid_free(&grid);
  return tally;
}

TEST(VoxelizeCgal, InsideFlagsMatchThePeerAtCellCentres) {
  struct Case {
    std::string name;
    test::TriMesh mesh;
    float density;
  };
  const std::vector<Case> cases = {
      {"box", test::TriMesh_cube(-0.7f, 0.9f), 3000.0f},
      {"sphere", test::TriMesh_icosphere(4, 1.0f), 20000.0f},
      {"torus", Torus(96, 48, 1.0f, 0.35f), 20000.0f},
  };
  for (const Case& c : cases) {
    const Tally t = Compare(c.mesh, c.density);
    // Outside cells count as well: the box of edge 1.6 at density 3000 makes a grid of 24 x 24 x
    // 24 = 13,824 cells.
    EXPECT_GT(t.compared, 10000u) << c.name;
    EXPECT_EQ(t.mismatched, 0u) << c.name;
  }
}

// Above 200,000 triangles a single pass along x decides.
TEST(VoxelizeCgal, LargeSphereCastAlongOneAxisMatchesThePeer) {
  test::TriMesh m = test::TriMesh_uv_sphere(201, 500, 1.0);
  // One degenerate triangle makes 200,001; it is hit by no ray.
  m.add_triangle(0, 0, 0);
  ASSERT_EQ(m.triangles(), 200001u);
  // With more passes the single-axis route would go untested, so the pass count is pinned first.
  ASSERT_EQ(Voxelize_passes(m.triangles()), 1);
  const Tally t = Compare(m, 8000.0f);
  EXPECT_GT(t.compared, 10000u);
  EXPECT_EQ(t.mismatched, 0u);
}

}  // namespace
}  // namespace brim

#endif

// Opposite edges and boundary vertices against OpenMesh's half-edges (Linux
// only; elsewhere this file compiles to nothing).
#if defined(BRIM_TEST_OPENMESH)
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>

#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"

namespace brim {
namespace {

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// Builds each mesh a second time in OpenMesh and compares the fixture's opposite and boundary
// tables with its half-edges. Vertices and faces are added in column order, so OpenMesh indices
// equal column indices and need no mapping.
TEST(QuadFieldPeer, OppositesAndBoundariesMatchOpenMesh) {
  test::QuadTestMesh meshes[] = {test::QuadTestMesh_from(test::TriMesh_icosphere(3)), test::QuadTestMesh_torus(20, 9),
                                 test::QuadTestMesh_from(test::TriMesh_grid(6, 4)), test::QuadTestMesh_cube_grid(3)};
  for (const test::QuadTestMesh& m : meshes) {
    const test::QuadTestTables t = test::QuadTestTables_build(m);
    PeerMesh peer;
    std::vector<PeerMesh::VertexHandle> vh;
    for (Eigen::Index v = 0; v < m.V.cols(); ++v) vh.push_back(peer.add_vertex(PeerMesh::Point(m.V(0, v), m.V(1, v), m.V(2, v))));
    for (Eigen::Index f = 0; f < m.F.cols(); ++f) {
      ASSERT_TRUE(peer.add_face(vh[m.F(0, f)], vh[m.F(1, f)], vh[m.F(2, f)]).is_valid());
    }
    // An edge id packs face and corner as 3 * f + k and runs from corner k to the next one: e = 7
    // is face 2, from corner 1 to corner 2.
    for (uint32_t e = 0; e < 3 * m.F.cols(); ++e) {
      const uint32_t s = m.F(e % 3, e / 3), d = m.F((e + 1) % 3, e / 3);
      const PeerMesh::HalfedgeHandle h = peer.find_halfedge(vh[s], vh[d]);
      ASSERT_TRUE(h.is_valid());
      const PeerMesh::HalfedgeHandle o = peer.opposite_halfedge_handle(h);
      // A boundary half-edge belongs to no face, so this must be handled before face_handle(o) is
      // used as an index.
      if (peer.is_boundary(o)) {
        EXPECT_EQ(t.opposite[e], kQuadFieldInvalid) << e;
        continue;
      }
      // The opposite half-edge runs from d to s, so its id is taken from the corner of the
      // neighbouring face that holds d.
      const uint32_t f = static_cast<uint32_t>(peer.face_handle(o).idx());
      uint32_t k = 0;
      while (m.F(k, f) != d) ++k;
      EXPECT_EQ(t.opposite[e], 3 * f + k) << e;
    }
    for (Eigen::Index v = 0; v < m.V.cols(); ++v) EXPECT_EQ(t.is_boundary[v] != 0, peer.is_boundary(vh[v])) << v;
  }
}

}  // namespace
}  // namespace brim
#endif

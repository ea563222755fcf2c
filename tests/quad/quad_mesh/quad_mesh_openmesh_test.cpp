// Twins and boundaries of the working mesh against OpenMesh's half-edges
// (Linux only; elsewhere this file compiles to nothing).
#if defined(BRIM_TEST_OPENMESH)
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <random>

#include "quad/quad_mesh/quad_mesh_fixtures.h"

namespace brim {
namespace {

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// Grids with random holes and reversed triangles are prepared, and the result is handed to
// OpenMesh triangle by triangle. OpenMesh works out its own adjacency, which must agree with the
// working mesh at each half-edge and vertex. Points and triangles go in by rising index, so
// indices mean the same on both sides.
TEST(QuadMeshPeer, TwinsAndBoundariesMatchOpenMesh) {
  std::mt19937 rng(77);
  for (int round = 0; round < 10; ++round) {
    test::TriMesh grid = test::TriMesh_grid(5 + rng() % 6, 5 + rng() % 6);
    test::FaceList faces;
    for (uint32_t t = 0; t < grid.triangles(); ++t) {
      if (rng() % 5 == 0) continue;
      std::vector<uint32_t> f{grid.corners[3 * t], grid.corners[3 * t + 1], grid.corners[3 * t + 2]};
      // Swapping two corners reverses the winding. Prepare has to undo this, as add_face refuses
      // an edge already used in the same direction.
      if (rng() % 3 == 0) std::swap(f[1], f[2]);
      faces.push_back(f);
    }
    test::Mesh g;
    test::Mesh_set(g.get(), grid.points, faces);
    test::WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
    PeerMesh peer;
    std::vector<PeerMesh::VertexHandle> vh;
    for (uint32_t v = 0; v < w.m.vertex_count; ++v) {
      const Vec3 p = VectorArray_get(&w.m.mesh.positions, v);
      vh.push_back(peer.add_vertex(PeerMesh::Point(p.x, p.y, p.z)));
    }
    for (uint32_t t = 0; t < w.m.triangle_count; ++t) {
      ASSERT_TRUE(peer.add_face(vh[w.corner(3 * t)], vh[w.corner(3 * t + 1)], vh[w.corner(3 * t + 2)]).is_valid());
    }
    for (uint32_t h = 0; h < w.m.halfedge_count; ++h) {
      const uint32_t a = w.corner(h), b = w.corner(w.m.halfedges[h].next);
      const PeerMesh::HalfedgeHandle ph = peer.find_halfedge(vh[a], vh[b]);
      ASSERT_TRUE(ph.is_valid());
      const PeerMesh::HalfedgeHandle po = peer.opposite_halfedge_handle(ph);
      // OpenMesh calls a half-edge boundary when it has no face, so the opposite one is asked.
      EXPECT_EQ(w.m.halfedges[h].boundary != 0, peer.is_boundary(po));
      if (!peer.is_boundary(po)) {
        const uint32_t t = static_cast<uint32_t>(peer.face_handle(po).idx());
        EXPECT_EQ(w.m.halfedges[h].twin / 3, t);
      }
    }
    // vertex_halfedge prefers a boundary half-edge, so one lookup settles it.
    for (uint32_t v = 0; v < w.m.vertex_count; ++v)
      EXPECT_EQ(peer.is_boundary(vh[v]), w.m.halfedges[w.m.vertex_halfedge[v]].boundary != 0);
  }
}

}  // namespace
}  // namespace brim
#endif

// Vertex stars and valences of the working mesh against OpenMesh's
// circulators on random meshes with holes and pinched vertices (Linux
// builds with the peer installed only).
#if defined(BRIM_TEST_OPENMESH)
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "remesh/isotropic/remesh_internal.h"
#include "remesh_fixtures.h"

namespace brim {
namespace {

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// Random height grids with some triangles left out are built into working meshes, then copied into
// an OpenMesh mesh. The copy is made from the working mesh's own corners, not from the input
// triangles, so vertex v is the same vertex on both sides even where the build has split one. The
// star, stored valence, open flag and face count of each live vertex must then agree with the
// peer.
TEST(RemeshMeshPeer, StarsAndValencesMatchOpenMesh) {
  std::mt19937 rng(125);
  for (int trial = 0; trial < 12; ++trial) {
    const uint32_t nx = 6 + trial, ny = 5 + trial / 2;
    std::vector<Vec3> points;
    for (uint32_t j = 0; j <= ny; ++j)
      for (uint32_t i = 0; i <= nx; ++i)
        points.push_back(Vec3{float(i), float(j), std::uniform_real_distribution<float>(-0.2f, 0.2f)(rng)});
    // Shuffled point numbering, so corner lists are not in grid order.
    std::vector<uint32_t> perm(points.size());
    for (uint32_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<Vec3> shuffled(points.size());
    // perm[i] is the new number of grid point i. The at() lookup below reads the same table, so
    // triangles still join grid neighbours.
    for (uint32_t i = 0; i < perm.size(); ++i) shuffled[perm[i]] = points[i];
    std::vector<std::array<uint32_t, 3>> tris;
    auto at = [&](uint32_t i, uint32_t j) { return perm[j * (nx + 1) + i]; };
    for (uint32_t j = 0; j < ny; ++j)
      for (uint32_t i = 0; i < nx; ++i) {
        const bool flip = rng() & 1;
        std::array<uint32_t, 3> a{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, b{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
        // Both diagonals keep the same turning direction, so neighbouring triangles run along
        // their shared edge in opposite directions, as OpenMesh's add_face needs.
        if (flip) a = {at(i, j), at(i + 1, j), at(i, j + 1)}, b = {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
        if (rng() % 5) tris.push_back(a);  // about one in five dropped: holes and pinched vertices
        if (rng() % 5) tris.push_back(b);
      }
    test::WorkingMesh w;
    test::Working_mesh_build(w, shuffled, tris);
    const RemeshMesh& m = w.m;
    ASSERT_TRUE(Remesh_validate(m, "peer"));

    // The split mesh has one fan per vertex, which the peer accepts face by face.
    PeerMesh peer;
    // Handles are added in vertex order, so vh[v] has index v and the peer's neighbour indices
    // compare directly with ours.
    std::vector<PeerMesh::VertexHandle> vh;
    for (uint32_t v = 0; v < m.vertex_count; ++v)
      vh.push_back(peer.add_vertex(PeerMesh::Point(m.positions[v].x, m.positions[v].y, m.positions[v].z)));
    for (uint32_t f = 0; f < m.face_count; ++f) {
      const auto face = peer.add_face(vh[m.corner_vertex[3 * f]], vh[m.corner_vertex[3 * f + 1]],
                                      vh[m.corner_vertex[3 * f + 2]]);
      ASSERT_TRUE(face.is_valid()) << "trial " << trial << " face " << f;
    }
    RemeshStar star;
    RemeshStar_init(star);
    for (uint32_t v = 0; v < m.vertex_count; ++v) {
      const PeerMesh::VertexHandle h = vh[v];
      if (m.vertex_flags[v] & kRemeshVertexDead) {
        EXPECT_TRUE(peer.is_isolated(h));
        continue;
      }
      const int count = Remesh_vertex_star(m, v, star);
      std::vector<int32_t> ours(star.neighbours, star.neighbours + star.count), theirs;
      for (auto it = peer.cvv_iter(h); it.is_valid(); ++it) theirs.push_back(it->idx());
      // The two walks may start at different neighbours, so both lists are sorted and compared as
      // sets.
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(count, static_cast<int>(peer.valence(h))) << "trial " << trial << " v " << v;
      EXPECT_EQ(m.valence[v], peer.valence(h)) << "trial " << trial << " v " << v;
      EXPECT_EQ(ours, theirs) << "trial " << trial << " v " << v;
      // An open fan of k faces has k + 1 neighbours, a closed one has k: a lone triangle gives 2
      // neighbours and 1 face, a full ring of six gives 6 and 6.
      EXPECT_EQ(star.open != 0, peer.is_boundary(h)) << "trial " << trial << " v " << v;
      uint32_t faces = 0;
      for (auto it = peer.cvf_iter(h); it.is_valid(); ++it) ++faces;
      EXPECT_EQ(star.face_count, faces) << "trial " << trial << " v " << v;
    }
    RemeshStar_free(star);
  }
}

}  // namespace
}  // namespace brim
#endif

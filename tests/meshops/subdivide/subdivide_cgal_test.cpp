// Smooth passes on a closed cube against CGAL's Catmull-Clark subdivision
// (Linux builds only; header-only peer).
#if defined(BRIM_TEST_CGAL)
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/subdivision_method_3.h>
#include <gtest/gtest.h>

#include "meshops/subdivide/subdivide.h"
#include "subdivide_oracle.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerSurface = CGAL::Surface_mesh<PeerKernel::Point_3>;

// Points go in with their input order, so v[i] is the handle of input index i and the faces can be
// translated through v. Coordinates widen from float to double, which leaves the float rounding of
// the tested mesh for the tolerance to absorb.
PeerMesh Peer_catmull_clark(const PolyMesh& in, int levels) {
  PeerSurface m;
  std::vector<PeerSurface::Vertex_index> v;
  for (const Vec3& p : in.points) v.push_back(m.add_vertex(PeerKernel::Point_3(p.x, p.y, p.z)));
  for (const auto& f : in.faces) {
    std::vector<PeerSurface::Vertex_index> h;
    for (uint32_t i : f) h.push_back(v[i]);
    m.add_face(h);
  }
  // Refines m in place, so the loops below read the subdivided surface.
  CGAL::Subdivision_method_3::CatmullClark_subdivision(m, CGAL::parameters::number_of_iterations(levels));
  PeerMesh out;
  for (auto vh : m.vertices()) {
    const auto& p = m.point(vh);
    out.xyz.insert(out.xyz.end(), {p.x(), p.y(), p.z()});
  }
  for (auto fh : m.faces()) {
    std::vector<uint32_t> f;
    // A face names its points by idx(), so the loop above has to write one xyz triple per vertex
    // in index order.
    for (auto vh : CGAL::vertices_around_face(m.halfedge(fh), m)) f.push_back(static_cast<uint32_t>(vh.idx()));
    out.faces.push_back(f);
  }
  return out;
}

TEST(subdivide_Oracle, ClosedCubeMatchesCgalCatmullClark) {
  for (int levels : {1, 2, 3}) {
    SCOPED_TRACE(levels);
    const PolyMesh cube = PolyMesh_cube(-1.0f, 1.0f);
    Mesh m;
    Mesh_set(m.get(), cube);
    ASSERT_EQ(Subdivide_run(m.get(), kSubdivSmooth, levels), 1);
    // A closed cube has F + 2 points: 26, 98 and 386 for 24, 96 and 384 faces.
    Expect_same_mesh(m.get(), Peer_catmull_clark(cube, levels), 1e-6);
  }
}

}  // namespace
}  // namespace brim::test
#endif

// Smooth passes on a closed cube against OpenMesh's Catmull-Clark
// subdivider (Linux builds with the peer installed only).
#if defined(BRIM_TEST_OPENMESH)
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/CatmullClarkT.hh>
#include <gtest/gtest.h>

#include "meshops/subdivide/subdivide.h"
#include "subdivide_oracle.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// The default traits store float points; double ones keep the peer's own rounding far below the
// tolerance.
struct DoubleTraits : OpenMesh::DefaultTraits {
  typedef OpenMesh::Vec3d Point;
};
using PeerPoly = OpenMesh::PolyMesh_ArrayKernelT<DoubleTraits>;

// v maps an input index to its handle, as points are added in input order.
PeerMesh Peer_catmull_clark(const PolyMesh& in, int levels) {
  PeerPoly m;
  std::vector<PeerPoly::VertexHandle> v;
  for (const Vec3& p : in.points) v.push_back(m.add_vertex(PeerPoly::Point(p.x, p.y, p.z)));
  for (const auto& f : in.faces) {
    std::vector<PeerPoly::VertexHandle> h;
    for (uint32_t i : f) h.push_back(v[i]);
    m.add_face(h);
  }
  OpenMesh::Subdivider::Uniform::CatmullClarkT<PeerPoly> cc;
  // attach prepares the mesh with the data the subdivider needs, the call then refines that mesh
  // in place, and detach removes the data again. The result is read from m afterwards.
  cc.attach(m);
  cc(levels);
  cc.detach();
  PeerMesh out;
  for (auto vh : m.vertices()) {
    const auto p = m.point(vh);
    out.xyz.insert(out.xyz.end(), {p[0], p[1], p[2]});
  }
  for (auto fh : m.faces()) {
    std::vector<uint32_t> f;
    // idx() is used as a position in out.xyz, so points must be written in index order.
    for (auto vh : m.fv_range(fh)) f.push_back(static_cast<uint32_t>(vh.idx()));
    out.faces.push_back(f);
  }
  return out;
}

TEST(subdivide_Oracle, ClosedCubeMatchesOpenMeshCatmullClark) {
  for (int levels : {1, 2, 3}) {
    SCOPED_TRACE(levels);
    const PolyMesh cube = PolyMesh_cube(-1.0f, 1.0f);
    Mesh m;
    Mesh_set(m.get(), cube);
    ASSERT_EQ(Subdivide_run(m.get(), kSubdivSmooth, levels), 1);
    // The two libraries may number points differently, so the comparison matches them by position.
    Expect_same_mesh(m.get(), Peer_catmull_clark(cube, levels), 1e-6);
  }
}

}  // namespace
}  // namespace brim::test
#endif

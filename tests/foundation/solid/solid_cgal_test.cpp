// Our closedness (pairing plus the halfedge check) against a peer
// library's: a halfedge mesh built face by face and its closed-surface
// test. Only this file uses CGAL; it is built where the tests' CMake found
// it.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include <optional>
#include <string>

#include "foundation/geometry/boolean/open_merge/open_merge.h"
#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

// Nothing when the peer refuses a face (it keeps every vertex manifold).
std::optional<bool> CgalClosed(const test::Triangles& t) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (const linalg::double3& p : t.points) v.push_back(m.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  for (uint64_t f = 0; f < t.triangles(); ++f) {
    const auto face = m.add_face(v[static_cast<uint64_t>(t.corners[3 * f])], v[static_cast<uint64_t>(t.corners[3 * f + 1])],
                                 v[static_cast<uint64_t>(t.corners[3 * f + 2])]);
    if (face == Mesh::null_face()) return std::nullopt;
  }
  return CGAL::is_closed(m);
}

bool OurClosed(const test::Triangles& t) {
  Solid::Impl s;
  test::Solid_pair(s, t);
  return s.check_halfedges();
}

test::Triangles Without(test::Triangles t, std::vector<uint64_t> faces) {
  std::sort(faces.rbegin(), faces.rend());
  for (uint64_t f : faces) t.corners.erase(t.corners.begin() + static_cast<int64_t>(3 * f), t.corners.begin() + static_cast<int64_t>(3 * f + 3));
  return t;
}

TEST(SolidModelCgal, ClosednessAgreesWithThePeer) {
  using namespace brim::test;
  std::vector<std::pair<std::string, test::Triangles>> cases = {
      {"cube", test::Triangles_from(TriMesh_cube())},
      {"uv sphere", test::Shuffled(test::Triangles_from(TriMesh_uv_sphere(12, 17, 1.0)), 1)},
      {"icosphere", test::Shuffled(test::Triangles_from(TriMesh_icosphere(4)), 2)},
      {"grid", test::Triangles_from(TriMesh_grid(4, 5))},
      {"cube less one triangle", Without(test::Triangles_from(TriMesh_cube()), {5})},
      {"cube less one face", Without(test::Triangles_from(TriMesh_cube()), {2, 3})},
  };
  // The cube with a corner per face, before and after the open-vertex merge.
  {
    const PolyMesh cube = PolyMesh_cube();
    SolidMesh m;
    test::Triangles split;
    for (const auto& face : cube.faces) {
      const int first = static_cast<int>(split.points.size());
      for (uint32_t c : face) {
        split.points.push_back({cube.points[c].x, cube.points[c].y, cube.points[c].z});
        m.vertex_data.insert(m.vertex_data.end(), {cube.points[c].x, cube.points[c].y, cube.points[c].z});
      }
      for (int c : {0, 1, 2, 0, 2, 3}) split.corners.push_back(first + c);
    }
    m.triangles.assign(split.corners.begin(), split.corners.end());
    cases.push_back({"split-corner cube", split});
    EXPECT_TRUE(SolidMesh_merge_open_vertices(m));
    test::Triangles merged = split;
    for (uint64_t k = 0; k < m.merge_from.size(); ++k)
      for (int& c : merged.corners)
        if (static_cast<uint64_t>(c) == m.merge_from[k]) c = static_cast<int>(m.merge_to[k]);
    cases.push_back({"split-corner cube merged", merged});
  }
  // Spheres with a few triangles taken out at random.
  Rng rng(77);
  for (int k = 0; k < 20; ++k) {
    const test::Triangles sphere = test::Shuffled(test::Triangles_from(TriMesh_icosphere(2)), 100 + k);
    std::vector<uint64_t> gone;
    for (uint32_t i = 0, n = 1 + rng.below(4); i < n; ++i) {
      const uint64_t f = rng.below(static_cast<uint32_t>(sphere.triangles()));
      if (std::find(gone.begin(), gone.end(), f) == gone.end()) gone.push_back(f);
    }
    cases.push_back({"holed sphere " + std::to_string(k), Without(sphere, gone)});
  }
  int compared = 0;
  for (const auto& [name, mesh] : cases) {
    SCOPED_TRACE(name);
    const std::optional<bool> peer = CgalClosed(mesh);
    if (!peer) continue;
    ++compared;
    EXPECT_EQ(OurClosed(mesh), *peer);
  }
  EXPECT_GE(compared, 20);  // the peer built almost every case
}

}  // namespace
}  // namespace brim_boolean

#endif  // BRIM_TEST_CGAL

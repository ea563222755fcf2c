// The winding numbers against a peer library's point-in-solid test (exact
// predicates) for every operand vertex that does not lie on the other
// surface. Only this file uses CGAL; it is built where the tests' CMake
// found it.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <string>
#include <vector>

#include "foundation/boolean_core/core_fixture.h"

namespace brim_boolean {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

Mesh Mesh_of(const Solid::Impl& s) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (const linalg::double3& p : s.positions) v.push_back(m.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  for (uint64_t f = 0; f < s.triangle_count(); ++f)
    m.add_face(v[static_cast<uint64_t>(s.halfedges.start_vertex[3 * f])],
               v[static_cast<uint64_t>(s.halfedges.start_vertex[3 * f + 1])],
               v[static_cast<uint64_t>(s.halfedges.start_vertex[3 * f + 2])]);
  return m;
}

// Inside and outside agree wherever the peer does not put the vertex on
// the other surface; returns how many vertices were compared.
uint64_t Expect_sides_agree(const Solid::Impl& p, const Vec<int>& w, const Solid::Impl& q) {
  const Mesh mesh = Mesh_of(q);
  const CGAL::Side_of_triangle_mesh<Mesh, Kernel> side(mesh);
  uint64_t compared = 0;
  for (uint64_t v = 0; v < p.vertex_count(); ++v) {
    const linalg::double3 x = p.positions[v];
    const CGAL::Bounded_side s = side(Kernel::Point_3(x.x, x.y, x.z));
    if (s == CGAL::ON_BOUNDARY) continue;
    ++compared;
    EXPECT_EQ(w[v], s == CGAL::ON_BOUNDED_SIDE ? 1 : 0) << "vertex " << v;
  }
  return compared;
}

TEST(SolidCoreCgal, WindingsAgreeWithThePeersPointInSolidTest) {
  struct Case {
    std::string name;
    brim::test::TriMesh a, b;
    test::Motion move_b;
  };
  const brim::test::TriMesh sphere = brim::test::TriMesh_icosphere(3);
  const std::vector<Case> cases = {
      {"spheres", sphere, sphere, {{1, 2, 0}, 0.3, {0.8, 0.1, 0.05}}},
      {"cube and sphere", brim::test::TriMesh_cube(-0.6f, 0.6f), sphere, {{0, 0, 1}, 0, {0.5, 0.5, 0}}},
      {"cubes sharing faces", brim::test::TriMesh_cube(), brim::test::TriMesh_cube(), {{0, 0, 1}, 0, {0.5, 0, 0}}},
      {"torus-like uv sphere pair", brim::test::TriMesh_uv_sphere(30, 40, 1.0), brim::test::TriMesh_uv_sphere(30, 40, 0.6),
       {{1, 0, 0}, 1.1, {0.7, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = test::Solid_from(c.a);
    const auto b = test::Solid_from(c.b, c.move_b);
    for (const uint8_t op : {uint8_t{0}, uint8_t{1}}) {
      const SolidBooleanCore core(*a, *b, op);
      const uint64_t of_a = Expect_sides_agree(*a, core.winding_a, *b);
      const uint64_t of_b = Expect_sides_agree(*b, core.winding_b, *a);
      EXPECT_GT(of_a + of_b, 0u);
    }
  }
}

}  // namespace
}  // namespace brim_boolean

#endif

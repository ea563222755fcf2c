// A second opinion on the closed primitives: CGAL, given each welded shape,
// agrees that it is closed and outward oriented.
// Only this file uses CGAL; it is built where the tests' CMake found it.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Surface_mesh.h>

#include "meshops/primitives/closed_shapes.h"

namespace brim::test {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;

class CgalClosedPrimitive : public ::testing::TestWithParam<ClosedShape> {};

TEST_P(CgalClosedPrimitive, IsClosedAndOutwardOriented) {
  Geometry g;
  GetParam().build(&g);
  const WeldedFaces w = Weld_exact(g);
  Geometry_free(&g);
  Mesh mesh;
  std::vector<Mesh::Vertex_index> v;
  for (const auto& p : w.pos) v.push_back(mesh.add_vertex(K::Point_3(p[0], p[1], p[2])));
  for (const auto& face : w.faces) {
    std::vector<Mesh::Vertex_index> ring;
    for (int p : face) ring.push_back(v[p]);
    ASSERT_NE(mesh.add_face(ring), Mesh::null_face());
  }
  ASSERT_TRUE(CGAL::is_closed(mesh));
  EXPECT_TRUE(CGAL::Polygon_mesh_processing::is_outward_oriented(mesh));
}

INSTANTIATE_TEST_SUITE_P(Shapes, CgalClosedPrimitive, ::testing::ValuesIn(Closed_shapes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brim::test

#endif

// The pinch split against a peer library's: as many vertices added as the
// peer adds to make the same triangles manifold at their vertices. Only built
// where the tests' CMake found the peer.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <string>

#include "foundation/pinched_edges/pinch_fixtures.h"

namespace brim_boolean {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The peer's halfedge mesh cannot hold a vertex with two closed fans, so
// its soup orientation splits those as it builds the soup into a mesh;
// what is left non-manifold its vertex split handles. The count is the sum.
uint64_t Peer_split_count(const test::Triangles& t) {
  std::vector<Kernel::Point_3> points;
  for (const auto& p : t.points) points.emplace_back(p.x, p.y, p.z);
  std::vector<std::vector<std::size_t>> polygons;
  for (uint64_t f = 0; f < t.triangles(); ++f)
    polygons.push_back({static_cast<std::size_t>(t.corners[3 * f]), static_cast<std::size_t>(t.corners[3 * f + 1]),
                        static_cast<std::size_t>(t.corners[3 * f + 2])});
  PMP::orient_polygon_soup(points, polygons);
  const uint64_t from_soup = points.size() - t.points.size();
  Mesh m;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, m);
  EXPECT_EQ(m.number_of_faces(), t.triangles());
  return from_soup + PMP::duplicate_non_manifold_vertices(m);
}

TEST(SolidConstructPinchCgal, SplitAddsAsManyVerticesAsThePeer) {
  const std::vector<std::pair<std::string, test::Triangles>> cases = {
      {"two cones", test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}})},
      {"three fans", test::Shuffled(test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}, {0, 1.0}}), 2)},
      {"four fans", test::Pyramids_at_apex({{2, -1.0}, {2, 1.0}, {0, 1.0}, {0, -1.0}})},
      {"cones and padding", test::Padded_before(test::Pyramids_at_apex({{1, -1.0}, {1, 1.0}}), 3000)},
  };
  for (const auto& [name, mesh] : cases) {
    SCOPED_TRACE(name);
    Solid::Impl s;
    test::Solid_pair(s, mesh);
    ASSERT_TRUE(s.check_halfedges());
    const uint64_t peer = Peer_split_count(mesh);
    const uint64_t before = s.positions.size();
    s.split_pinched_vertices();
    EXPECT_EQ(s.positions.size() - before, peer);
    EXPECT_GT(peer, 0u);
  }
}

}  // namespace
}  // namespace brim_boolean

#endif

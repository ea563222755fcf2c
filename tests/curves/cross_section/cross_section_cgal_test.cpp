// The cross section beside CGAL's Polygon_mesh_slicer on the same triangles:
// a turned icosphere and a turned torus, each under 100 parallel planes.
// Per plane, both give the same number of polylines, as many of them
// closed, and the same points within float tolerance.
#ifdef BRIM_TEST_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#endif

#include <gtest/gtest.h>

#include <vector>

#include "cross_section/cross_section_fixtures.h"
#include "curve_gen_fixtures.h"
#include "geometry/triangulate/triangulate.h"

namespace brim {
namespace {

#ifdef BRIM_TEST_CGAL
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

// Points are added in index order, so v[i] is the CGAL handle of the mesh's point i and a
// triangle's corner indices look up straight into v. The result of add_face is not read; a refused
// face that leaves a hole makes the caller's is_closed assertion fail.
SurfaceMesh ToSurfaceMesh(const Geometry* g) {
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    v.push_back(sm.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  IntArray t = MeshOps_triangle_vertex_indices(g, 2, nullptr);
  for (uint64_t k = 0; k + 2 < t.count; k += 3) sm.add_face(v[t.data[k]], v[t.data[k + 1]], v[t.data[k + 2]]);
  // The index array belongs to this function and is released once the faces are built.
  PodArray_free(AsPod(&t));
  return sm;
}

// Plain linear scan. An empty set gives 1e30, which fails the caller's tolerance instead of
// passing unseen.
double NearestTo(const Vec3& p, const std::vector<Vec3>& set) {
  double best = 1e30;
  for (const Vec3& q : set) best = std::fmin(best, test::Distance(p, q));
  return best;
}

// An ASSERT that fails in here returns from this helper only, so the remaining planes are then not
// compared.
void CompareWithSlicer(Geometry* g, const float rotation[3], float z0, float dz) {
  SurfaceMesh sm = ToSurfaceMesh(g);
  ASSERT_TRUE(CGAL::is_closed(sm));
  CGAL::Polygon_mesh_slicer<SurfaceMesh, K> slicer(sm);
  // SectionRun sets no axis, so this normal matches its planes only while the options' default
  // axis is 2.
  const Vec3 n = CrossSection_plane_normal(rotation, 2);
  int compared = 0;
  for (const Vec3& origin : test::PlaneOrigins(100, z0, dz)) {
    // One origin per run, so that the curve count belongs to this plane alone.
    test::SectionRun ours(g, {origin}, rotation, false);
    std::vector<std::vector<K::Point_3>> theirs;
    // The plane is n.x = d, while CGAL's Plane_3 takes a, b, c, d for ax + by + cz + d = 0, hence
    // the minus sign below. With n = (0, 0, 1) and an origin at z = 0.5, d is 0.5 and the plane is
    // z - 0.5 = 0.
    const double d = double(origin.x) * n.x + double(origin.y) * n.y + double(origin.z) * n.z;
    slicer(K::Plane_3(n.x, n.y, n.z, -d), std::back_inserter(theirs));
    ASSERT_EQ(Curves_curve_count(ours.get()), theirs.size()) << "plane at " << origin.z;
    std::vector<Vec3> our_points, their_points;
    size_t their_closed = 0, our_closed = 0;
    for (const auto& line : theirs) {
      // The slicer marks a closed polyline by repeating its first point at the end. Our curves
      // carry a flag instead, so the repeat is left out of the point list: a closed triangle
      // arrives as 4 points and counts as 3.
      const bool closed = line.size() > 2 && line.front() == line.back();
      their_closed += closed;
      for (size_t i = 0; i + (closed ? 1 : 0) < line.size(); ++i)
        their_points.push_back(Vec3{float(line[i].x()), float(line[i].y()), float(line[i].z())});
    }
    for (uint64_t i = 0; i < Curves_curve_count(ours.get()); ++i) {
      our_closed += Curves_is_closed(ours.get(), i);
      for (const Vec3& p : test::CurvePoints(ours.get(), i)) our_points.push_back(p);
    }
    EXPECT_EQ(our_closed, their_closed) << "plane at " << origin.z;
    // A corner within the on-plane tolerance is taken as it is, where the
    // peer cuts each of its edges; such planes are compared by their loops.
    double nearest_corner = 1e30;
    for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
      const Vec3 p = VectorArray_get(&g->positions, i);
      const double along = double(p.x) * n.x + double(p.y) * n.y + double(p.z) * n.z;
      nearest_corner = std::fmin(nearest_corner, std::fabs(along - d));
    }
    // Leaving here also skips the count below, so such a plane does not add to compared.
    if (nearest_corner < 1e-4) continue;
    EXPECT_EQ(our_points.size(), their_points.size()) << "plane at " << origin.z;
    // Checked in both directions, since one alone would miss a stray point found only in the other
    // set.
    for (const Vec3& p : our_points) EXPECT_LT(NearestTo(p, their_points), 2e-5) << "plane at " << origin.z;
    for (const Vec3& p : their_points) EXPECT_LT(NearestTo(p, our_points), 2e-5) << "plane at " << origin.z;
    compared += !theirs.empty();
  }
  // Planes that miss the mesh agree trivially with nothing on either side; this makes sure that
  // enough of them really cut it.
  EXPECT_GT(compared, 50);
}

// The origins run up the z axis from -0.987 to about 0.963, but the tilted normal has n.z = cos 17
// * cos 29, about 0.836, so the planes lie at most about 0.83 from the origin.
TEST(CurveGenCrossSectionPeer, IcosphereMatchesCgalSlicer) {
  test::Mesh sphere;
  test::SectionIcosphere(sphere.get());
  const float rotation[3] = {17, -29, 4};
  CompareWithSlicer(sphere.get(), rotation, -0.987f, 0.0197f);
}

// A plane can cut a torus in more than one loop, so the polyline counts are a stronger check here
// than on the sphere. The heights run from -1.3 to about 1.284.
TEST(CurveGenCrossSectionPeer, TorusMatchesCgalSlicer) {
  test::Mesh torus;
  test::SectionTorus(torus.get());
  const float rotation[3] = {-8, 33, 12};
  CompareWithSlicer(torus.get(), rotation, -1.3f, 0.0261f);
}
#endif

}  // namespace
}  // namespace brim

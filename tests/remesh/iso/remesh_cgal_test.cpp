// The whole isotropic remesh against a peer library's isotropic remeshing
// on the same faceted sphere and the same target length: face count, the
// share of edges near the target, distance to the input surface by brute
// force, the peer's approximate Hausdorff distance, and the validator after
// every pass. Linux only: the cross build has no copy of the peer.
#if BRIM_TEST_CGAL
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <string>
#include <vector>

#include "remesh_iso_support.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// A latitude-longitude sphere cut into triangles: fans at the poles.
void Sphere(Geometry* g, uint32_t rings, uint32_t segments, float radius) {
  // Index 0 is the north pole. The loop below starts at ring 1 and stops before the last ring,
  // because a ring at either pole would put all its points in one place and make zero-area
  // triangles.
  std::vector<Vec3> points{{0, 0, radius}};
  for (uint32_t r = 1; r < rings; ++r) {
    const double t = M_PI * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double u = 2 * M_PI * s / segments;
      points.push_back(Vec3{static_cast<float>(radius * std::sin(t) * std::cos(u)),
                            static_cast<float>(radius * std::sin(t) * std::sin(u)),
                            static_cast<float>(radius * std::cos(t))});
    }
  }
  const uint32_t south = static_cast<uint32_t>(points.size());
  points.push_back(Vec3{0, 0, -radius});
  // Ring r starts at 1 + (r - 1) * segments, and the modulo closes the ring, so no seam points are
  // duplicated. With 32 segments, at(1, 32) is at(1, 0) = 1 and at(2, 0) = 33.
  auto at = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  test::FaceList faces;
  for (uint32_t s = 0; s < segments; ++s) faces.push_back({0, at(1, s), at(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  // The ring corners run backwards here compared with the north fan, so that both caps face
  // outwards. Consistent winding matters because a half-edge mesh takes each directed edge only
  // once.
  for (uint32_t s = 0; s < segments; ++s) faces.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
  test::Mesh_set(g, points, faces);
}

// Vertices are added in point order, so v[i] stands for point i and the corner indices carry over.
// Polygons are cut into fans from their first corner: a triangle gives one face, a quad two.
SurfaceMesh Peer_mesh(const Geometry* g) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    v.push_back(m.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  // Face f spans offsets f to f + 1. Writing the bound as f + 1 < count also keeps an empty offset
  // array from wrapping below zero.
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    for (int32_t k = lo + 1; k + 1 < hi; ++k)
      m.add_face(v[g->corner_points.data[lo]], v[g->corner_points.data[k]], v[g->corner_points.data[k + 1]]);
  }
  return m;
}

// Share of edges whose length lies in [0.8, 4/3] x target.
double In_band(const SurfaceMesh& m, double target) {
  uint64_t in = 0, all = 0;
  for (auto e : m.edges()) {
    const double l = std::sqrt(CGAL::squared_distance(m.point(m.vertex(e, 0)), m.point(m.vertex(e, 1))));
    ++all;
    in += l >= 0.8 * target && l <= target * 4.0 / 3.0;
  }
  // A mesh without edges scores 0 instead of dividing by zero, and so fails the share check.
  return all ? static_cast<double>(in) / static_cast<double>(all) : 0.0;
}

// Reads three corners per face from one half-edge and its successor, which is the whole face only
// for triangles.
double Area(const SurfaceMesh& m) {
  double a = 0;
  for (auto f : m.faces()) {
    auto h = m.halfedge(f);
    a += std::sqrt(K::Triangle_3(m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))))
                       .squared_area());
  }
  return a;
}

TEST(RemeshCgal, SphereToTwentyThousandFacesMatchesThePeer) {
  test::Mesh in;
  Sphere(in.get(), 32, 32, 1.0f);
  // 32 + 2 * 30 * 32 + 32 = 1984 faces.
  ASSERT_NEAR(static_cast<double>(Geometry_face_count(in.get())), 2000.0, 100.0);
  const SurfaceMesh input = Peer_mesh(in.get());
  const double diagonal = std::sqrt(12.0) * 1.0;  // the bounding cube of the unit sphere: 2 x 2 x 2
  const uint32_t target = 20000;
  // An equilateral triangle of side L has area sqrt(3) / 4 * L^2, so this is the side at which
  // 20000 of them cover the input. For an area near 12.5 it is about 0.038.
  const double L = std::sqrt(Area(input) / (0.4330127018922193 * target));

  RemeshOptions o;
  RemeshOptions_init(o);
  o.target_face_count = target;
  test::Mesh out;
  std::string err;
  {
    test::EnvScope validate("BRIM_REMESH_VALIDATE", "1");
    ::testing::internal::CaptureStderr();
    Geometry r = Remesh_isotropic_core(*in.get(), &o);
    err = ::testing::internal::GetCapturedStderr();
    Geometry_move(out.get(), &r);
    Geometry_free(&r);
  }
  EXPECT_EQ(err.find("validation errors"), std::string::npos) << err.substr(0, 2000);
  const uint64_t nf = Geometry_face_count(out.get());
  EXPECT_NEAR(static_cast<double>(nf), target, 0.1 * target);
  const SurfaceMesh ours = Peer_mesh(out.get());
  // Equality needs every output face to be a triangle that the half-edge mesh accepts; a refused
  // face lowers the count, a larger polygon raises it.
  ASSERT_EQ(ours.number_of_faces(), nf);

  // Remeshing edits its mesh in place, so the peer works on a copy and the input stays intact for
  // the distance checks.
  SurfaceMesh peer = input;
  PMP::isotropic_remeshing(faces(peer), L, peer, CGAL::parameters::number_of_iterations(3));
  const double ours_share = In_band(ours, L), peer_share = In_band(peer, L);
  EXPECT_GE(ours_share, 0.90);
  // The floor of 0.90 decides until the peer passes 0.92; at a peer share of 0.95 ours must reach
  // 0.93.
  EXPECT_GE(ours_share, peer_share - 0.02) << "peer " << peer_share;
  RecordProperty("ours_share", std::to_string(ours_share));
  RecordProperty("peer_share", std::to_string(peer_share));

  // Every output point near the input surface, against every input triangle.
  std::vector<K::Triangle_3> tris;
  for (auto f : input.faces()) {
    auto h = input.halfedge(f);
    tris.emplace_back(input.point(input.source(h)), input.point(input.target(h)),
                      input.point(input.target(input.next(h))));
  }
  double worst = 0;
  for (auto v : ours.vertices()) {
    double best = INFINITY;
    for (const K::Triangle_3& t : tris) best = std::min(best, CGAL::to_double(CGAL::squared_distance(ours.point(v), t)));
    // The minimum is taken over squared distances, and the root only once per point.
    worst = std::max(worst, std::sqrt(best));
  }
  EXPECT_LE(worst, 1e-4 * diagonal);

  // One direction alone would miss input regions that the output leaves uncovered, so both are
  // sampled and the larger counts. Samples also fall inside faces, which the vertex check above
  // does not reach.
  const double there = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
      ours, input, CGAL::parameters::number_of_points_per_area_unit(4000));
  const double back = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
      input, ours, CGAL::parameters::number_of_points_per_area_unit(4000));
  EXPECT_LE(std::max(there, back), 1e-3 * diagonal);
}

}  // namespace
}  // namespace brim
#endif

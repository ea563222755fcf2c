// Walks on an icosphere and on a displaced grid against CGAL's
// Polygon_mesh_slicer for the same plane: every stop lies on the slice
// polyline within 1e-9 of the edge length, and the walk crosses as many
// edges as the slice has vertices between its two ends.
#ifdef BRIM_TEST_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "carve_fixture.h"

namespace brim {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
using Polyline = std::vector<K::Point_3>;

SurfaceMesh to_cgal(const Geometry* g) {
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (uint64_t i = 0; i < g->positions.count; ++i) {
    v.push_back(sm.add_vertex(K::Point_3(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i])));
  }
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    std::vector<SurfaceMesh::Vertex_index> face;
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      face.push_back(v[g->corner_points.data[c]]);
    }
    sm.add_face(face);
  }
  return sm;
}

double segment_distance(Vec3d p, Vec3d a, Vec3d b) {
  const Vec3d d = Vec3d_sub(b, a);
  const double dd = Vec3d_dot(d, d);
  double t = dd > 0.0 ? Vec3d_dot(Vec3d_sub(p, a), d) / dd : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(d, t))));
}

Vec3d of(const K::Point_3& p) { return Vec3d{p.x(), p.y(), p.z()}; }

Vec3d centroid(const test::CarveMesh& m, uint32_t f) {
  Vec3d c{0, 0, 0};
  const uint32_t lo = m.s.face_offsets[f], n = m.s.face_offsets[f + 1] - lo;
  for (uint32_t k = 0; k < n; ++k) c = Vec3d_add(c, m.at(m.s.corner_points[lo + k]));
  return Vec3d_scale(c, 1.0 / n);
}

double longest_edge(const test::CarveMesh& m) {
  double longest = 0.0;
  for (uint32_t e = 0; e < m.s.mesh_edge_count; ++e) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(m.s.topology, e, &a, &b);
    longest = std::fmax(longest, Vec3d_length(Vec3d_sub(m.at(b), m.at(a))));
  }
  return longest;
}

// Walks from face fa's centroid to face fb's in the plane that holds the
// segment and fa's normal, then checks the stops against the slice.
// `one_side`: the slice is a closed convex loop, of which the walk covers
// the vertices on its own side of the chord.
void compare_walk(test::CarveMesh& m, const SurfaceMesh& sm, uint32_t fa, uint32_t fb, bool one_side) {
  const Vec3d A = centroid(m, fa), B = centroid(m, fb);
  const CarveLocation start = m.face(fa, A), target = m.face(fb, B);
  CarveWalker w = test::Walker_towards(&m.s, A, B, m.s.face_normals[fa], &target);
  test::WalkerStops guard{&w};
  ASSERT_EQ(CarveWalker_walk(&w, &start), 1) << fa << " -> " << fb << ": " << (w.reason ? w.reason : "?");
  CGAL::Polygon_mesh_slicer<SurfaceMesh, K> slicer(sm);
  std::vector<Polyline> lines;
  const Vec3d n = w.plane_normal;
  slicer(K::Plane_3(K::Point_3(A.x, A.y, A.z), K::Vector_3(n.x, n.y, n.z)), std::back_inserter(lines));
  ASSERT_FALSE(lines.empty());
  const double tol = 1e-9 * longest_edge(m);
  for (uint32_t k = 1; k + 1 < w.stop_count; ++k) {
    const Vec3d p = w.stops[k].location.position;
    double best = 1e300;
    for (const Polyline& line : lines) {
      for (size_t i = 0; i + 1 < line.size(); ++i) best = std::fmin(best, segment_distance(p, of(line[i]), of(line[i + 1])));
      if (line.size() == 1) best = std::fmin(best, Vec3d_length(Vec3d_sub(p, of(line[0]))));
    }
    EXPECT_LE(best, tol) << "stop " << k;
    // Crossings sit on slice vertices, not merely near the polyline.
    double nearest = 1e300;
    for (const Polyline& line : lines) {
      for (const K::Point_3& q : line) nearest = std::fmin(nearest, Vec3d_length(Vec3d_sub(p, of(q))));
    }
    EXPECT_LE(nearest, tol) << "stop " << k;
  }
  // The slice's vertices on the walked side, strictly between the ends.
  const Vec3d d = w.direction;
  const Vec3d side = Bevel_normalize(Vec3d_cross(n, d));
  const double e = Vec3d_length(Vec3d_sub(B, A));
  double sign = 0.0;
  for (uint32_t k = 1; k + 1 < w.stop_count && sign == 0.0; ++k) {
    const double s = Vec3d_dot(Vec3d_sub(w.stops[k].location.position, A), side);
    if (std::fabs(s) > tol) sign = s > 0.0 ? 1.0 : -1.0;
  }
  uint32_t expected = 0;
  for (const Polyline& line : lines) {
    const bool closed = line.size() > 1 && line.front() == line.back();
    for (size_t i = 0; i + (closed ? 1 : 0) < line.size(); ++i) {
      const Vec3d q = of(line[i]);
      const double f = Vec3d_dot(Vec3d_sub(q, A), d);
      const double s = Vec3d_dot(Vec3d_sub(q, A), side);
      if (f > tol && f < e - tol && (!one_side || sign == 0.0 || s * sign >= -tol)) ++expected;
    }
  }
  EXPECT_EQ(w.stop_count - 2, expected) << fa << " -> " << fb;
}

TEST(CarveSlicer, IcosphereStopsLieOnTheSlice) {
  test::CarveMesh m;
  test::Mesh_set(m.mesh.get(), test::TriMesh_icosphere(3, 1.5f));
  ASSERT_TRUE(m.prepare({}, 0.1f, 0.0));
  const SurfaceMesh sm = to_cgal(m.mesh.get());
  const uint32_t faces = m.s.mesh_face_count;
  uint32_t compared = 0;
  for (uint32_t k = 0; k < 12; ++k) {
    const uint32_t fa = (k * 97u) % faces;
    const uint32_t fb = (fa + 211u + k * 13u) % faces;
    // Ends less than a quarter turn apart, so the walk is the short arc.
    if (Vec3d_dot(Bevel_normalize(centroid(m, fa)), Bevel_normalize(centroid(m, fb))) < 0.2) continue;
    compare_walk(m, sm, fa, fb, true);
    ++compared;
  }
  EXPECT_GE(compared, 4u);
}

TEST(CarveSlicer, DisplacedGridStopsLieOnTheSlice) {
  test::CarveMesh m;
  test::PolyMesh grid = test::PolyMesh_grid(12, 9, 0.5f);
  for (Vec3& p : grid.points) p.z = static_cast<float>(0.4 * std::sin(1.3 * p.x) * std::cos(0.9 * p.y));
  test::Mesh_set(m.mesh.get(), test::TriMesh_from_polygons(grid));
  ASSERT_TRUE(m.prepare({}, 0.1f, 0.0));
  const SurfaceMesh sm = to_cgal(m.mesh.get());
  const uint32_t pairs[][2] = {{0, 200}, {5, 150}, {23, 190}, {140, 11}, {60, 107}};
  for (const auto& p : pairs) compare_walk(m, sm, p[0], p[1], false);
}

}  // namespace
}  // namespace brim
#endif

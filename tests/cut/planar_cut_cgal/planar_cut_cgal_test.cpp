// The default cut of a closed sphere against a peer library's plane clip
// of the same sphere by the two slab planes: volume and Hausdorff distance.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "cut/planar_cut/planar_cut_fixture.h"
#include "support/mesh_measure.h"

namespace brim::test {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

Surface SurfaceOf(const Geometry* g) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  for (uint64_t p = 0; p < Geometry_point_count(g); ++p) {
    const Vec3 q = VectorArray_get(&g->positions, p);
    v.push_back(s.add_vertex(Kernel::Point_3(q.x, q.y, q.z)));
  }
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[f];
    s.add_face(v[c[0]], v[c[1]], v[c[2]]);
  }
  return s;
}

// The part of g on the negative side of a x + b y + c z + d = 0, closed.
Surface Clipped(const Geometry* g, double a, double b, double c, double d) {
  Surface s = SurfaceOf(g);
  PMP::clip(s, Kernel::Plane_3(a, b, c, d), CGAL::parameters::clip_volume(true));
  return s;
}

MeasureMesh MeasureOf(const Surface& s) {
  MeasureMesh m;
  std::map<Surface::Vertex_index, uint32_t> id;
  for (auto v : s.vertices()) {
    id[v] = static_cast<uint32_t>(m.points.size() / 3);
    m.points.push_back(s.point(v).x());
    m.points.push_back(s.point(v).y());
    m.points.push_back(s.point(v).z());
  }
  for (auto f : s.faces()) {
    std::vector<uint32_t> ring;
    for (auto v : CGAL::vertices_around_face(s.halfedge(f), s)) ring.push_back(id[v]);
    for (size_t k = 1; k + 1 < ring.size(); ++k) m.triangles.insert(m.triangles.end(), {ring[0], ring[k], ring[k + 1]});
  }
  return m;
}

// Largest distance from a vertex of a to the surface of b, by brute force
// over b's triangles (the peer's bounded Hausdorff search crawls on two
// coinciding surfaces).
double PointTriangle(const double* p, const double* a, const double* b, const double* c) {
  // Closest point on a triangle (Ericson's region tests).
  auto sub = [](const double* x, const double* y, double* o) { for (int i = 0; i < 3; ++i) o[i] = x[i] - y[i]; };
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  double ab[3], ac[3], ap[3], bp[3], cp[3], q[3];
  sub(b, a, ab), sub(c, a, ac), sub(p, a, ap);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto at = [&](double u, double v) { for (int i = 0; i < 3; ++i) q[i] = a[i] + u * ab[i] + v * ac[i]; };
  sub(p, b, bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  sub(p, c, cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
  if (d1 <= 0 && d2 <= 0) at(0, 0);
  else if (d3 >= 0 && d4 <= d3) at(1, 0);
  else if (d6 >= 0 && d5 <= d6) at(0, 1);
  else if (vc <= 0 && d1 >= 0 && d3 <= 0) at(d1 / (d1 - d3), 0);
  else if (vb <= 0 && d2 >= 0 && d6 <= 0) at(0, d2 / (d2 - d6));
  else if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int i = 0; i < 3; ++i) q[i] = b[i] + w * (c[i] - b[i]);
  } else {
    const double den = 1.0 / (va + vb + vc);
    at(vb * den, vc * den);
  }
  double d[3];
  sub(p, q, d);
  return std::sqrt(dot(d, d));
}

double VertexDistance(const MeasureMesh& a, const MeasureMesh& b) {
  double worst = 0;
  for (size_t v = 0; v < a.points.size() / 3; ++v) {
    double best = 1e300;
    for (size_t t = 0; t < b.triangles.size() / 3; ++t) {
      best = std::min(best, PointTriangle(&a.points[3 * v], &b.points[3 * b.triangles[3 * t]],
                                          &b.points[3 * b.triangles[3 * t + 1]], &b.points[3 * b.triangles[3 * t + 2]]));
    }
    worst = std::max(worst, best);
  }
  return worst;
}

TEST(PlanarCutPeer, DefaultSphereCutMatchesTheSlabClip) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
  CutResult r;
  RunCut(g.get(), nullptr, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  const MeasureMesh ours = MeasureMesh_of(r.mesh.get());
  EXPECT_TRUE(Measure_is_closed(ours));
  EXPECT_FALSE(r.cap_faces.empty());
  // The kept pieces: x <= -0.05 and x >= 0.05 (gap 0.05 of the x range 2).
  const Surface below = Clipped(g.get(), 1, 0, 0, 0.05);
  const Surface above = Clipped(g.get(), -1, 0, 0, 0.05);
  const double peer = PMP::volume(below) + PMP::volume(above);
  EXPECT_NEAR(Measure_volume(ours), peer, 1e-3 * peer);
  MeasureMesh both = MeasureOf(below);
  const MeasureMesh up = MeasureOf(above);
  const uint32_t base = static_cast<uint32_t>(both.points.size() / 3);
  both.points.insert(both.points.end(), up.points.begin(), up.points.end());
  for (uint32_t t : up.triangles) both.triangles.push_back(t + base);
  const double h = std::max(VertexDistance(ours, both), VertexDistance(both, ours));
  EXPECT_LE(h, 1e-5 * 2.0);
}

}  // namespace
}  // namespace brim::test

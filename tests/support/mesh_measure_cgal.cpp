// The measures that call the peer geometry library; built only where it is
// installed (one translation unit, so its headers stay out of the others).
#include "support/mesh_measure.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#include <CGAL/boost/graph/helpers.h>

namespace brim::test {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
namespace SMS = CGAL::Surface_mesh_simplification;

// Vertices are added in point order, so v[i] stands for point i and the triangle indices can be
// used on it directly.
Surface To_surface(const MeasureMesh& m) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  for (size_t i = 0; i + 2 < m.points.size(); i += 3)
    v.push_back(s.add_vertex(Kernel::Point_3(m.points[i], m.points[i + 1], m.points[i + 2])));
  for (size_t t = 0; t + 2 < m.triangles.size(); t += 3)
    s.add_face(v[m.triangles[t]], v[m.triangles[t + 1]], v[m.triangles[t + 2]]);
  return s;
}

// Renumbers the live vertices from 0 in iteration order and writes the faces with those new
// numbers. The corner list holds no face sizes, so the surface must already be all triangles.
MeasureMesh From_surface(const Surface& s) {
  MeasureMesh m;
  // Sized for removed vertices too, because a live vertex's idx() can exceed the live count. If
  // vertex 1 of 5 is removed, the live ones 0, 2, 3, 4 become 0, 1, 2, 3.
  std::vector<uint32_t> index(s.number_of_vertices() + s.number_of_removed_vertices(), 0);
  uint32_t next = 0;
  for (auto v : s.vertices()) {
    index[v.idx()] = next++;
    const auto& p = s.point(v);
    m.points.insert(m.points.end(), {p.x(), p.y(), p.z()});
  }
  for (auto f : s.faces())
    for (auto v : CGAL::vertices_around_face(s.halfedge(f), s)) m.triangles.push_back(index[v.idx()]);
  return m;
}

}  // namespace

MeasureMesh MeasureMesh_of_polygons(const Geometry* g) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  const uint64_t n = Geometry_point_count(g);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    v.push_back(s.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  }
  const uint64_t faces = Geometry_face_count(g);
  std::vector<Surface::Vertex_index> corners;
  for (uint64_t f = 0; f < faces; ++f) {
    corners.clear();
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c)
      corners.push_back(v[static_cast<size_t>(g->corner_points.data[c])]);
    // One refused face discards the whole result, so a caller gets an empty mesh and not a surface
    // with a hole in it.
    if (s.add_face(corners) == Surface::null_face()) return {};
  }
  // Has to run before From_surface, which would otherwise write polygons of mixed size into a list
  // read three at a time.
  PMP::triangulate_faces(s);
  return From_surface(s);
}

double Measure_hausdorff(const MeasureMesh& a, const MeasureMesh& b, double error_bound) {
  const Surface sa = To_surface(a), sb = To_surface(b);
  return PMP::bounded_error_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(sa, sb, error_bound);
}

// An empty mesh has no border edges, so it counts as closed.
bool Measure_is_closed(const MeasureMesh& m) { return CGAL::is_closed(To_surface(m)); }

bool Measure_self_intersects(const MeasureMesh& m) { return PMP::does_self_intersect(To_surface(m)); }

bool Measure_is_outward(const MeasureMesh& m) { return PMP::is_outward_oriented(To_surface(m)); }

// The sum is over signed tetrahedra, so a closed mesh whose faces point inward gives a negative
// volume.
double Measure_volume(const MeasureMesh& m) { return PMP::volume(To_surface(m)); }

MeasureMesh Measure_quadric_collapse(const MeasureMesh& m, double ratio) {
  Surface s = To_surface(m);
  using Policies = SMS::GarlandHeckbert_plane_policies<Surface, Kernel>;
  // Cost and placement both come from this object because they work from the same vertex quadrics,
  // built for s. It must stay alive until the collapse has finished.
  Policies policies(s);
  // A ratio of 0.25 on a mesh of 1200 edges ends the collapse once fewer than 300 remain.
  SMS::Count_ratio_stop_predicate<Surface> stop(ratio);
  SMS::edge_collapse(s, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
  // The collapse just marks elements as removed; this compacts the surface so that the live
  // indices run without gaps.
  s.collect_garbage();
  return From_surface(s);
}

}  // namespace brim::test
